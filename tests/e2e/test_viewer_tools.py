"""The viewer's tools in the real window: the remembered view (after reopening and after a restart
in another window size), rotation, full screen, the zoom percentage and fit, the key list."""

import json
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import App, AppTestCase
from page_support import Page, instrument_viewer, make_map_pdf

# The window's own size and the size of the private X screen.
SCREEN = (1280, 900)

VIEW_JS = '''
const v = window.__viewer, item = v.world.getItemAt(0), P = OpenSeadragon.Point;
const centre = item.viewportToImageCoordinates(v.viewport.getCenter(true));
return {x: centre.x, y: centre.y, scale: 1 / item.viewportToImageZoom(v.viewport.getZoom(true)),
        rotation: v.viewport.getRotation(true), navigatorRotation: v.navigator.viewport.getRotation(true)};
'''

# The map's corners on screen, relative to the map's canvas, and the canvas's size.
MAP_ON_SCREEN_JS = '''
const v = window.__viewer, item = v.world.getItemAt(0), size = item.getContentSize();
const corners = [[0, 0], [size.x, 0], [0, size.y], [size.x, size.y]].map(([x, y]) =>
  v.viewport.viewportToViewerElementCoordinates(item.imageToViewportCoordinates(x, y), true));
return {left: Math.min(...corners.map(p => p.x)), right: Math.max(...corners.map(p => p.x)),
        top: Math.min(...corners.map(p => p.y)), bottom: Math.max(...corners.map(p => p.y)),
        width: v.container.clientWidth, height: v.container.clientHeight};
'''


def percent_text(screen_pixels_per_map_pixel):
    percent = screen_pixels_per_map_pixel * 100
    rounded = round(percent, 1) if percent < 10 else round(percent)
    return f'{rounded}\u00a0%'.replace('.', ',')


class ViewerSession:
    """One app's page with the viewer's looks and actions a test needs."""

    def __init__(self, app):
        self.app = app
        self.page = Page(app)

    def open(self, record):
        instrument_viewer(self.app)
        self.app.run_js('window.__viewer = null;')
        index = [card['id'] for card in self.page.cards()].index(record['id'])
        self.app.driver.find_elements('css selector', '#lib-grid .card')[index].click()
        self.app.wait_for(lambda: self.app.run_js(
            'const item = window.__viewer?.world?.getItemAt(0); return !!item && item.getFullyLoaded();'),
            timeout=30, what='the first view')
        self.wait_still()

    def close(self):
        self.page.click('#viewer-home')
        self.app.wait_for(lambda: self.page.hidden('viewer-overlay'), what='the viewer to close')

    def wait_still(self):
        self.app.wait_for(lambda: not self.app.run_js('return window.__viewer.isAnimating?.() ?? false;')
                          and self.page.settle(0.8) is None
                          and not self.app.run_js('return window.__viewer.isAnimating?.() ?? false;'),
                          what='the view to settle')

    def view(self):
        return self.app.run_js(VIEW_JS)

    def zoom_text(self):
        return self.app.run_js('return document.getElementById("viewer-zoom").value;')

    def map_on_screen(self):
        return self.app.run_js(MAP_ON_SCREEN_JS)

    def press(self, *keys):
        self.app.press_keys(self.app.window_id(), *keys)

    def remembered(self, record):
        path = self.app.data_folder / 'views.json'
        if not path.exists():
            return None
        return json.loads(path.read_text(encoding='utf-8')).get(record['id'])

    def assert_whole_map_shown(self, test):
        """All of the map is on screen and fills the canvas along one side."""
        box = self.map_on_screen()
        test.assertGreaterEqual(box['left'], -1, box)
        test.assertGreaterEqual(box['top'], -1, box)
        test.assertLessEqual(box['right'], box['width'] + 1, box)
        test.assertLessEqual(box['bottom'], box['height'] + 1, box)
        test.assertTrue(abs(box['right'] - box['left'] - box['width']) < 2
                        or abs(box['bottom'] - box['top'] - box['height']) < 2, box)

    def assert_same_view(self, test, view, expected):
        test.assertAlmostEqual(view['x'], expected['x'], delta=1)
        test.assertAlmostEqual(view['y'], expected['y'], delta=1)
        test.assertAlmostEqual(view['scale'] / expected['scale'], 1, places=3)
        test.assertEqual(view['rotation'] % 360, expected['rotation'] % 360)


