"""Files opened from outside the window: given to the first start on its command line, and
handed over by a second start while the window runs."""

import subprocess
import tempfile
from pathlib import Path

import harness
from page_support import Page, make_map_pdf

# Bounds only a failure: a second start normally ends at once.
SECOND_START_TIMEOUT = 60
CONVERSION_TIMEOUT = 180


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
        env = {key: value for key, value in self.app.env.items() if key != 'PLEXORA_AUTOMATION'}
        second = subprocess.run([self.app.binary, self.second.name], cwd=self.files, env=env,
                                capture_output=True, text=True, timeout=SECOND_START_TIMEOUT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, '')
        self.page.wait_for_cards(2, timeout=CONVERSION_TIMEOUT)
        self.page.wait_until_idle(CONVERSION_TIMEOUT)
        self.assertEqual(self.card_names(), ['Генплан второй', 'Генплан первый'])
        self.app.screenshot('open-files-second-start')


if __name__ == '__main__':
    harness.main()
