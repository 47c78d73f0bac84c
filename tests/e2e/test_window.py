"""The window itself: start-up, size, message boxes and the open-file dialog."""

import os
import subprocess
import unittest

import harness
from harness import AppTestCase

OPEN_DIALOG = '''
  window.__e2eDialog = 'pending';
  __SHELL__.openFileDialog({multiple: false, filters: [{name: 'PDF-файлы', extensions: ['pdf']}]})
    .then(path => { window.__e2eDialog = {path}; }, error => { window.__e2eDialog = {error}; });
'''


class WindowTest(AppTestCase):
    def test_start_up_opens_the_window_and_creates_no_data_folder(self):
        self.assertFalse(self.app.data_folder.exists())
        window = self.app.window_id()
        geometry = self.app.x('xdotool', 'getwindowgeometry', window)
        self.assertIn('Geometry: 1100x760', geometry)
        hints = self.app.x('xprop', '-id', window, 'WM_NORMAL_HINTS')
        self.assertRegex(hints, r'program specified minimum size: 800 by 560')
        self.assertEqual(self.app.run_js('return location.href'), 'app://localhost/index.html')

    def test_keyboard_shortcuts_do_not_zoom_the_page(self):
        before = self.app.run_js('return [devicePixelRatio, innerWidth]')
        self.keys(self.app.window_id(), 'ctrl+plus', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+minus',
                  'ctrl+minus', 'ctrl+0')
        self.keys(self.app.window_id(), 'ctrl+plus', 'ctrl+plus')
        self.assertEqual(self.app.run_js('return [devicePixelRatio, innerWidth]'), before)

    def test_the_viewer_library_is_built_in(self):
        self.assertEqual(self.app.run_js('return typeof OpenSeadragon'), 'function')
        loaded = self.app.run_async_js(
            'const image = new Image(); image.src = "openseadragon/images/home_rest.png";'
            'return await new Promise(done => { image.onload = () => done(image.naturalWidth > 0);'
            ' image.onerror = () => done(false); });')
        self.assertTrue(loaded)

    def test_alert_is_a_native_message_box_that_does_not_block_the_page(self):
        self.assertEqual(self.app.run_js("alert('Не удалось обработать PDF:\\nфайл повреждён'); return 'after';"),
                         'after')
        box = self.app.wait_for(lambda: self.app.x('xdotool', 'search', '--name', '^Plexora$', check=False).split(),
                                what='the message box')
        self.app.screenshot_screen('alert')
        self.keys(box[0], 'Return')
        self.app.wait_for(lambda: not self.app.x('xdotool', 'search', '--name', '^Plexora$', check=False).split(),
                          what='the message box to close')

    def keys(self, window, *keys):
        self.app.press_keys(window, *keys)

    def open_dialog(self):
        self.app.run_js(OPEN_DIALOG)
        return self.app.wait_for(lambda: self.app.x('xdotool', 'search', '--name', '^Открыть$', check=False).split(),
                                 what='the open-file dialog')[0]

    def dialog_outcome(self):
        return self.app.wait_for(lambda: (lambda got: got if got != 'pending' else None)(
            self.app.run_js('return window.__e2eDialog')), what='the dialog outcome')

    def test_open_file_dialog_gives_the_chosen_path_or_null(self):
        folder = self.app.temp / 'Входящие карты'
        folder.mkdir()
        chosen = folder / 'Карта зон.PDF'
        chosen.write_bytes(b'%PDF-1.4\n')

        dialog = self.open_dialog()
        self.app.screenshot_screen('open-file-dialog')
        self.keys(dialog, 'ctrl+l')
        self.app.x('xdotool', 'type', '--delay', '80', str(chosen))
        self.app.screenshot_screen('open-file-dialog-typed')
        self.keys(dialog, 'Return')  # once the dialog has checked the typed path
        self.assertEqual(self.dialog_outcome(), {'path': str(chosen)})

        dialog = self.open_dialog()
        self.keys(dialog, 'Escape')
        self.assertEqual(self.dialog_outcome(), {'path': None})


class StartFailureTest(unittest.TestCase):
    def test_without_a_display_the_app_ends_with_a_fatal_message(self):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        result = subprocess.run([os.environ['PLEXORA_BINARY']], env=env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('error while running the application', result.stderr)


if __name__ == '__main__':
    harness.main()
