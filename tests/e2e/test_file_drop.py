"""Files dragged onto the window from outside, over real XDND."""

import time

import harness
from harness import AppTestCase

ENTER, LEAVE, DROP = 'shell://drag-enter', 'shell://drag-leave', 'shell://drag-drop'


class FileDropTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = cls.app.temp / 'Карты зонирования' / 'ПЗЗ 2024'
        folder.mkdir(parents=True)
        # Every dropped file is reported, PDF or not, in the order given.
        cls.files = [folder / 'Карта зон — Москва.pdf', folder / 'схема #2 (копия).PDF', folder / 'заметки.txt']
        for file in cls.files:
            file.write_bytes(b'%PDF-1.4\n')
        for event in (ENTER, LEAVE, DROP):
            cls.app.listen(event)

    def setUp(self):
        for event in (ENTER, LEAVE, DROP):
            self.app.clear_events(event)

    def expected_paths(self):
        return {'paths': [str(file) for file in self.files]}

    def test_a_drop_sends_enter_then_drop_with_absolute_paths(self):
        self.app.drop_files(self.files)
        self.assertEqual(self.app.wait_for_events(DROP, 1), [self.expected_paths()])
        self.assertEqual(self.app.events(ENTER), [self.expected_paths()])
        # GTK leaves right before every drop; that leave is not the page's.
        time.sleep(0.5)
        self.assertEqual(self.app.events(LEAVE), [])
        # WebKit never saw the drag: it would have opened the file.
        self.assertEqual(self.app.run_js('return location.href'), 'app://localhost/index.html')
        self.app.screenshot('file-drop')

    def test_a_drag_that_leaves_sends_enter_then_leave(self):
        self.app.drop_files(self.files, leave=True)
        self.assertEqual(self.app.wait_for_events(LEAVE, 1), [None])
        self.assertEqual(self.app.events(ENTER), [self.expected_paths()])
        self.assertEqual(self.app.events(DROP), [])

    def test_a_drag_that_carries_no_files_is_refused_and_sends_nothing(self):
        with self.assertRaises(harness.DragRefused):
            self.app.drop_files(self.files, offer='text/plain')
        time.sleep(0.5)
        self.assertEqual([self.app.events(e) for e in (ENTER, LEAVE, DROP)], [[], [], []])
        self.assertEqual(self.app.run_js('return location.href'), 'app://localhost/index.html')


if __name__ == '__main__':
    harness.main()
