"""End-to-end harness: the real plexora binary with its real web view under a
private Xvfb, driven through WebKit's WebDriver.

    from harness import AppTestCase

    class LibraryTest(AppTestCase):
        def test_something(self):
            self.app.call('list_library')             # value, or raises Rejected(text)
            self.app.drop_files(['/tmp/карта.pdf'])   # a real XDND drop on the window
            self.app.screenshot('library')            # <build>/e2e-screenshots/library.png

Each test class gets one app (started in setUpClass) with a fresh temporary
XDG_DATA_HOME, so the data folder is `app.data_folder`. Use `App()` as a
context manager for a private app inside one test; `App(env={...})` adds to
the app's environment, `App(data_home=...)` reuses a data home, `App(args=[...])`
follows `--automation` with more arguments (files to open), `App(screen='1600x1000x24')`
gives the X server another screen size.

CTest provides the paths through the environment: PLEXORA_BINARY,
PLEXORA_XDND_DROP, PLEXORA_MAKE_ZONING_PDF (bench/make_zoning_pdf) and
PLEXORA_E2E_SCREENSHOTS.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

WINDOW_TITLE = 'Plexora — карты зонирования'
# With a map open the title names it: "<map name> — Plexora". Native boxes are titled "Plexora".
MAIN_WINDOW_TITLES = f'^({WINDOW_TITLE}|.+ — Plexora)$'
# The name the app gives its automation session; WebDriver must ask for it.
BROWSER_NAME = 'plexora'
START_TIMEOUT = 60
# Bounds only failures: a conversion on a loaded two-core machine can take
# minutes, and a wait returns as soon as its condition holds.
SCRIPT_TIMEOUT = 600
WAIT_TIMEOUT = 120


class Rejected(Exception):
    """A bridge call was rejected; `value` is what the page received."""

    def __init__(self, value):
        super().__init__(value)
        self.value = value


class DragRefused(Exception):
    """The window refused a drag (it answered the XDND position with no action)."""


def _free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def _wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f'timed out waiting for {what}')
        time.sleep(0.05)


class Xvfb:
    """A private X server; its display number is chosen by the server itself."""

    def __init__(self, size='1280x900x24'):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', size, '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError('Xvfb did not start')
        self.display = f':{number}'

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class App:
    """One running plexora window under automation."""

    def __init__(self, data_home=None, env=None, args=(), screen='1280x900x24'):
        self.binary = os.environ['PLEXORA_BINARY']
        self.screenshots = Path(os.environ.get('PLEXORA_E2E_SCREENSHOTS', 'e2e-screenshots'))
        self._own_temp = tempfile.mkdtemp(prefix='plexora-e2e-')
        self.temp = Path(self._own_temp)
        self.data_home = Path(data_home) if data_home else self.temp / 'data'
        self.data_home.mkdir(parents=True, exist_ok=True)
        self.opened_links_file = self.temp / 'opened-links.txt'
        self.extra_env = dict(env or {})
        self.extra_args = list(args)
        self.screen = screen
        self.xvfb = None
        self.driver_process = None
        self.driver = None
        self._window = None

    # ---- life ---------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._window = None
        self.xvfb = Xvfb(self.screen)
        runtime = self.temp / 'runtime'
        runtime.mkdir(mode=0o700, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            'DISPLAY': self.xvfb.display,
            'XDG_DATA_HOME': str(self.data_home),
            'XDG_CACHE_HOME': str(self.temp / 'cache'),
            'XDG_CONFIG_HOME': str(self.temp / 'config'),
            'XDG_RUNTIME_DIR': str(runtime),
            'NO_AT_BRIDGE': '1',
            'GSETTINGS_BACKEND': 'memory',
            'PLEXORA_AUTOMATION': '1',
            'PLEXORA_TEST_OPENED_LINKS': str(self.opened_links_file),
        })
        self.env.pop('WAYLAND_DISPLAY', None)
        self.env.update(self.extra_env)
        port = _free_port()
        self.driver_log = open(self.temp / 'webdriver.log', 'w')
        self.driver_process = subprocess.Popen(
            ['WebKitWebDriver', f'--port={port}', '--host=127.0.0.1'], env=self.env,
            stdout=self.driver_log, stderr=subprocess.STDOUT, start_new_session=True)
        _wait_until(lambda: self._port_open(port), 20, 'WebKitWebDriver')

        options = Options()
        options.binary_location = self.binary
        options.add_argument('--automation')
        for argument in self.extra_args:
            options.add_argument(argument)
        options.set_capability('browserName', BROWSER_NAME)
        self.driver = webdriver.Remote(command_executor=f'http://127.0.0.1:{port}', options=options)
        self.driver.set_script_timeout(SCRIPT_TIMEOUT)
        self.wait_for_page()

    def stop(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.driver_process:
            try:
                os.killpg(self.driver_process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.driver_process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver_process.pid, signal.SIGKILL)
            self.driver_process = None
            self.driver_log.close()
        if self.xvfb:
            self.xvfb.stop()
            self.xvfb = None
        shutil.rmtree(self._own_temp, ignore_errors=True)

    @staticmethod
    def _port_open(port):
        with socket.socket() as probe:
            return probe.connect_ex(('127.0.0.1', port)) == 0

    def wait_for_page(self, timeout=START_TIMEOUT):
        _wait_until(lambda: self.run_js(
            "return document.readyState === 'complete' && typeof window.__SHELL__ === 'object'"),
            timeout, 'the page and its bridge')

    # ---- the page -------------------------------------------------------------

    @property
    def data_folder(self):
        return self.data_home / 'ru.plexora.viewer'

    def run_js(self, script, *args):
        """Runs a function body in the page; `return` gives the value."""
        return self.driver.execute_script(script, *args)

    def run_async_js(self, script, *args):
        """Runs an async function body in the page and gives what it returns.
        A thrown value comes back as Rejected(value)."""
        outcome = self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            f'(async (...args) => {{ {script} }})(...Array.from(arguments).slice(0, -1))'
            '.then(value => done({ok: true, value}), error => done({ok: false,'
            ' error: error instanceof Error ? "Error: " + error.message : error}));',
            *args)
        if outcome['ok']:
            return outcome.get('value')
        raise Rejected(outcome.get('error'))

    def call(self, name, args=None):
        """__SHELL__.call(name, args): the success value, or Rejected(text)."""
        if args is None:
            return self.run_async_js('return await __SHELL__.call(args[0]);', name)
        return self.run_async_js('return await __SHELL__.call(args[0], args[1]);', name, args)

    def listen(self, event):
        """Starts collecting the payloads of an event; read them with events()."""
        self.run_async_js(
            'window.__e2eEvents = window.__e2eEvents || {};'
            'if (!window.__e2eEvents[args[0]]) {'
            '  window.__e2eEvents[args[0]] = [];'
            '  await __SHELL__.listen(args[0], e => window.__e2eEvents[args[0]].push(e.payload));'
            '}', event)

    def events(self, event):
        return self.run_js('return (window.__e2eEvents || {})[arguments[0]] || [];', event)

    def clear_events(self, event):
        self.run_js('const got = (window.__e2eEvents || {})[arguments[0]]; if (got) got.length = 0;', event)

    def wait_for_events(self, event, count, timeout=WAIT_TIMEOUT):
        return _wait_until(lambda: (lambda got: got if len(got) >= count else None)(self.events(event)),
                           timeout, f'{count} "{event}" events')

    def wait_for(self, predicate, timeout=WAIT_TIMEOUT, what='a condition'):
        return _wait_until(predicate, timeout, what)

    # ---- the desktop ----------------------------------------------------------

    def x(self, *command, check=True):
        """Runs an X client (xdotool, xprop, import…) against the app's display."""
        return subprocess.run(list(command), env=self.env, check=check, capture_output=True, text=True).stdout

    def window_id(self):
        # Found by its title once, then kept: the title changes as maps open and close, and a
        # search made just as it changes can miss the window.
        if self._window is None:
            found = self.x('xdotool', 'search', '--name', MAIN_WINDOW_TITLES, check=False).split()
            if not found:
                raise RuntimeError('the main window is not on the display')
            self._window = found[0]
        return self._window

    def drop_files(self, paths, leave=False, offer=None):
        """Drags the files onto the window from outside; with leave=True the
        drag leaves again without a drop; offer='text/plain' offers the data
        as that type instead of a file list. Raises DragRefused when the
        window refuses the drag."""
        command = [os.environ['PLEXORA_XDND_DROP']]
        if leave:
            command.append('--leave')
        if offer:
            command += ['--offer', offer]
        command += [self.window_id(), *[str(p) for p in paths]]
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode == 3:
            raise DragRefused(result.stderr.strip())
        if result.returncode != 0:
            raise RuntimeError(f'drop failed: {result.stderr.strip()}')

    def press_keys(self, window, *keys):
        """Types into a native window as a keyboard would. There is no window manager under Xvfb, so
        the window is focused directly and the keys go through XTEST (GTK ignores synthetic key
        events); a window just mapped may not take keys yet, and xdotool cannot ask, so GTK gets a
        moment before and after."""
        time.sleep(0.5)
        self.x('xdotool', 'windowfocus', '--sync', window)
        self.x('xdotool', 'key', *keys)
        time.sleep(0.3)

    def request_close(self):
        """Asks the main window to close, as a window manager's close button does."""
        subprocess.run([os.environ['PLEXORA_X_CLOSE_REQUEST'], self.window_id()], env=self.env, check=True,
                       timeout=30)

    def opened_links(self):
        """Addresses the app handed to the system's opener (recorded, not opened)."""
        if not self.opened_links_file.exists():
            return []
        return self.opened_links_file.read_text(encoding='utf-8').splitlines()

    def settle(self):
        """Waits until what the page changed has been painted."""
        self.run_async_js('await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));')

    def screenshot(self, name):
        """The main window as the X server shows it, once painted. WebDriver's own
        screenshot never answers while the view draws without compositing."""
        self.settle()
        self.screenshots.mkdir(parents=True, exist_ok=True)
        path = self.screenshots / f'{name}.png'
        self.x('import', '-window', self.window_id(), str(path))
        return path

    def window_title(self):
        return self.x('xdotool', 'getwindowname', self.window_id()).strip()

    def screenshot_screen(self, name):
        """The whole X screen, native dialogs included."""
        self.screenshots.mkdir(parents=True, exist_ok=True)
        path = self.screenshots / f'{name}.png'
        self.x('import', '-window', 'root', str(path))
        return path


class AppTestCase(unittest.TestCase):
    """One app per test class, started before its first test, on a screen of `screen`."""

    app: App
    screen = '1280x900x24'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = App(screen=cls.screen)
        cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        super().tearDownClass()


def main():
    """Runs the test module's tests; exits non-zero on any failure."""
    unittest.main(verbosity=2)


__all__ = ['App', 'AppTestCase', 'DragRefused', 'Rejected', 'Xvfb', 'main']
