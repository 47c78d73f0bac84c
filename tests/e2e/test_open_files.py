"""Files opened from outside the window: given to the first start on its command line, and
handed over by a second start while the window runs."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import harness
from page_support import Page, make_map_pdf

# Bounds only a failure: a second start normally ends at once.
SECOND_START_TIMEOUT = 60
CONVERSION_TIMEOUT = 180


def instance_address(data_folder):
    """The abstract socket name on which the window of this user and data folder listens: the
    FNV-1a of the folder's path, whose bytes the app takes as signed chars."""
    key = 14695981039346656037
    for byte in os.path.normpath(str(data_folder)).encode():
        key ^= (byte - 256 if byte >= 128 else byte) & 0xFFFFFFFFFFFFFFFF
        key = (key * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f'\0ru.plexora.viewer/{os.geteuid()}/{key:016x}'


def second_start_env(app_env):
    """A start from a terminal or a file manager: no automation."""
    return {key: value for key, value in app_env.items() if key != 'PLEXORA_AUTOMATION'}


class OpenFilesTest(harness.AppTestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = Path(tempfile.mkdtemp(prefix='plexora-open-files-'))
        cls.first = make_map_pdf(cls.files / 'Генплан первый.pdf', 700, 500, seed=3)
        cls.second = make_map_pdf(cls.files / 'Генплан второй.pdf', 500, 700, seed=4)
        cls.app = harness.App(args=[str(cls.first)])
        cls.app.__enter__()
        cls.page = Page(cls.app)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for file in cls.files.iterdir():
            file.unlink()
        cls.files.rmdir()

    def card_names(self):
        return sorted(card['name'] for card in self.page.cards())

    def test_1_a_file_given_at_start_becomes_a_card(self):
        self.page.wait_for_cards(1, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        self.assertEqual(self.card_names(), ['Генплан первый'])
        # Handed over once: a page loaded again does not convert it a second time.
        self.assertEqual(self.app.call('take_opened_files'), {'paths': []})
        self.app.screenshot('open-files-argument')

    def test_2_a_second_start_hands_its_file_to_the_window_and_ends(self):
        self.page.wait_for_cards(1, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        # A relative name, as typed in a terminal: the second start makes it absolute
        # against its own working folder, which the window does not share.
        second = subprocess.run([self.app.binary, self.second.name], cwd=self.files, env=second_start_env(self.app.env),
                                capture_output=True, text=True, timeout=SECOND_START_TIMEOUT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, '')
        self.page.wait_for_cards(2, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        self.assertEqual(self.card_names(), ['Генплан второй', 'Генплан первый'])
        self.app.screenshot('open-files-second-start')

    def test_3_peers_that_trickle_or_sit_idle_on_the_socket_do_not_hold_up_a_second_start(self):
        self.page.wait_for_cards(2, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        third = make_map_pdf(self.files / 'Генплан третий.pdf', 600, 400, seed=5)
        address = instance_address(self.app.data_folder)
        peers = []
        stop = threading.Event()

        def trickle(peer):
            # A byte every second: each quick, the whole never done.
            while not stop.wait(1):
                try:
                    peer.send(b'p')
                except OSError:
                    return

        def connect():
            # Blocking, as a plain client connects: it waits while the window's queue of
            # connections is full, but not for ever.
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack('ll', 5, 0))
            try:
                peer.connect(address)
            except OSError:
                peer.close()
                return None
            peers.append(peer)
            return peer

        first = connect()
        self.assertIsNotNone(first)
        trickler = threading.Thread(target=trickle, args=(first,))
        trickler.start()
        try:
            while len(peers) < 300 and connect():
                pass
            second = subprocess.run([self.app.binary, str(third)], env=second_start_env(self.app.env),
                                    capture_output=True, text=True, timeout=SECOND_START_TIMEOUT)
        finally:
            stop.set()
            for peer in peers:
                peer.close()
        trickler.join()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, '')
        self.page.wait_for_cards(3, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        self.assertEqual(self.card_names(), ['Генплан второй', 'Генплан первый', 'Генплан третий'])


class UnansweredHandOverTest(unittest.TestCase):
    """The data folder's claim is held by a process that takes no files (a window that hangs): a
    start tells the user so and opens no second window on the same maps."""

    def setUp(self):
        self.temp = Path(tempfile.mkdtemp(prefix='plexora-e2e-held-'))
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.xvfb = harness.Xvfb()
        self.addCleanup(self.xvfb.stop)
        runtime = self.temp / 'runtime'
        runtime.mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.pop('WAYLAND_DISPLAY', None)
        self.env.pop('PLEXORA_AUTOMATION', None)
        self.env.update({'DISPLAY': self.xvfb.display, 'XDG_DATA_HOME': str(self.temp / 'data'),
                         'XDG_CONFIG_HOME': str(self.temp / 'config'), 'XDG_CACHE_HOME': str(self.temp / 'cache'),
                         'XDG_RUNTIME_DIR': str(runtime), 'NO_AT_BRIDGE': '1', 'GSETTINGS_BACKEND': 'memory'})

    def x(self, *command):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True).stdout

    def windows_named(self, title):
        return self.x('xdotool', 'search', '--name', f'^{title}$').split()

    def test_a_start_that_cannot_hand_over_says_so_and_opens_no_window(self):
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(instance_address(self.temp / 'data' / 'ru.plexora.viewer'))
        holder.listen(8)  # and never accepts

        start = subprocess.Popen([os.environ['PLEXORA_BINARY'], str(self.temp / 'Генплан.pdf')], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(start.kill)
        box = harness._wait_until(lambda: self.windows_named('Plexora'), SECOND_START_TIMEOUT, 'the message box')[0]
        self.assertEqual(self.windows_named(harness.WINDOW_TITLE), [])
        screenshots = Path(os.environ.get('PLEXORA_E2E_SCREENSHOTS', 'e2e-screenshots'))
        screenshots.mkdir(parents=True, exist_ok=True)
        self.x('import', '-window', 'root', str(screenshots / 'open-files-unanswered-hand-over.png'))
        time.sleep(0.5)  # a window just mapped may not take keys yet
        self.x('xdotool', 'windowfocus', '--sync', box)
        self.x('xdotool', 'key', 'Return')
        _, stderr = start.communicate(timeout=SECOND_START_TIMEOUT)
        self.assertEqual(start.returncode, 1)
        self.assertIn('plexora: Plexora уже открыта, но не приняла файлы. Причина: ', stderr)
        self.assertIn('Второе окно с той же библиотекой карт не открывается', stderr)
        self.assertFalse((self.temp / 'data' / 'ru.plexora.viewer').exists())


if __name__ == '__main__':
    harness.main()
