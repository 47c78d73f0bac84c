"""The focus ring in the real window: whenever the keys move the focus it shows, also right after
a mouse click (where WebKit's :focus-visible alone stays off): on the order switch, the cards, the
viewer's tool bar and a dialog. Checked on the screen's pixels, not only in the style."""

import harness
from harness import AppTestCase
from page_support import Page, make_map_pdf, read_ppm

ACCENT = (0x4f, 0x8c, 0xff)

FOCUSED_BOX = '''
const e = document.activeElement, box = e.getBoundingClientRect();
return {name: e.getAttribute('aria-label') || e.id || e.className, left: box.left, top: box.top,
        right: box.right, bottom: box.bottom, outline: getComputedStyle(e).outlineStyle};
'''


class FocusRingTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        for number in (1, 2):
            cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / f'Лист {number}.pdf', 800, 600, number))})
        cls.page.reload()
        cls.page.wait_for_cards(2)

    def press(self, *keys):
        self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())
        self.app.x('xdotool', 'key', *keys)

    def focused(self):
        return self.app.run_js(FOCUSED_BOX)

    def wait_focus(self, name):
        self.app.wait_for(lambda: self.focused()['name'] == name, timeout=10,
                          what=f'focus on {name} (it is on {self.focused()["name"]})')

    def ring_on_screen(self, shot_name):
        """How many pixels in the accent colour lie in the band just outside the focused control."""
        box = self.focused()
        self.app.screenshot(shot_name)
        ppm = self.app.temp / f'{shot_name}.ppm'
        self.app.x('import', '-window', self.app.window_id(), '-depth', '8', str(ppm))
        width, height, pixels = read_ppm(ppm)
        found = 0
        for y in range(max(0, int(box['top']) - 6), min(height, int(box['bottom']) + 6)):
            for x in range(max(0, int(box['left']) - 6), min(width, int(box['right']) + 6)):
                inside = box['left'] + 1 <= x < box['right'] - 1 and box['top'] + 1 <= y < box['bottom'] - 1
                if inside:
                    continue
                at = (y * width + x) * 3
                if all(abs(pixels[at + i] - ACCENT[i]) <= 16 for i in range(3)):
                    found += 1
        return found

    def assert_ring(self, name, shot_name):
        self.wait_focus(name)
        self.assertNotEqual(self.focused()['outline'], 'none', name)
        perimeter = 2 * (self.focused()['right'] - self.focused()['left'] + self.focused()['bottom'] - self.focused()['top'])
        self.assertGreater(self.ring_on_screen(shot_name), perimeter, f'no ring around {name} on the screen')

    def test_the_ring_shows_when_keys_move_the_focus_after_a_click(self):
        page = self.page
        # The order switch: a click, then an arrow.
        page.click('#lib-sort [data-sort="date"]')
        self.press('Right')
        self.assert_ring('sort-option', 'focus-ring-order-switch')
        self.press('Left')
        # The cards: a click on the page, then Tab and an arrow. A click takes the ring away.
        page.click('.lib-title')
        self.assertFalse(self.app.run_js('return document.documentElement.classList.contains("keys");'))
        self.press('Tab', 'Tab', 'Tab', 'Tab')
        self.assert_ring('Лист 2', 'focus-ring-card')
        self.press('Right')
        self.assert_ring('Лист 1', 'focus-ring-card-arrow')

        # The viewer's tool bar: a click on a tool, then Tab.
        self.press('Return')
        self.app.wait_for(lambda: not page.hidden('viewer-overlay'), what='the viewer')
        page.click('#osd-zoom-in')
        self.press('Tab')
        self.assert_ring('Масштаб 100 %', 'focus-ring-viewer-tool')
        self.press('Escape')
        self.app.wait_for(lambda: page.hidden('viewer-overlay'), what='the viewer to close')

        # A dialog opened by the mouse: Tab moves from "Отмена" to "Удалить" with the ring.
        page.hover_and_click_delete(0)
        self.wait_focus('confirm-cancel')
        self.press('Tab')
        self.assert_ring('confirm-ok', 'focus-ring-dialog')
        self.press('Escape')
        self.app.wait_for(lambda: page.hidden('confirm-overlay'), what='the question to close')
        self.assertEqual(len(page.cards()), 2)


if __name__ == '__main__':
    harness.main()
