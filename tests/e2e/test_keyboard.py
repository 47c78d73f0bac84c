"""The whole page by keyboard, with real key presses in the real window: the focus walk from the
start, cards by Tab and arrows, the viewer's keys, the dialogs and the card menu."""

import harness
from harness import AppTestCase
from page_support import NOT_A_PDF, Page, make_map_pdf

# Where focus is, as the user would name it: a card by its map's name, anything else by its id.
ACTIVE = '''
const e = document.activeElement;
if (!e || e === document.body) return null;
if (e.classList.contains('card')) return e.getAttribute('aria-label');
if (e.closest('#viewer-overlay')) return 'viewer:' + (e.id || e.className);
return e.id || e.className;
'''


class KeyboardTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.page.record_alerts()
        for number in range(1, 6):
            pdf = make_map_pdf(cls.app.temp / f'Карта {number}.pdf', 900, 600, number)
            cls.app.call('convert_pdf', {'path': str(pdf)})

    def setUp(self):
        # Each test starts as the app does: the library of five maps (newest first), nothing open.
        self.page.reload()
        self.page.wait_for_cards(len(self.app.call('list_library')))
        self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())

    def press(self, *keys):
        self.app.x('xdotool', 'key', *keys)

    def active(self):
        return self.app.run_js(ACTIVE)

    def wait_focus(self, expected):
        self.app.wait_for(lambda: self.active() == expected, timeout=10,
                          what=f'focus on {expected} (it is on {self.active()})')

    def test_focus_walk_by_tab_and_arrows_opens_a_map_and_escape_returns_to_its_card(self):
        # The drop zone, the library's search and its order switch, then the cards.
        for name in ('dropzone', 'lib-search', 'sort-option', 'Карта 5'):
            self.press('Tab')
            self.wait_focus(name)
        # Four cards a row at this width: Карта 5 4 3 2, then Карта 1 beneath Карта 5.
        for keys, expected in [(['Right'], 'Карта 4'), (['Right', 'Right'], 'Карта 2'), (['Left'], 'Карта 3'),
                               (['Down'], 'Карта 1'), (['Up'], 'Карта 5'), (['End'], 'Карта 1'),
                               (['Home'], 'Карта 5'), (['shift+Tab'], 'sort-option'), (['shift+Tab'], 'lib-search'),
                               (['shift+Tab'], 'dropzone'), (['shift+Tab'], 'Карта 1'), (['Tab'], 'dropzone')]:
            with self.subTest(keys=keys):
                self.press(*keys)
                self.wait_focus(expected)
        self.assertTrue(self.app.run_js('return document.activeElement.matches(":focus-visible");'))

        self.press('Right', 'Right', 'Right')
        self.wait_focus('Карта 3')
        self.app.screenshot('keyboard-focus-on-card')
        self.press('Return')
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.assertEqual(self.page.text('viewer-name'), 'Карта 3')
        self.wait_focus('viewer:openseadragon-canvas')

    def test_enter_on_the_drop_zone_opens_the_file_dialog(self):
        self.press('Tab')
        self.wait_focus('dropzone')
        self.press('Return')
        dialogs = self.app.wait_for(self.page.open_file_dialogs, what='the open-file dialog')
        self.page.press_keys(dialogs[0], 'Escape')
        self.app.wait_for(lambda: not self.page.open_file_dialogs(), what='the dialog to close')
        self.assertTrue(self.page.hidden('queue-panel'))

    def test_viewer_keys_zoom_and_pan_keep_focus_inside_and_escape_closes_it(self):
        self.app.run_js(
            'const original = window.OpenSeadragon;'
            'window.OpenSeadragon = Object.assign((o) => (window.__viewer = original(o)), original);')
        self.press('Tab', 'Down')
        self.wait_focus('Карта 5')
        self.press('Return')
        self.app.wait_for(lambda: self.app.run_js(
            'const item = window.__viewer?.world?.getItemAt(0); return !!item && item.getFullyLoaded();'),
            what='the first view')
        # Where the view is going (the library animates there): zoom and centre.
        target = 'const v = window.__viewer.viewport, c = v.getCenter(); return [v.getZoom(), c.x, c.y];'
        zoom, x, y = self.app.run_js(target)
        for key, moved in [('plus', lambda z, _x, _y: abs(z / zoom - 1.4) < 1e-3),
                           ('minus', lambda z, _x, _y: abs(z / zoom - 1) < 1e-3),
                           ('Right', lambda _z, cx, _y: cx > x),
                           ('Down', lambda _z, _x, cy: cy > y)]:
            with self.subTest(key=key):
                self.press(key)
                self.app.wait_for(lambda: moved(*self.app.run_js(target)), timeout=10, what=f'the view to follow {key}')

        # Tab stays among the viewer's controls; the library beneath is out of reach.
        seen = [self.active()]
        for _ in range(6):
            self.press('Tab')
            self.app.wait_for(lambda: self.active() != seen[-1], timeout=10, what='the next control')
            seen.append(self.active())
        self.assertTrue(all(name.startswith('viewer:') for name in seen), seen)
        self.assertIn('viewer:osd-zoom-in', seen)

        self.press('Escape')
        self.app.wait_for(lambda: self.page.hidden('viewer-overlay'), what='the viewer to close')
        self.wait_focus('Карта 5')

    def test_the_delete_question_takes_focus_keeps_it_and_answers_escape_and_enter(self):
        self.press('Tab', 'Down', 'Right')
        self.wait_focus('Карта 4')
        self.press('Delete')
        self.app.wait_for(lambda: not self.page.hidden('confirm-overlay'), what='the question')
        self.assertEqual(self.page.text('confirm-text'), '«Карта 4» будет удалена вместе с файлами. '
                         'Удаление можно отменить в течение 10 секунд.')
        # The question starts on "Отмена": Delete and Enter at once remove nothing.
        self.wait_focus('confirm-cancel')
        for keys, expected in [('Tab', 'confirm-ok'), ('Tab', 'confirm-cancel'), ('shift+Tab', 'confirm-ok')]:
            self.press(keys)
            self.wait_focus(expected)
        self.app.screenshot('keyboard-delete-question')
        self.press('Escape')
        self.app.wait_for(lambda: self.page.hidden('confirm-overlay'), what='the question to close')
        self.wait_focus('Карта 4')
        self.press('Delete')
        self.wait_focus('confirm-cancel')
        self.press('Return')
        self.app.wait_for(lambda: self.page.hidden('confirm-overlay'), what='the question to close')
        self.wait_focus('Карта 4')
        self.assertEqual(len(self.page.cards()), 5)

        self.press('Delete')
        self.wait_focus('confirm-cancel')
        self.press('Tab', 'Return')
        self.page.wait_for_cards(4)
        # Focus takes the place of the card that went.
        self.wait_focus('Карта 3')
        # Ctrl+Z brings the map back at its place, with the focus on it.
        self.app.wait_for(lambda: not self.page.hidden('undo-notice'), what='the notice')
        self.press('ctrl+z')
        self.page.wait_for_cards(5)
        self.wait_focus('Карта 4')
        self.assertEqual([card['name'] for card in self.page.cards()], [f'Карта {n}' for n in range(5, 0, -1)])
        self.assertTrue(self.page.hidden('undo-notice'))

    def test_a_message_box_takes_focus_and_closes_on_enter_or_escape(self):
        self.press('Tab', 'Down')
        self.wait_focus('Карта 5')
        notes = self.app.temp / 'notes.txt'
        notes.write_text('not a map')
        for key in ('Return', 'Escape'):
            with self.subTest(key=key):
                shown = len(self.page.alerts())
                self.app.drop_files([notes])
                self.app.wait_for(lambda: len(self.page.alerts()) > shown, what='the message')
                self.assertEqual(self.page.alerts()[-1][0], NOT_A_PDF)
                self.wait_focus('message-ok')
                self.press('Tab')
                self.wait_focus('message-ok')
                self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())
                self.press(key)
                self.app.wait_for(lambda: self.page.hidden('message-overlay'), what='the message to close')
                self.wait_focus('Карта 5')

    def test_the_card_menu_opens_from_the_keyboard_and_its_items_answer_the_arrows(self):
        self.press('Tab', 'Down', 'Right')
        self.wait_focus('Карта 4')
        for opener in ('shift+F10', 'Menu'):
            with self.subTest(opener=opener):
                self.press(opener)
                self.app.wait_for(lambda: not self.page.hidden('card-menu'), what='the card menu')
                self.wait_focus('menu-item')
                self.assertEqual(self.app.run_js('return document.activeElement.textContent;'), 'Открыть')
                self.press('Down')
                self.app.wait_for(
                    lambda: self.app.run_js('return document.activeElement.textContent;') == 'Переименовать',
                    what='the second item')
                self.press('Escape')
                self.app.wait_for(lambda: self.page.hidden('card-menu'), what='the menu to close')
                self.wait_focus('Карта 4')
        self.press('Menu', 'Down', 'Down')
        self.app.wait_for(lambda: self.app.run_js('return document.activeElement.textContent;') == 'Удалить',
                          what='the third item')
        # The item the keys are on is the one highlighted.
        self.assertEqual(self.app.run_js(
            'return [...document.querySelectorAll("#card-menu .menu-item")].filter(item =>'
            ' getComputedStyle(item).backgroundColor !== "rgba(0, 0, 0, 0)").map(item => item.textContent);'),
            ['Удалить'])
        self.app.screenshot('keyboard-card-menu-highlight')
        self.press('Return')
        self.app.wait_for(lambda: not self.page.hidden('confirm-overlay'), what='the question')
        self.assertEqual(self.page.text('confirm-text'), '«Карта 4» будет удалена вместе с файлами. '
                         'Удаление можно отменить в течение 10 секунд.')
        self.press('Escape')
        self.wait_focus('Карта 4')


if __name__ == '__main__':
    harness.main()