def move_and_wait_until_remembered(test, viewer, record):
    """Zooms in twice, turns the map and pans it; gives the view once views.json holds it."""
    for button in ['#osd-zoom-in', '#osd-zoom-in', '#viewer-rotate']:
        viewer.page.click(button)
    viewer.press('Right', 'Down')
    viewer.wait_still()
    moved = viewer.view()
    # Written once the view has been still for a moment, in map terms.
    stored = viewer.app.wait_for(lambda: (lambda s: s if s and s['rotation'] == 90 else None)(
        viewer.remembered(record)), timeout=10, what='the view in views.json')
    test.assertAlmostEqual(stored['centre_x'], moved['x'], delta=0.5)
    test.assertAlmostEqual(stored['centre_y'], moved['y'], delta=0.5)
    test.assertAlmostEqual(stored['map_pixels_per_screen_pixel'] / moved['scale'], 1, places=4)
    return moved


class ViewerToolsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.viewer = ViewerSession(cls.app)
        cls.records = [cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / f'{name}.pdf', w, h, seed))})
                       for name, w, h, seed in [('Запад', 3000, 2000, 1), ('Восток', 1600, 2400, 2),
                                                ('Север', 1200, 900, 3)]]
        cls.viewer.page.reload()
        cls.viewer.page.wait_for_cards(3)

    def tearDown(self):
        if not self.viewer.page.hidden('viewer-overlay'):
            self.viewer.close()

    def test_the_view_comes_back_after_reopening_and_closing_keeps_where_it_was_going(self):
        viewer, record = self.viewer, self.records[0]
        viewer.open(record)
        self.assertIsNone(viewer.remembered(record), 'a view only looked at is not written')
        moved = move_and_wait_until_remembered(self, viewer, record)

        # A map never moved opens at its whole view, not at the first one's.
        viewer.close()
        viewer.open(self.records[2])
        self.assertEqual(viewer.view()['rotation'], 0)
        viewer.assert_whole_map_shown(self)
        viewer.close()

        viewer.open(record)
        viewer.assert_same_view(self, viewer.view(), moved)
        self.app.screenshot('viewer-tools-view-restored')

        # Closed in the middle of a movement: the place it was going to is kept.
        viewer.page.click('#osd-zoom-out')
        target = self.app.run_js('const v = window.__viewer, item = v.world.getItemAt(0);'
                                 'return 1 / item.viewportToImageZoom(v.viewport.getZoom());')
        viewer.close()
        self.app.wait_for(lambda: abs(viewer.remembered(record)['map_pixels_per_screen_pixel'] / target - 1) < 1e-6,
                          timeout=10, what='the view saved on closing')
        viewer.open(record)
        viewer.assert_same_view(self, viewer.view(), dict(moved, scale=target))

    def test_rotation_by_button_and_key_turns_the_map_and_its_overview(self):
        viewer = self.viewer
        viewer.open(self.records[1])
        viewer.page.click('#viewer-rotate')
        viewer.wait_still()
        self.assertEqual(viewer.view()['rotation'], 90)
        self.assertEqual(viewer.view()['navigatorRotation'], 90)
        # A portrait map turned once lies on its side.
        box = viewer.map_on_screen()
        self.assertGreater(box['right'] - box['left'], box['bottom'] - box['top'])
        self.app.screenshot('viewer-tools-rotated')
        # Shift+R turns back; the turns go on past a whole circle.
        for key, turned in [('r', 180), ('R', 90), ('r', 180), ('r', 270), ('r', 0), ('r', 90)]:
            with self.subTest(key=key):
                viewer.press(key)
                viewer.wait_still()
                self.assertEqual(viewer.view()['rotation'] % 360, turned)
                self.assertEqual(viewer.view()['navigatorRotation'] % 360, turned)
        # The same key in the Russian layout, where it types "к".
        self.app.run_js('document.activeElement.dispatchEvent(new KeyboardEvent("keydown",'
                        ' {key: "к", code: "KeyR", bubbles: true, cancelable: true}));')
        viewer.wait_still()
        self.assertEqual(viewer.view()['rotation'] % 360, 180)

    def test_the_zoom_percentage_follows_the_map_and_fit_shows_all_of_it(self):
        viewer = self.viewer
        viewer.open(self.records[0])
        scale = viewer.view()['scale']
        self.assertEqual(viewer.zoom_text(), percent_text(1 / scale))

        for press, factor in [(lambda: viewer.page.click('#osd-zoom-in'), 1.4), (lambda: viewer.press('plus'), 1.4 ** 2)]:
            press()
            viewer.wait_still()
            self.assertAlmostEqual(scale / viewer.view()['scale'], factor, places=3)
            self.assertEqual(viewer.zoom_text(), percent_text(1 / viewer.view()['scale']))
        for _ in range(12):
            viewer.page.click('#osd-zoom-in')
        viewer.wait_still()
        self.assertEqual(viewer.zoom_text(), '800\u00a0%')
        self.app.screenshot('viewer-tools-zoom-800')

        # Fit, by button and by key, shows the whole map, also turned, and fills one side.
        for fit, rotated in [(lambda: viewer.page.click('#viewer-fit'), False), (lambda: viewer.press('0'), True)]:
            with self.subTest(rotated=rotated):
                if rotated:
                    viewer.page.click('#viewer-rotate')
                    viewer.page.click('#osd-zoom-in')
                    viewer.press('Left', 'Left')
                    viewer.wait_still()
                fit()
                viewer.wait_still()
                viewer.assert_whole_map_shown(self)
                self.assertEqual(viewer.zoom_text(), percent_text(1 / viewer.view()['scale']))
        self.app.screenshot('viewer-tools-fit-rotated')

    # Last of the class (by name): it leaves its map zoomed in, which the others take as never moved.
    def test_zoom_typed_one_to_one_the_limits_and_the_way_back(self):
        viewer = self.viewer
        viewer.open(self.records[2])
        # The way back is a labelled button at the top left; fit is an icon like the other tools.
        home = viewer.page.element('#viewer-home')
        self.assertEqual(home.text, 'К списку карт')
        self.assertLess(home.rect['x'], 40)
        self.assertLess(home.rect['y'], 20)
        self.assertEqual(self.app.run_js('const fit = document.getElementById("viewer-fit");'
                                         'return [fit.textContent.trim(), !!fit.querySelector("svg")];'), ['', True])

        def type_zoom(text):
            self.app.run_js('document.getElementById("viewer-zoom").focus();')
            viewer.press('ctrl+a')
            self.app.x('xdotool', 'type', '--delay', '20', '--', text)
            viewer.press('Return')
            viewer.wait_still()

        def disabled():
            return [self.app.run_js('return document.getElementById(arguments[0]).getAttribute("aria-disabled");', name)
                    for name in ('osd-zoom-out', 'osd-zoom-in')]

        # Enter applies what was typed; the digits do not reach the viewer's keys (0 fits).
        for typed, percent in [('250', 250), ('120,4 %', 120.4), ('5000', 800)]:
            with self.subTest(typed=typed):
                type_zoom(typed)
                self.assertAlmostEqual(1 / viewer.view()['scale'], percent / 100, places=3)
                self.assertEqual(viewer.zoom_text(), percent_text(percent / 100))
        self.assertEqual(disabled(), ['false', 'true'])
        self.app.screenshot('viewer-tools-zoom-limit-800')
        viewer.page.click('#osd-zoom-in')
        viewer.wait_still()
        self.assertAlmostEqual(1 / viewer.view()['scale'], 8, places=3)
        # Anything but a number puts the current zoom back.
        for typed in ('abc', '0', '-20'):
            with self.subTest(typed=typed):
                type_zoom(typed)
                self.assertEqual(viewer.zoom_text(), '800\u00a0%')
        self.app.x('xdotool', 'type', 'xyz')
        viewer.press('Escape')
        self.assertEqual(viewer.zoom_text(), '800\u00a0%')
        self.assertFalse(viewer.page.hidden('viewer-overlay'), 'Escape in the field leaves the map open')

        # 1:1 by button and by key.
        for one_to_one in (lambda: viewer.page.click('#viewer-actual'), lambda: viewer.press('1')):
            viewer.page.click('#osd-zoom-out')
            viewer.wait_still()
            one_to_one()
            viewer.wait_still()
            self.assertAlmostEqual(viewer.view()['scale'], 1, places=3)
            self.assertEqual(viewer.zoom_text(), '100\u00a0%')
            self.assertEqual(disabled(), ['false', 'false'])
        for _ in range(12):
            viewer.page.click('#osd-zoom-out')
        viewer.wait_still()
        self.assertEqual(disabled(), ['true', 'false'])
        self.app.screenshot('viewer-tools-zoom-out-limit')

    def test_the_key_list_opens_from_its_button_and_the_question_mark_and_escape_closes_it_first(self):
        viewer = self.viewer
        viewer.open(self.records[0])
        self.assertEqual(viewer.page.element('#viewer-home').get_attribute('title'), 'К списку карт')
        self.assertTrue(viewer.page.hidden('viewer-keys-panel'))
        viewer.page.click('#viewer-keys')
        self.assertFalse(viewer.page.hidden('viewer-keys-panel'))
        listed = self.app.run_js('return [...document.querySelectorAll("#viewer-keys-panel dt")]'
                                 '.map(dt => dt.textContent.replace(/\\s+/g, " ").trim());')
        self.assertEqual(listed, ['← → ↑ ↓', '+ −', '0', '1', 'R', 'Shift+R', 'F F11', '?', 'Esc'])
        self.app.screenshot('viewer-tools-key-list')
        viewer.page.click('#viewer-keys')
        self.assertTrue(viewer.page.hidden('viewer-keys-panel'))

        viewer.press('question')
        self.app.wait_for(lambda: not viewer.page.hidden('viewer-keys-panel'), timeout=10, what='the key list')
        viewer.press('Escape')
        self.app.wait_for(lambda: viewer.page.hidden('viewer-keys-panel'), timeout=10, what='the key list to close')
        self.assertFalse(viewer.page.hidden('viewer-overlay'))
        viewer.press('Escape')
        self.app.wait_for(lambda: viewer.page.hidden('viewer-overlay'), timeout=10, what='the viewer to close')


