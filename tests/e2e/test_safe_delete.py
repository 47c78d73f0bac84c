"""Deleting with a way back, in the real window: the map leaves the library at once, "Отменить"
(or Ctrl+Z) brings it back exactly, and its files go only when the chance has passed: the time is
up, another map is deleted, or the window closes. The card menu's keys and pointer share one
highlight, so Enter never runs an item the user did not see chosen."""

import json

import harness
from harness import AppTestCase
from page_support import Page, instrument_viewer, make_map_pdf
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

HIGHLIGHTED_ITEMS = '''
return [...document.querySelectorAll("#card-menu .menu-item")]
  .filter(item => getComputedStyle(item).backgroundColor !== "rgba(0, 0, 0, 0)").map(item => item.textContent);
'''


def convert_maps(app, names):
    return {name: app.call('convert_pdf', {'path': str(make_map_pdf(app.temp / f'{name}.pdf', 700, 500, seed))})
            for seed, name in enumerate(names, start=1)}


class DeleteSession:
    def __init__(self, app):
        self.app = app
        self.page = Page(app)

    def folder(self, record):
        return self.app.data_folder / 'maps' / record['id']

    def names(self):
        return [card['name'] for card in self.page.cards()]

    def card(self, name):
        return next(card for card in self.app.driver.find_elements(By.CSS_SELECTOR, '#lib-grid .card')
                    if card.get_attribute('aria-label') == name)

    def delete(self, name):
        self.page.hover_and_click_delete(self.names().index(name))
        self.page.click('#confirm-ok')
        self.app.wait_for(lambda: name not in self.names(), what=f'{name} to leave the library')
        self.app.wait_for(lambda: not self.page.hidden('undo-notice'), what='the notice')


class ThreeMapsTestCase(AppTestCase):
    """One app with three converted maps, named by `names`, listed on the page."""

    names: list

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session = DeleteSession(cls.app)
        cls.maps = convert_maps(cls.app, cls.names)
        cls.session.page.reload()
        cls.session.page.wait_for_cards(len(cls.names))


class UndoTest(ThreeMapsTestCase):
    names = ['Север', 'Центр', 'Юг']

    def test_undo_brings_the_map_back_exactly_and_it_opens(self):
        session, page, data = self.session, self.session.page, self.app.data_folder
        centre = self.maps['Центр']
        self.app.call('save_map_view', {'id': centre['id'], 'view': {
            'centre_x': 200.0, 'centre_y': 150.0, 'map_pixels_per_screen_pixel': 0.5, 'rotation': 90}})
        before = {name: (data / name).read_bytes() for name in ('library.json', 'views.json', 'sources.json')}

        session.delete('Центр')
        self.assertEqual(session.names(), ['Юг', 'Север'])
        self.assertNotIn(centre['id'], (data / 'library.json').read_text(encoding='utf-8'))
        self.assertEqual(page.text('undo-notice-text'), '«Центр» удалена')
        # Kept, and marked so that no start lists it again as a lost map.
        self.assertTrue((session.folder(centre) / '.deleted').is_file())
        self.app.screenshot('delete-undo-notice')

        page.click('#undo-notice-undo')
        self.app.wait_for(lambda: session.names() == ['Юг', 'Центр', 'Север'], what='the card back at its place')
        self.assertTrue(page.hidden('undo-notice'))
        self.assertEqual({name: (data / name).read_bytes() for name in before}, before)
        self.assertFalse((session.folder(centre) / '.deleted').exists())

        # It opens where it was left, with its tiles, and the window is named after it.
        instrument_viewer(self.app)
        session.card('Центр').click()
        self.app.wait_for(lambda: self.app.run_js(
            'const item = window.__viewer?.world?.getItemAt(0); return !!item && item.getFullyLoaded();'),
            what='the map')
        self.assertTrue(all(centre['id'] in url for url in self.app.run_js('return window.__tileUrls;')))
        self.assertEqual(self.app.run_js('return window.__viewer.viewport.getRotation();') % 360, 90)
        self.app.wait_for(lambda: self.app.window_title() == 'Центр — Plexora', timeout=10, what='the title')
        page.click('#viewer-home')
        self.app.wait_for(lambda: self.app.window_title() == harness.WINDOW_TITLE, timeout=10,
                          what="the program's own title")


class SecondDeleteTest(ThreeMapsTestCase):
    names = ['Парк', 'Набережная', 'Вокзал']

    def test_the_menu_runs_the_highlighted_item_and_a_second_delete_ends_the_first(self):
        session, page = self.session, self.session.page
        # The pointer rests on "Удалить", the keys move the one highlight up: Enter renames.
        # The window has the keys before the menu opens: a focus change closes the menu.
        self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())
        ActionChains(self.app.driver).context_click(session.card('Парк')).perform()
        self.app.wait_for(lambda: not page.hidden('card-menu'), what='the card menu')
        # One move, not a glide: a glide's later steps, late on a busy machine, would come after the key.
        ActionChains(self.app.driver, duration=0).move_to_element(
            page.element('#card-menu [data-action="delete"]')).perform()
        self.app.wait_for(lambda: self.app.run_js(HIGHLIGHTED_ITEMS) == ['Удалить'], timeout=10,
                          what='the item under the pointer highlighted')
        self.app.x('xdotool', 'key', 'Up')
        self.app.wait_for(lambda: self.app.run_js(HIGHLIGHTED_ITEMS) == ['Переименовать'], timeout=10,
                          what='the highlight moved by the key')
        self.app.screenshot('delete-menu-keys-after-pointer')
        self.app.x('xdotool', 'key', 'Return')
        self.app.wait_for(lambda: self.app.run_js('return document.activeElement.classList.contains("name-edit");'),
                          what='the name field')
        self.assertTrue(page.hidden('confirm-overlay'))
        self.app.x('xdotool', 'key', 'Escape')
        self.assertEqual(len(session.names()), 3)

        # Another delete makes the first final at once; only the last can be undone.
        session.delete('Парк')
        session.delete('Вокзал')
        self.app.wait_for(lambda: not session.folder(self.maps['Парк']).exists(), timeout=30,
                          what='the first folder to go')
        self.assertEqual(page.text('undo-notice-text'), '«Вокзал» удалена')
        self.assertTrue(session.folder(self.maps['Вокзал']).is_dir())
        page.click('#undo-notice-undo')
        self.app.wait_for(lambda: session.names() == ['Вокзал', 'Набережная'], what='the last one back')

        # Closing the window while the notice shows removes the files of the map deleted last.
        session.delete('Набережная')
        folder = session.folder(self.maps['Набережная'])
        self.assertTrue(folder.is_dir())
        self.app.request_close()
        self.app.wait_for(lambda: not self.app.x('xdotool', 'search', '--name', harness.MAIN_WINDOW_TITLES,
                                                 check=False).split(), what='the window to close')
        self.app.wait_for(lambda: not folder.exists(), timeout=30, what='the folder to go with the window')
        self.assertEqual([r['id'] for r in json.loads((self.app.data_folder / 'library.json').read_text())],
                         [self.maps['Вокзал']['id']])


if __name__ == '__main__':
    harness.main()
