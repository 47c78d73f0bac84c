"""The library's own tools in the real window: names in full, dates and sizes on the cards,
renaming from a card, searching as you type, and the order of the cards kept across a restart."""

import json
import shutil
import tempfile
from datetime import datetime
from pathlib import Path

import harness
from harness import AppTestCase
from page_support import Page, make_map_pdf
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября',
          'ноября', 'декабря']

LONG_NAME = ('Генеральный план Северного района с изменениями 2024 года и границами зон '
             'особого регулирования застройки, лист 1')

# Where focus is, as the user would name it: a card by its map's name, anything else by its id.
ACTIVE = '''
const e = document.activeElement;
if (!e || e === document.body) return null;
if (e.classList.contains('card')) return e.getAttribute('aria-label');
return e.id || e.className;
'''


def russian_date(created_at_ms):
    """The import date as the card shows it, in the app's (and this process's) time zone."""
    day = datetime.fromtimestamp(created_at_ms / 1000)
    return f'{day.day} {MONTHS[day.month - 1]} {day.year} г.'


def stored_names(app):
    records = json.loads((app.data_folder / 'library.json').read_text(encoding='utf-8'))
    return {record['id']: record['name'] for record in records}


class LibraryToolsTest(AppTestCase):
    """Five small maps, converted once; each test starts from the library as the app shows it."""

    # In the order of import: newest first is neither the order of the names nor its reverse.
    NAMES = ['Архив', 'зона 2', LONG_NAME, 'Зона 10', 'Ёлкино, жилой квартал']

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.app.x('setxkbmap', '-layout', 'us,ru')
        cls.ids = {}
        for number, name in enumerate(cls.NAMES, start=1):
            pdf = make_map_pdf(cls.app.temp / f'{name}.pdf', 640 + number, 400 + number, number)
            cls.ids[name] = cls.app.call('convert_pdf', {'path': str(pdf)})['id']

    def setUp(self):
        # Newest first, whatever order an earlier test chose.
        self.app.call('set_settings', {'library_sort': 'date'})
        self.page.reload()
        self.page.wait_for_cards(len(self.NAMES))
        self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())

    def tearDown(self):
        self.page.close_message_boxes()

    def press(self, *keys):
        self.app.x('xdotool', 'key', *keys)

    def type_text(self, text):
        # Through the X keyboard, which has a Russian group beside the Latin one (WebDriver's own
        # typing drops letters that are not on a US keyboard).
        self.app.x('xdotool', 'type', '--delay', '20', text)

    def active(self):
        return self.app.run_js(ACTIVE)

    def wait_focus(self, expected):
        self.app.wait_for(lambda: self.active() == expected, timeout=10,
                          what=f'focus on {expected} (it is on {self.active()})')

    def focus_card(self, name):
        self.app.run_js('[...document.querySelectorAll("#lib-grid .card")]'
                        '.find(card => card.getAttribute("aria-label") === arguments[0]).focus();', name)
        self.wait_focus(name)

    def shown_names(self):
        return [card['name'] for card in self.page.cards() if card['shown']]

    def rename_field(self):
        return self.app.run_js('const field = document.querySelector("#lib-grid .name-edit");'
                               'const error = document.querySelector("#lib-grid .name-error");'
                               'return field && {value: field.value, focused: document.activeElement === field,'
                               ' selected: field.value.slice(field.selectionStart, field.selectionEnd),'
                               ' error: field.getAttribute("aria-invalid") === "true" && error ? error.textContent : null};')

    def search(self, text):
        self.app.run_js('document.getElementById("lib-search").focus();')
        self.wait_focus('lib-search')
        self.press('ctrl+a', 'BackSpace')
        self.type_text(text)
        self.app.wait_for(lambda: self.app.run_js('return document.getElementById("lib-search").value;') == text,
                          timeout=10, what=f'"{text}" in the search field')

    def test_cards_show_the_whole_name_on_two_lines_the_import_date_and_the_size(self):
        records = {record['id']: record for record in self.app.call('list_library')}
        cards = {card['id']: card for card in self.page.cards()}
        for record_id, record in records.items():
            with self.subTest(record['name']):
                card = cards[record_id]
                self.assertEqual(card['name'], record['name'])
                self.assertEqual(card['title'], record['name'])
                self.assertEqual(card['date'], russian_date(record['created_at']))
                self.assertEqual(card['dims'], f"{record['width']} × {record['height']} пикс.")
        # The long name takes two lines and ends in an ellipsis; a short one takes one.
        lines = self.app.run_js(
            'return [...document.querySelectorAll("#lib-grid .card")].map(card => {'
            '  const name = card.querySelector(".name"), line = parseFloat(getComputedStyle(name).lineHeight);'
            '  return [card.getAttribute("aria-label"), Math.round(name.clientHeight / line),'
            '          name.scrollHeight > name.clientHeight + 1];'
            '});')
        by_name = {name: (count, cut) for name, count, cut in lines}
        self.assertEqual(by_name[LONG_NAME], (2, True))
        self.assertEqual(by_name['Архив'], (1, False))
        self.app.x('xdotool', 'mousemove', '--window', self.app.window_id(), '5', '5')
        self.app.screenshot('library-long-name-two-lines')

    def test_rename_from_the_menu_and_by_f2_saves_into_library_json_and_the_viewer(self):
        archive = self.ids['Архив']
        before = stored_names(self.app)

        # From the card menu: the field opens with the name chosen, Enter saves.
        wrap = next(w for w in self.app.driver.find_elements(By.CSS_SELECTOR, '#lib-grid .card')
                    if w.get_attribute('aria-label') == 'Архив')
        ActionChains(self.app.driver).context_click(wrap).perform()
        self.app.wait_for(lambda: not self.page.hidden('card-menu'), what='the card menu')
        self.assertEqual(self.app.run_js('return [...document.querySelectorAll("#card-menu .menu-item")]'
                                         '.map(item => item.textContent);'), ['Открыть', 'Переименовать', 'Удалить'])
        self.page.click('#card-menu [data-action="rename"]')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('focused'), what='the name field')
        self.assertEqual(self.rename_field()['selected'], 'Архив')
        self.type_text('  Архив 1998-2004  ')
        self.app.screenshot('library-rename-field')
        self.press('Return')
        self.app.wait_for(lambda: stored_names(self.app)[archive] == 'Архив 1998-2004', what='the saved name')
        self.wait_focus('Архив 1998-2004')
        self.assertIsNone(self.rename_field())
        # Only that record's name changed.
        self.assertEqual(stored_names(self.app), {**before, archive: 'Архив 1998-2004'})
        self.assertEqual({r['id']: r['name'] for r in self.app.call('list_library')}[archive], 'Архив 1998-2004')

        # By F2 on the focused card; Escape leaves the name as it was.
        self.press('F2')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('focused'), what='the name field')
        self.type_text('Черновик')
        self.press('Escape')
        self.app.wait_for(lambda: self.rename_field() is None, what='the field to close')
        self.wait_focus('Архив 1998-2004')
        self.assertEqual(stored_names(self.app)[archive], 'Архив 1998-2004')

        # An empty name is refused at the field, marked, with the reason under it and no box; the
        # field stays to be put right, and typing takes the mark away.
        self.press('F2')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('focused'), what='the name field')
        self.page.record_alerts()
        self.press('BackSpace', 'space', 'Return')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('error'), what='the refusal at the field')
        self.assertEqual(self.rename_field()['error'], 'Введите название карты')
        self.assertTrue(self.rename_field()['focused'])
        self.assertEqual(self.page.alerts(), [])
        self.app.screenshot('library-rename-empty-name')
        self.type_text('А')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('error') is None, what='the mark to go')
        self.press('ctrl+a')
        self.type_text('Архив')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('value') == 'Архив', timeout=10,
                          what='"Архив" in the name field')
        # Leaving the field saves as well.
        self.page.click('#lib-search')
        self.app.wait_for(lambda: stored_names(self.app)[archive] == 'Архив', what='the name saved again')
        self.assertIsNone(self.rename_field())
        self.wait_focus('lib-search')
        self.focus_card('Архив')

        # The viewer names the map as it is called now.
        self.press('Return')
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.assertEqual(self.page.text('viewer-name'), 'Архив')
        self.press('Escape')
        self.app.wait_for(lambda: self.page.hidden('viewer-overlay'), what='the viewer to close')

    def test_a_rename_of_a_map_deleted_meanwhile_says_so(self):
        record = self.app.call('list_library')[0]
        self.focus_card(record['name'])
        self.press('F2')
        self.app.wait_for(lambda: (self.rename_field() or {}).get('focused'), what='the name field')
        # Another copy of the program deletes it while the field is open.
        path = self.app.data_folder / 'library.json'
        records = json.loads(path.read_text(encoding='utf-8'))
        path.write_text(json.dumps([r for r in records if r['id'] != record['id']], ensure_ascii=False, indent=2),
                        encoding='utf-8')
        try:
            self.page.record_alerts()
            self.type_text('Другое')
            self.press('Return')
            self.app.wait_for(lambda: self.page.alerts(), what='the refusal')
            self.assertEqual(self.page.alerts()[-1], ('Не удалось переименовать карту',
                                                      'Карта не найдена в библиотеке: возможно, её уже удалили',
                                                      'error'))
            self.page.close_message_boxes()
            self.app.wait_for(lambda: (self.rename_field() or {}).get('focused'), what='focus back in the field')
            self.press('Escape')
            self.app.wait_for(lambda: self.rename_field() is None, what='the field to close')
        finally:
            path.write_text(json.dumps(records, ensure_ascii=False, indent=2), encoding='utf-8')

    def test_search_filters_as_you_type_with_yo_as_ye_and_escape_clears_it(self):
        self.assertFalse(self.page.hidden('lib-tools'))
        cases = [
            ('ЗОНА', ['Зона 10', 'зона 2']),
            ('зон', ['Зона 10', LONG_NAME, 'зона 2']),
            ('елкино', ['Ёлкино, жилой квартал']),
            ('ЁЛК', ['Ёлкино, жилой квартал']),
            ('северного района', [LONG_NAME]),
            ('нет такой карты', []),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.search(text)
                self.app.wait_for(lambda: self.shown_names() == expected, timeout=10,
                                  what=f'{expected} (shown: {self.shown_names()})')
                self.assertEqual(self.page.hidden('lib-no-match'), expected != [])
        self.assertEqual(self.page.text('lib-no-match'), 'Нет карт, в названии которых есть «нет такой карты».')
        self.assertTrue(self.page.hidden('lib-empty'))
        self.app.screenshot('library-search-no-match')

        self.search('зона')
        self.app.wait_for(lambda: len(self.shown_names()) == 2, what='two cards')
        self.app.screenshot('library-search')
        self.press('Escape')
        self.app.wait_for(lambda: len(self.shown_names()) == len(self.NAMES), what='every card back')
        self.assertEqual(self.page.element('#lib-search').get_attribute('value'), '')
        self.assertTrue(self.page.hidden('lib-no-match'))
        self.wait_focus('lib-search')

    def test_card_keys_follow_the_filtered_and_sorted_cards(self):
        # Sorted by name, with the digits as numbers: "зона 2" before "Зона 10".
        self.page.click('#lib-sort [data-sort="name"]')
        by_name = ['Архив', LONG_NAME, 'Ёлкино, жилой квартал', 'зона 2', 'Зона 10']
        self.app.wait_for(lambda: self.shown_names() == by_name, what=f'{by_name} (shown: {self.shown_names()})')
        self.assertEqual(json.loads((self.app.data_folder / 'settings.json').read_text()), {'library_sort': 'name'})
        self.focus_card('Архив')
        # Four cards a row at this width: Архив, the long name, Ёлкино, зона 2; Зона 10 beneath Архив.
        for keys, expected in [(['Right'], LONG_NAME), (['End'], 'Зона 10'), (['Up'], 'Архив'),
                               (['Down'], 'Зона 10'), (['Left'], 'зона 2'), (['Home'], 'Архив')]:
            with self.subTest(keys=keys):
                self.press(*keys)
                self.wait_focus(expected)

        # Filtered: the arrows, Home and End skip the hidden cards, Down leaves the field for the first.
        self.search('зона')
        self.app.wait_for(lambda: self.shown_names() == ['зона 2', 'Зона 10'], what='two cards')
        self.wait_focus('lib-search')
        for keys, expected in [(['Down'], 'зона 2'), (['Right'], 'Зона 10'), (['Right'], 'Зона 10'),
                               (['Home'], 'зона 2'), (['End'], 'Зона 10'), (['Down'], 'Зона 10')]:
            with self.subTest(keys=keys):
                self.press(*keys)
                self.wait_focus(expected)
        self.press('Return')
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.assertEqual(self.page.text('viewer-name'), 'Зона 10')
        self.press('Escape')
        self.wait_focus('Зона 10')

        # The order switch takes one Tab stop; the arrows change the order from it.
        self.press('shift+Tab', 'shift+Tab')
        self.wait_focus('sort-option')
        self.press('Left')
        self.app.wait_for(lambda: self.shown_names() == ['Зона 10', 'зона 2'], what='newest first')
        self.assertEqual(self.app.run_js('return document.activeElement.dataset.sort;'), 'date')
        self.assertEqual(json.loads((self.app.data_folder / 'settings.json').read_text()), {'library_sort': 'date'})


class SortAcrossRestartTest(AppTestCase):
    """The order chosen in one session is the order of the next, from settings.json."""

    RECORDS = [
        {'id': 'c', 'name': 'Вокзал', 'width': 20000, 'height': 14000, 'tile_size': 256, 'max_level': 15,
         'tile_count': 5000, 'created_at': 1709640000000},
        {'id': 'b', 'name': 'Абрикосовая', 'width': 300, 'height': 200, 'tile_size': 256, 'max_level': 9,
         'tile_count': 2, 'created_at': 1709553600000},
        {'id': 'a', 'name': 'Бульвар', 'width': 300, 'height': 200, 'tile_size': 256, 'max_level': 9,
         'tile_count': 2, 'created_at': 1709467200000},
    ]

    @classmethod
    def setUpClass(cls):
        cls.data_home = Path(tempfile.mkdtemp(prefix='plexora-e2e-order-'))
        cls.addClassCleanup(shutil.rmtree, cls.data_home, ignore_errors=True)
        folder = cls.data_home / 'ru.plexora.viewer'
        folder.mkdir()
        cls.library = json.dumps(cls.RECORDS, ensure_ascii=False, indent=2)
        (folder / 'library.json').write_text(cls.library, encoding='utf-8')
        cls.app = harness.App(data_home=cls.data_home)
        cls.app.__enter__()

    def order_shown(self, page):
        return [card['name'] for card in page.cards()]

    def checked_order(self):
        return self.app.run_js('return document.querySelector("#lib-sort [aria-checked=true]").dataset.sort;')

    def test_the_chosen_order_is_kept_after_a_restart_and_the_catalogue_keeps_its_own(self):
        page = Page(self.app)
        page.wait_for_cards(3)
        self.assertEqual(self.order_shown(page), ['Вокзал', 'Абрикосовая', 'Бульвар'])
        self.assertEqual(self.checked_order(), 'date')
        cards = page.cards()
        self.assertEqual(cards[0]['date'], '5 марта 2024 г.')
        self.assertEqual(cards[0]['dims'], '20000 × 14000 пикс.')
        self.assertFalse((self.app.data_folder / 'settings.json').exists())

        page.click('#lib-sort [data-sort="name"]')
        self.app.wait_for(lambda: self.order_shown(page) == ['Абрикосовая', 'Бульвар', 'Вокзал'], what='by name')
        self.app.wait_for(lambda: (self.app.data_folder / 'settings.json').exists(), what='settings.json')
        self.app.screenshot('library-sorted-by-name')
        self.app.stop()

        # The same data home, a new process.
        self.app = harness.App(data_home=self.data_home)
        self.app.__enter__()
        type(self).app = self.app
        page = Page(self.app)
        page.wait_for_cards(3)
        self.assertEqual(self.order_shown(page), ['Абрикосовая', 'Бульвар', 'Вокзал'])
        self.assertEqual(self.checked_order(), 'name')
        # The order is the page's view: library.json is as it was.
        self.assertEqual((self.app.data_folder / 'library.json').read_text(encoding='utf-8'), self.library)
        self.assertEqual(json.loads((self.app.data_folder / 'settings.json').read_text()), {'library_sort': 'name'})


if __name__ == '__main__':
    harness.main()