class RestartTest(unittest.TestCase):
    def test_the_view_comes_back_after_a_restart_in_another_window_size(self):
        data_home = tempfile.mkdtemp(prefix='plexora-e2e-views-')
        self.addCleanup(shutil.rmtree, data_home, ignore_errors=True)
        with App(data_home=data_home) as first:
            viewer = ViewerSession(first)
            record = first.call('convert_pdf', {'path': str(make_map_pdf(first.temp / 'Карта.pdf', 3000, 2000))})
            viewer.page.reload()
            viewer.page.wait_for_cards(1)
            viewer.open(record)
            moved = move_and_wait_until_remembered(self, viewer, record)
            first.screenshot('viewer-tools-view-before-restart')

        with App(data_home=data_home) as again:
            again.driver.set_window_size(900, 640)
            viewer = ViewerSession(again)
            viewer.page.wait_for_cards(1)
            viewer.open(record)
            viewer.assert_same_view(self, viewer.view(), moved)
            self.assertEqual(again.run_js('return [innerWidth, innerHeight];'), [900, 640])
            again.screenshot('viewer-tools-view-after-restart')


class FullScreenTest(AppTestCase):
    """Full screen needs a window manager to make the window cover the screen; this class runs one
    on its private display."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.viewer = ViewerSession(cls.app)
        cls.record = cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / 'Карта.pdf', 2400, 1600))})
        cls.viewer.page.reload()
        cls.viewer.page.wait_for_cards(1)
        cls.window_manager = subprocess.Popen(['openbox', '--sm-disable'], env=cls.app.env,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The window is framed once the manager has taken it over.
        cls.app.wait_for(lambda: 'window id' in cls.app.x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK', check=False),
                         timeout=30, what='the window manager')

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.terminate()
        cls.window_manager.wait(10)
        super().tearDownClass()

    def full_screen(self):
        """Whether the window is full screen as the window manager and the page see it."""
        state = self.app.x('xprop', '-id', self.app.window_id(), '_NET_WM_STATE', check=False)
        page = self.app.run_js('return [document.fullscreenElement !== null, innerWidth, innerHeight];')
        return '_NET_WM_STATE_FULLSCREEN' in state, page[0], (page[1], page[2])

    def wait_full_screen(self, wanted):
        self.app.wait_for(lambda: (lambda s: s[0] == wanted and s[1] == wanted
                                   and (s[2] == SCREEN) == wanted)(self.full_screen()),
                          timeout=20, what=f'full screen {"on" if wanted else "off"}')

    def test_button_f11_and_f_toggle_full_screen_and_escape_leaves_it_before_closing_the_viewer(self):
        viewer = self.viewer
        viewer.open(self.record)
        self.wait_full_screen(False)

        viewer.page.click('#viewer-fullscreen')
        self.wait_full_screen(True)
        self.assertEqual(viewer.page.element('#viewer-fullscreen').get_attribute('title'),
                         'Выйти из полного экрана (F11)')
        viewer.wait_still()
        self.app.screenshot('viewer-tools-full-screen')
        viewer.page.click('#viewer-fullscreen')
        self.wait_full_screen(False)
        self.assertEqual(viewer.page.element('#viewer-fullscreen').get_attribute('title'), 'Полный экран (F11)')

        for key in ['F11', 'f']:
            with self.subTest(key=key):
                viewer.press(key)
                self.wait_full_screen(True)
                viewer.press(key)
                self.wait_full_screen(False)

        viewer.press('F11')
        self.wait_full_screen(True)
        viewer.press('Escape')
        self.wait_full_screen(False)
        self.assertFalse(viewer.page.hidden('viewer-overlay'))
        viewer.press('Escape')
        self.app.wait_for(lambda: viewer.page.hidden('viewer-overlay'), timeout=10, what='the viewer to close')

    def test_closing_the_viewer_in_full_screen_leaves_full_screen(self):
        viewer = self.viewer
        viewer.open(self.record)
        viewer.press('f')
        self.wait_full_screen(True)
        viewer.close()
        self.wait_full_screen(False)


if __name__ == '__main__':
    harness.main()
