"""The window behaves like a desktop program, not a browser tab: no browser menu, no reload or
history by key or mouse button, nothing dragged out of it as a picture, no light flash at start, no
library scrolling under the viewer; and a page loaded again anyway learns a running conversion from
the core instead of waiting on a reply it no longer holds."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import AppTestCase, Xvfb
from page_support import COMPARING, HeldPdf, Page, make_map_pdf, read_ppm

# Reload and history: by key (xdotool names) and by the mouse's back and forward buttons.
NAVIGATION_KEYS = ['F5', 'ctrl+r', 'ctrl+shift+r', 'shift+F5', 'alt+Left', 'alt+Right', 'alt+Home',
                   'XF86Reload', 'XF86Back', 'XF86Forward']
HISTORY_BUTTONS = ['8', '9']


def mapped_windows(app):
    """Every window on the display that is mapped now: a menu or a drag picture is one more."""
    return set(app.x('xdotool', 'search', '--onlyvisible', '--name', '', check=False).split())


def focus_window(app):
    # No window manager under Xvfb: the test gives the window the focus one would give it.
    app.x('xdotool', 'windowfocus', '--sync', app.window_id())


def mark_page(app):
    """Leaves a mark in the page's script world: a page loaded again has lost it."""
    app.run_js('window.__sameDocument = true;')


def same_page(app):
    return app.run_js('return window.__sameDocument === true;')


class BrowserBehaviourTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.record = cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / 'Центр.pdf', 900, 600))})
        cls.page.reload()
        cls.page.wait_for_cards(1)

    def tearDown(self):
        self.app.x('xdotool', 'key', 'Escape')
        if not self.page.hidden('viewer-overlay'):
            self.page.click('#viewer-home')

    def right_click(self, x, y):
        self.app.x('xdotool', 'mousemove', '--window', self.app.window_id(), str(x), str(y), 'click', '3')

    def card_centre(self):
        box = self.page.element('#lib-grid .card').rect
        return box['x'] + box['width'] // 2, box['y'] + box['height'] // 3

    def test_right_click_opens_no_browser_menu_and_a_card_offers_open_and_delete(self):
        before = mapped_windows(self.app)
        self.right_click(550, 700)  # the page's empty background
        self.page.settle(1.0)
        self.assertEqual(mapped_windows(self.app) - before, set())
        self.assertTrue(self.page.hidden('card-menu'))

        self.right_click(*self.card_centre())
        self.app.wait_for(lambda: not self.page.hidden('card-menu'), what='the card menu')
        self.assertEqual(mapped_windows(self.app) - before, set())
        self.assertEqual(self.app.run_js('return [...document.querySelectorAll("#card-menu .menu-item")]'
                                         '.map(item => item.textContent);'), ['Открыть', 'Переименовать', 'Удалить'])
        self.assertEqual(self.app.run_js('return document.activeElement.textContent;'), 'Открыть')
        self.app.screenshot('card-menu')
        self.page.click('#card-menu [data-action="open"]')
        self.assertFalse(self.page.hidden('viewer-overlay'))
        self.assertEqual(self.page.text('viewer-name'), 'Центр')
        self.page.click('#viewer-home')

        self.right_click(*self.card_centre())
        self.app.wait_for(lambda: not self.page.hidden('card-menu'), what='the card menu')
        self.page.click('#card-menu [data-action="delete"]')
        self.assertTrue(self.page.hidden('card-menu'))
        self.assertFalse(self.page.hidden('confirm-overlay'))
        self.assertEqual(self.page.text('confirm-text'), '«Центр» будет удалена вместе с файлами. '
                         'Удаление можно отменить в течение 10 секунд.')
        self.page.click('#confirm-cancel')
        self.assertEqual(len(self.page.cards()), 1)

    def test_reload_and_history_keys_and_mouse_buttons_do_nothing(self):
        mark_page(self.app)
        focus_window(self.app)
        for key in NAVIGATION_KEYS:
            self.app.x('xdotool', 'key', key)
        for button in HISTORY_BUTTONS:
            self.app.x('xdotool', 'mousemove', '--window', self.app.window_id(), '550', '700', 'click', button)
        # A reload would have begun by the time a script of the page answers again.
        self.page.settle(1.5)
        self.app.wait_for_page()
        self.assertTrue(same_page(self.app))
        self.assertEqual(self.app.run_js('return location.href;'), 'app://localhost/index.html')

    def test_a_thumbnail_is_not_dragged_as_a_picture(self):
        before = mapped_windows(self.app)
        x, y = self.card_centre()
        window = self.app.window_id()
        self.app.x('xdotool', 'mousemove', '--window', window, str(x), str(y), 'mousedown', '1')
        for step in range(1, 11):
            self.app.x('xdotool', 'mousemove', '--window', window, str(x + 20 * step), str(y + 10 * step))
        self.page.settle(0.5)
        dragged = mapped_windows(self.app) - before  # a drag shows its picture in a window of its own
        self.app.x('xdotool', 'mouseup', '1')
        self.assertEqual(dragged, set())
        self.assertEqual(self.app.run_js('return document.querySelector("#lib-grid .thumb").draggable;'), False)
        self.assertTrue(self.page.hidden('viewer-overlay'))


