"""The window opens where it was closed, at the size it had, in the real window: window.json in the
data folder, checked against the screen before it is used."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

import harness

MAIN_WINDOW = '^Plexora — карты зонирования$'


def close_and_wait(app):
    app.request_close()
    harness._wait_until(lambda: not app.x('xdotool', 'search', '--name', MAIN_WINDOW, check=False).split(),
                        harness.WAIT_TIMEOUT, 'the window to close')


def window_rect(app):
    rect = app.driver.get_window_rect()
    return rect['x'], rect['y'], rect['width'], rect['height']


class WindowPlaceTest(unittest.TestCase):
    def setUp(self):
        self.data_home = Path(tempfile.mkdtemp(prefix='plexora-e2e-place-'))
        self.addCleanup(shutil.rmtree, self.data_home, ignore_errors=True)
        self.state = self.data_home / 'ru.plexora.viewer' / 'window.json'

    def test_size_and_place_come_back_after_a_restart(self):
        with harness.App(data_home=self.data_home) as app:
            app.driver.set_window_rect(x=70, y=40, width=1000, height=700)
            app.wait_for(lambda: window_rect(app) == (70, 40, 1000, 700), what='the window to move')
            close_and_wait(app)
        self.assertEqual(json.loads(self.state.read_text()),
                         {'width': 1000, 'height': 700, 'x': 70, 'y': 40, 'maximised': False})
        # Kept in a file of its own: the remembered choices keep their one key.
        self.assertFalse((self.state.parent / 'settings.json').exists())

        with harness.App(data_home=self.data_home) as app:
            self.assertEqual(window_rect(app), (70, 40, 1000, 700))
            app.screenshot('window-placed-again')

    def test_a_place_off_the_screen_and_a_size_beyond_it_are_not_taken(self):
        self.state.parent.mkdir(parents=True)
        self.state.write_text(json.dumps({'width': 9000, 'height': 9000, 'x': 5000, 'y': 4000, 'maximised': False}))
        with harness.App(data_home=self.data_home) as app:
            x, y, width, height = window_rect(app)
            # The Xvfb screen of the harness: 1280 × 900.
            self.assertLessEqual((width, height), (1280, 900))
            self.assertGreaterEqual(width, 800)
            self.assertTrue(0 <= x < 1280 and 0 <= y < 900, (x, y))

    def test_a_damaged_file_gives_the_built_in_size(self):
        self.state.parent.mkdir(parents=True)
        self.state.write_text('{"width": "wide"')
        with harness.App(data_home=self.data_home) as app:
            self.assertEqual(window_rect(app)[2:], (1100, 760))


if __name__ == '__main__':
    harness.main()
