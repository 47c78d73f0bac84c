"""The map viewer in the real window: tiles through the map scheme, zoom limits, close."""

import re

import harness
from harness import AppTestCase
from page_support import MAP_BASE, HeldPdf, Page, instrument_viewer, make_map_pdf

LONG_NAME = 'Правила землепользования и застройки городского округа, карта градостроительного зонирования'


class ViewerTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.records = [cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / f'{name}.pdf', w, h, seed))})
                       for name, w, h, seed in [('Центр', 3000, 2000, 1), (LONG_NAME, 1200, 2600, 2)]]
        cls.page.reload()
        cls.page.wait_for_cards(2)

    def setUp(self):
        instrument_viewer(self.app)

    def tearDown(self):
        if not self.page.hidden('viewer-overlay'):
            self.page.click('#viewer-home')

    def open(self, record):
        self.app.run_js('window.__tileUrls = [];')
        index = [card['id'] for card in self.page.cards()].index(record['id'])
        self.app.driver.find_elements('css selector', '#lib-grid .card')[index].click()
        self.app.wait_for(lambda: self.app.run_js(
            'const item = window.__viewer?.world?.getItemAt(0); return !!item && item.getFullyLoaded();'),
            timeout=30, what='the first view')

    def zoom(self):
        return self.app.run_js('return window.__viewer.viewport.getZoom(true);')

    def wait_still(self):
        self.app.wait_for(lambda: not self.app.run_js('return window.__viewer.isAnimating?.() ?? false;')
                          and self.page.settle(0.8) is None, what='the view to settle')

    def screen_pixels_per_map_pixel(self):
        return self.app.run_js(
            'const v = window.__viewer, item = v.world.getItemAt(0), P = OpenSeadragon.Point;'
            'const a = item.imageToViewportCoordinates(new P(0, 0)), b = item.imageToViewportCoordinates(new P(1, 0));'
            'return v.viewport.deltaPixelsFromPoints(b.minus(a), true).x;')

    def test_opens_with_the_name_and_loads_tiles_of_its_own_map_through_the_scheme(self):
        record = self.records[0]
        self.open(record)
        self.assertFalse(self.page.hidden('viewer-overlay'))
        self.assertEqual(self.page.text('viewer-name'), 'Центр')
        urls = self.app.run_js('return window.__tileUrls;')
        self.assertTrue(urls)
        pattern = re.compile(re.escape(f"{MAP_BASE}{record['id']}/tiles/") + r'(\d+)/(\d+)_(\d+)\.jpg')
        for url in urls:
            match = pattern.fullmatch(url)
            self.assertIsNotNone(match, url)
            level, x, y = map(int, match.groups())
            scale = 2 ** (record['max_level'] - level)
            self.assertLessEqual(level, record['max_level'], url)
            self.assertLess(x * 256, -(-record['width'] // scale), url)
            self.assertLess(y * 256, -(-record['height'] // scale), url)
        self.app.screenshot('page-viewer-open')

    def test_zoom_in_stops_where_a_map_pixel_spans_eight_screen_pixels(self):
        self.open(self.records[0])
        for _ in range(25):
            self.page.click('#osd-zoom-in')
        self.wait_still()
        self.assertAlmostEqual(self.screen_pixels_per_map_pixel(), 8, places=2)
        self.app.screenshot('page-viewer-max-zoom')

    def test_second_map_after_closing_zooms_once_per_press_and_shows_only_its_tiles(self):
        self.open(self.records[0])
        self.page.click('#viewer-home')
        self.assertTrue(self.page.hidden('viewer-overlay'))
        self.assertFalse(self.page.hidden('lib-grid'))

        second = self.records[1]
        self.open(second)
        self.assertEqual(self.page.text('viewer-name'), LONG_NAME)
        urls = self.app.run_js('return window.__tileUrls;')
        self.assertTrue(all(url.startswith(f"{MAP_BASE}{second['id']}/") for url in urls))
        self.wait_still()
        before = self.zoom()
        self.page.click('#osd-zoom-in')
        self.wait_still()
        self.assertAlmostEqual(self.zoom() / before, 1.4, places=3)
        self.page.click('#osd-zoom-out')
        self.wait_still()
        self.assertAlmostEqual(self.zoom() / before, 1.0, places=3)

    def test_conversion_dropped_while_viewing_shows_in_the_panel_above_the_viewer(self):
        self.open(self.records[0])
        held = HeldPdf(make_map_pdf(self.app.temp / 'Поверх.pdf', 600, 400))  # until the test releases it
        cards = len(self.page.cards())
        self.app.drop_files([held.path])
        self.app.wait_for(lambda: not self.page.hidden('queue-panel'), what='the queue panel')
        on_top = 'return document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest(arguments[0]) !== null;'
        panel_on_top = ('const box = document.getElementById("queue-panel").getBoundingClientRect();'
                        'return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)'
                        '  .closest("#queue-panel") !== null;')
        self.assertTrue(self.app.run_js(on_top, '#viewer-overlay'))
        self.assertTrue(self.app.run_js(panel_on_top))
        self.page.click('#viewer-home')
        self.assertTrue(self.app.run_js(panel_on_top))
        self.app.screenshot('page-conversion-after-viewer-closed')
        held.release()
        self.page.wait_for_cards(cards + 1, timeout=60)
        self.page.wait_until_idle()

    def test_long_name_is_cut_and_keeps_the_buttons_in_the_bar(self):
        size = self.app.driver.get_window_size()
        self.app.driver.set_window_size(800, 560)  # the smallest window the app allows
        self.addCleanup(self.app.driver.set_window_size, size['width'], size['height'])
        self.open(self.records[1])
        name = self.app.run_js('const e = document.getElementById("viewer-name");'
                               'return [e.scrollWidth, e.clientWidth];')
        self.assertGreater(name[0], name[1])
        # The way back before the name, the last tool at the right within the window.
        home = self.page.element('#viewer-home').rect
        self.assertLess(home['x'], self.page.element('#viewer-name').rect['x'])
        last = self.page.element('#viewer-keys').rect
        self.assertLessEqual(last['x'] + last['width'], self.app.run_js('return window.innerWidth;'))
        self.app.screenshot('page-viewer-long-name')


if __name__ == '__main__':
    harness.main()