class ReloadDuringConversionTest(AppTestCase):
    def test_f5_does_nothing_and_a_page_loaded_again_picks_up_the_running_conversion(self):
        page = Page(self.app)
        page.record_alerts()
        # Held in its first stage until the test releases it.
        held = HeldPdf(make_map_pdf(self.app.temp / 'Генплан.pdf', 1200, 900))
        self.app.drop_files([held.path])
        self.app.wait_for(lambda: page.queue_stage() == COMPARING, what='the conversion to start')

        mark_page(self.app)
        focus_window(self.app)
        self.app.x('xdotool', 'key', 'F5')
        page.settle(1.0)
        self.assertTrue(same_page(self.app))
        self.assertFalse(page.hidden('queue-panel'))

        # Loaded again anyway (as WebDriver can): the page asks the core what runs.
        page.reload()
        self.app.wait_for(lambda: not page.hidden('queue-panel'), what='the queue panel')
        self.assertEqual([(row['name'], row['state'], row['pct']) for row in page.queue_rows()],
                         [('Генплан', COMPARING, '0%')])
        running = self.app.call('list_conversions')
        self.assertEqual([(job['name'], job['stage'], job['done'], job['total']) for job in running],
                         [('Генплан', COMPARING, 0, 0)])
        self.app.screenshot('reloaded-during-conversion')

        page.record_progress()
        held.release()
        cards = page.wait_for_cards(1, timeout=90)
        page.wait_until_idle()
        self.assertEqual(cards[0]['name'], 'Генплан')
        shown = [entry for entry in page.progress_log() if not entry['hidden']]
        self.assertEqual(shown[-1]['pct'], '100%')
        self.assertEqual(page.alerts(), [])
        self.assertEqual(self.app.call('list_conversions'), [])
        # Nothing stuck: the library answers the mouse again.
        page.click('#lib-grid .card')
        self.assertFalse(page.hidden('viewer-overlay'))


