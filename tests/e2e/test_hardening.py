"""Hostile and unlucky data folders, and a window closed during a conversion, in the real window."""

import json
import shutil
import tempfile
import threading
from pathlib import Path

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import harness
from harness import AppTestCase
from page_support import COMPARING, HeldPdf, Page, make_map_pdf, make_slow_pdf

MAIN_WINDOW = '^Plexora — карты зонирования$'


def record(map_id, name):
    return {'id': map_id, 'name': name, 'width': 10, 'height': 10, 'tile_size': 256,
            'max_level': 4, 'tile_count': 5, 'created_at': 1}


class HandEditedIdsTest(AppTestCase):
    """A library.json written by hand or by another program holds ids that a system call would
    cut at the NUL: "..\\0x" named maps/.., that is the whole data folder."""

    HOSTILE = ['..\u0000x', '.\u0000', 'keep\u0000']

    @classmethod
    def setUpClass(cls):
        data_home = Path(tempfile.mkdtemp(prefix='plexora-e2e-hostile-'))
        cls.folder = data_home / 'ru.plexora.viewer'
        maps = cls.folder / 'maps'
        (maps / 'keep' / 'tiles' / '0').mkdir(parents=True)
        (maps / 'keep' / 'thumb.jpg').write_bytes(b'thumb')
        (maps / 'keep' / 'tiles' / '0' / '0_0.jpg').write_bytes(b'tile')
        # What a conversion killed half-way leaves: a folder that no record names, marked unfinished.
        cls.orphan = maps / '3f0c1a2e-5b7d-4c1e-9a8b-0d6e2f4a1c3b'
        (cls.orphan / 'tiles' / '7').mkdir(parents=True)
        (cls.orphan / 'tiles' / '7' / '0_0.jpg').write_bytes(b'x' * 4096)
        (cls.orphan / '.unfinished').write_bytes(b'')
        records = [record(map_id, f'Правка {n}') for n, map_id in enumerate(cls.HOSTILE)]
        records.append(record('keep', 'Карта'))
        (cls.folder / 'library.json').write_text(json.dumps(records), encoding='utf-8')
        cls.addClassCleanup(shutil.rmtree, data_home, ignore_errors=True)
        cls.app = harness.App(data_home=data_home)
        cls.app.__enter__()

    def test_start_sweeps_orphans_and_deleting_nul_ids_removes_only_their_records(self):
        page = Page(self.app)
        page.wait_for_cards(4)
        self.app.wait_for(lambda: not self.orphan.exists(), what='the orphan folder to be swept')
        for remaining in (3, 2, 1):
            page.hover_and_click_delete(0)
            page.click('#confirm-ok')
            page.wait_for_cards(remaining)
        self.assertEqual([card['id'] for card in page.cards()], ['keep'])
        self.assertEqual([entry['id'] for entry in self.app.call('list_library')], ['keep'])
        for survivor in ('library.json', 'maps/keep/thumb.jpg', 'maps/keep/tiles/0/0_0.jpg'):
            self.assertTrue((self.folder / survivor).is_file(), survivor)


def start_held_conversion(app, page):
    """Drops a PDF whose conversion waits in its first stage until the test releases it (see
    HeldPdf). Returns the HeldPdf."""
    files = app.temp / 'files'
    files.mkdir()
    held = HeldPdf(make_map_pdf(files / 'Генплан.pdf', 1200, 900))
    app.drop_files([held.path])
    app.wait_for(lambda: page.queue_stage() == COMPARING, what='the conversion to start')
    return held


CLOSE_QUESTION = 'Идёт конвертация. Закрыть и прервать её?'