class StartColourTest(unittest.TestCase):
    """From the moment the window is mapped until the page has painted, the window shows the
    page's dark background: never the theme's light grey, nor the web view's white."""

    # Where the page shows only its background: the window's lower left corner.
    CORNER = (8, 48)
    DARK = 40

    def test_the_window_shows_the_page_background_from_its_first_frame(self):
        work = Path(tempfile.mkdtemp(prefix='plexora-e2e-start-'))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        trace = work / 'trace.txt'
        env = dict(os.environ, DISPLAY=xvfb.display, XDG_DATA_HOME=str(work / 'data'),
                   XDG_CONFIG_HOME=str(work / 'config'), XDG_CACHE_HOME=str(work / 'cache'),
                   PLEXORA_STARTUP_TRACE=str(trace))
        env.pop('WAYLAND_DISPLAY', None)
        env.pop('PLEXORA_AUTOMATION', None)
        app = subprocess.Popen([os.environ['PLEXORA_BINARY']], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(app.wait, 30)
        self.addCleanup(app.terminate)

        def x(*command):
            return subprocess.run(list(command), env=env, capture_output=True, text=True, check=False).stdout

        deadline = time.monotonic() + harness.START_TIMEOUT
        found = []
        while not found:
            self.assertLess(time.monotonic(), deadline, 'the window did not appear')
            found = x('xdotool', 'search', '--onlyvisible', '--name', f'^{harness.WINDOW_TITLE}$').split()
        window = found[0]

        def reached(milestone):
            return trace.exists() and milestone in trace.read_text()

        # Screenshots as fast as they come, until the page has answered its first library call;
        # those taken before the page's document even began show only the window and the view.
        frames, before_page = [], 0
        while True:
            committed, done = reached('page-committed'), reached('list-library-answered')
            shot = work / f'start-{len(frames)}.ppm'
            x('import', '-window', window, '-depth', '8', str(shot))
            if shot.exists():
                frames.append(shot)
                before_page += 0 if committed else 1
            if done or time.monotonic() > deadline:
                break
        self.assertTrue(reached('list-library-answered'), 'the page did not load')
        self.assertGreater(before_page, 0, 'no frame was taken before the page began')
        for shot in frames:
            width, height, pixels = read_ppm(shot)
            left, size = self.CORNER
            corner = [pixels[(y * width + x) * 3 + channel] for y in range(height - size, height - left)
                      for x in range(left, size) for channel in range(3)]
            self.assertLessEqual(max(corner), self.DARK, f'{shot.name} of {len(frames)}')


class LibraryUnderViewerTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        for number in range(12):
            pdf = make_map_pdf(cls.app.temp / f'Участок {number}.pdf', 400, 300, number + 1)
            cls.app.call('convert_pdf', {'path': str(pdf)})
        cls.page.reload()
        cls.page.wait_for_cards(12)

    def test_the_library_neither_scrolls_nor_shows_its_scroll_bar_under_the_viewer(self):
        self.assertGreater(self.app.run_js('return document.documentElement.scrollHeight - innerHeight;'), 100)
        self.app.run_js('window.scrollTo(0, 60);')
        self.page.click('#lib-grid .card')
        self.app.wait_for(lambda: self.app.run_js('return !!window.document.querySelector(".openseadragon-canvas");'),
                          what='the viewer')
        self.assertEqual(self.app.run_js('return getComputedStyle(document.documentElement).overflowY;'), 'hidden')
        # No scroll bar over the viewer: the map sits in the middle at first, and the viewer's
        # right edge, from below its tool bar down to the overview, shows its bare background.
        window = self.app.window_id()
        shot = self.app.temp / 'viewer.ppm'
        self.app.x('import', '-window', window, '-depth', '8', str(shot))
        width, _, pixels = read_ppm(shot)
        edge = {tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for y in range(60, 560)
                for x in range(width - 14, width - 3)}
        self.assertEqual(edge, {(0x0b, 0x0d, 0x11)})
        self.app.screenshot('viewer-over-a-long-library')

        # Neither the wheel nor the keys that scroll a page move the library beneath.
        focus_window(self.app)
        self.app.x('xdotool', 'mousemove', '--window', window, '500', '400', 'click', '--repeat', '3', '5')
        self.app.x('xdotool', 'key', 'Down', 'Down', 'End', 'Page_Down', 'space')
        self.page.settle(1.0)
        self.assertEqual(self.app.run_js('return scrollY;'), 60)

        self.page.click('#viewer-home')
        self.assertEqual(self.app.run_js('return getComputedStyle(document.documentElement).overflowY;'), 'visible')
        self.assertEqual(self.app.run_js('return scrollY;'), 60)


if __name__ == '__main__':
    harness.main()