class CloseDuringConversionTest(AppTestCase):
    """Closing the window while a map is being made asks first, in the page's own dialog."""

    def question_windows(self):
        return self.app.x('xdotool', 'search', '--name', '^Plexora$', check=False).split()

    def main_window_open(self):
        return bool(self.app.x('xdotool', 'search', '--name', MAIN_WINDOW, check=False).split())

    def page_question(self, page):
        """The title of the page's question while it shows, else None."""
        return None if page.hidden('confirm-overlay') else page.text('confirm-title')

    def test_close_asks_in_the_page_while_converting_and_not_afterwards(self):
        page = Page(self.app)
        held = start_held_conversion(self.app, page)

        self.app.request_close()
        self.app.wait_for(lambda: self.page_question(page) == CLOSE_QUESTION, what='the page to ask')
        self.assertEqual(self.question_windows(), [], 'no system box beside the page\'s question')
        # The safe answer has the focus: Enter keeps converting.
        self.assertEqual(self.app.run_js('return document.activeElement.textContent;'), 'Продолжить конвертацию')
        # Closing loses the conversion, and looks so.
        self.assertIn('danger', self.app.run_js('return document.getElementById("confirm-cancel").className;'))
        self.app.screenshot('close-during-conversion')
        ActionChains(self.app.driver).send_keys(Keys.ESCAPE).perform()
        self.app.wait_for(lambda: page.hidden('confirm-overlay'), what='the question to close')
        self.assertTrue(self.main_window_open())

        # Asked again, the page asks again.
        self.app.request_close()
        self.app.wait_for(lambda: self.page_question(page) == CLOSE_QUESTION, what='the page to ask again')
        ActionChains(self.app.driver).send_keys(Keys.ENTER).perform()
        self.app.wait_for(lambda: page.hidden('confirm-overlay'), what='the question to close')
        self.assertTrue(self.main_window_open())

        held.release()
        page.wait_for_cards(1, timeout=90)
        page.wait_until_idle()

        self.app.request_close()
        self.app.wait_for(lambda: not self.main_window_open(), what='the window to close without asking')
        self.assertEqual(self.question_windows(), [])
        self.assertEqual(len(list((self.app.data_folder / 'maps').iterdir())), 1)


class SilentPageTest(AppTestCase):
    """A page that cannot answer (its script busy) does not keep the user from closing: the system's
    box asks instead, and the page, when it comes back, asks nothing more."""

    question_windows = CloseDuringConversionTest.question_windows
    main_window_open = CloseDuringConversionTest.main_window_open

    def test_the_system_box_asks_when_the_page_says_nothing(self):
        page = Page(self.app)
        held = start_held_conversion(self.app, page)
        # The page's script runs nothing else for 20 s, longer than the window waits for it. The
        # setting it saves first says that it has begun.
        settings = self.app.data_folder / 'settings.json'
        busy = threading.Thread(target=self.app.run_js, args=(
            'window.__SHELL__.call("set_settings", {library_sort: "name"});'
            'const end = Date.now() + 20000; while (Date.now() < end) {}',))
        busy.start()
        self.app.wait_for(settings.exists, what='the page to be busy')
        self.app.request_close()
        question = self.app.wait_for(self.question_windows, timeout=60, what='the system box')[0]
        self.app.screenshot_screen('close-asked-by-the-system')
        self.app.press_keys(question, 'Escape')  # "keep converting"
        self.app.wait_for(lambda: not self.question_windows(), what='the box to close')

        # Back, the page heard the question late: it is no longer the page's to ask.
        busy.join()
        self.app.settle()
        self.assertTrue(page.hidden('confirm-overlay'))
        self.assertTrue(self.main_window_open())
        held.release()
        page.wait_for_cards(1, timeout=90)


class CloseConfirmedTest(AppTestCase):
    """Confirmed, the close stops the conversion, and the half-written map folder is gone by the
    time the window is."""

    main_window_open = CloseDuringConversionTest.main_window_open
    page_question = CloseDuringConversionTest.page_question

    def test_the_half_written_folder_is_gone_with_the_window(self):
        page = Page(self.app)
        # A map that takes long to cut into tiles: close while the first ones are written.
        slow = make_slow_pdf(self.app.temp / 'Генплан.pdf', 50000, 50000)
        self.app.drop_files([slow])
        self.app.wait_for(lambda: (rows := page.queue_rows()) and rows[0]['pct'] not in ('', '0%'), timeout=60,
                          what='the first tiles')
        maps = self.app.data_folder / 'maps'
        self.assertEqual(len(list(maps.iterdir())), 1)

        self.app.request_close()
        self.app.wait_for(lambda: self.page_question(page) == CLOSE_QUESTION, what='the page to ask')
        # "Закрыть", clicked with the mouse: a WebDriver click or script would wait for an answer from
        # a page that goes with the window.
        x, y = self.app.run_js('const r = document.getElementById("confirm-cancel").getBoundingClientRect();'
                               'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];')
        self.app.x('xdotool', 'mousemove', '--window', self.app.window_id(), str(x), str(y), 'click', '1')
        # Hidden, the window has stopped the job and waits for it: the job stops at its next band
        # of tiles and removes its folder.
        self.app.wait_for(lambda: not self.app.x('xdotool', 'search', '--onlyvisible', '--name', MAIN_WINDOW,
                                                 check=False).split(), what='the window to hide')
        self.app.wait_for(lambda: not self.main_window_open(), what='the window to close')
        self.assertEqual(list(maps.iterdir()), [])
        self.assertFalse((self.app.data_folder / 'library.json').exists())


if __name__ == '__main__':
    harness.main()
