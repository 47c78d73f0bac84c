"""The update channel through the real window: a copy of plexora built for a
local update server (update_e2e.sh) checks, downloads, verifies and "installs"
a signed package; the test copy records the install instead of doing it.

Environment (set by update_e2e.sh): PLEXORA_BINARY, UPDATE_E2E_WORK (key,
CA, port), PYTHONPATH with the e2e harness.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from harness import App, AppTestCase, Rejected

WORK = Path(os.environ['UPDATE_E2E_WORK'])
SERVER = Path(__file__).with_name('update_server.py')
PORT = int((WORK / 'port').read_text())
RECORD = WORK / 'install-record.json'


def sign(key_folder, data):
    """The manifest's form of a minisign signature of data."""
    with tempfile.TemporaryDirectory() as folder:
        message = Path(folder) / 'package'
        message.write_bytes(data)
        subprocess.run(['minisign', '-S', '-s', str(key_folder / 'key.sec'), '-m', str(message),
                        '-t', 'release package'], check=True, capture_output=True)
        return base64.b64encode((Path(folder) / 'package.minisig').read_bytes()).decode()


class UpdateTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        cls.www = WORK / 'server' / 'www'
        shutil.rmtree(cls.www, ignore_errors=True)
        (cls.www / 'updates').mkdir(parents=True)
        (WORK / 'server' / 'requests.log').unlink(missing_ok=True)
        cls.server = subprocess.Popen(['python3', str(SERVER), str(WORK / 'server'), '--port', str(PORT)],
                                      stdout=subprocess.PIPE, text=True)
        cls.server.stdout.readline()  # the port: the server listens
        cls.folder = Path(tempfile.mkdtemp(prefix='plexora-update-e2e-'))
        cls.appimage = cls.folder / 'Plexora.AppImage'
        cls.appimage.write_bytes(b'old program')
        os.environ['APPIMAGE'] = str(cls.appimage)  # the app's environment is a copy of ours
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.terminate()
        cls.server.wait(10)
        cls.server.stdout.close()
        os.environ.pop('APPIMAGE', None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        RECORD.unlink(missing_ok=True)
        (self.www / 'updates' / 'latest.json.status').unlink(missing_ok=True)

    def serve(self, package, signature, version='v0.1.4', notes='Карты открываются быстрее'):
        (self.www / 'pkg').mkdir(exist_ok=True)
        (self.www / 'pkg' / 'Plexora.AppImage').write_bytes(package)
        manifest = {
            'version': version,
            'notes': notes,
            'pub_date': '2026-12-01T10:00:00Z',
            'platforms': {'linux-x86_64-appimage': {
                'url': f'https://127.0.0.1:{PORT}/pkg/Plexora.AppImage', 'signature': signature}},
        }
        (self.www / 'updates' / 'latest.json').write_text(json.dumps(manifest, ensure_ascii=False), encoding='utf-8')
        return manifest

    def download(self):
        return self.app.run_async_js(
            'const update = await __SHELL__.checkForUpdate();'
            'if (update === null) return null;'
            'const events = [];'
            'const result = await update.downloadAndInstall(e => events.push(e));'
            'const {downloadAndInstall, ...members} = update;'
            'return {members, keys: Object.keys(update), events, result};')

    def test_signed_package_is_downloaded_verified_and_handed_to_the_installer(self):
        package = b'\x7fELF' + bytes(range(256)) * 800
        manifest = self.serve(package, sign(WORK, package))
        outcome = self.download()

        self.assertEqual(outcome['keys'], ['available', 'currentVersion', 'version', 'date', 'body', 'rawJson',
                                           'downloadAndInstall'])
        self.assertEqual(outcome['members'], {
            'available': True, 'currentVersion': '0.1.3', 'version': '0.1.4',
            'date': '2026-12-01T10:00:00Z', 'body': 'Карты открываются быстрее', 'rawJson': manifest})
        events = outcome['events']
        self.assertEqual(events[0], {'event': 'Started', 'data': {'contentLength': len(package)}})
        self.assertEqual(events[-1], {'event': 'Finished'})
        self.assertEqual(sum(e['data']['chunkLength'] for e in events[1:-1]), len(package))
        self.assertGreater(len(events), 3)
        self.assertIsNone(outcome['result'])

        record = json.loads(RECORD.read_text())
        self.assertEqual(record['kind'], 'appimage')
        self.assertEqual(record['program'], str(self.appimage))
        self.assertEqual(Path(record['package']).read_bytes(), package)
        Path(record['package']).unlink()
        self.assertEqual(self.appimage.read_bytes(), b'old program')

    def test_no_update_resolves_null(self):
        self.serve(b'\x7fELF', 'unused', version='0.1.3')
        self.assertIsNone(self.download())
        (self.www / 'updates' / 'latest.json.status').write_text('204')
        self.assertIsNone(self.download())

    def test_package_signed_by_another_key_is_refused_and_nothing_is_written(self):
        with tempfile.TemporaryDirectory() as other:
            other = Path(other)
            subprocess.run(['minisign', '-G', '-W', '-p', str(other / 'key.pub'), '-s', str(other / 'key.sec')],
                           check=True, capture_output=True)
            package = b'\x7fELF forged'
            self.serve(package, sign(other, package))
        with self.assertRaises(Rejected) as caught:
            self.download()
        self.assertEqual(caught.exception.value,
                         'The signature was created with a different key than the one provided')
        self.assertFalse(RECORD.exists())
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ['Plexora.AppImage'])


class PageUpdateFlowTest(unittest.TestCase):
    """The page offers the update at start; agreeing installs and relaunches."""

    def setUp(self):
        self.www = WORK / 'server' / 'www'
        shutil.rmtree(self.www, ignore_errors=True)
        (self.www / 'updates').mkdir(parents=True)
        (self.www / 'pkg').mkdir()
        RECORD.unlink(missing_ok=True)
        self.folder = Path(tempfile.mkdtemp(prefix='plexora-update-e2e-'))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.server = subprocess.Popen(['python3', str(SERVER), str(WORK / 'server'), '--port', str(PORT)],
                                       stdout=subprocess.PIPE, text=True)
        self.server.stdout.readline()
        self.addCleanup(self.stop_server)

    def stop_server(self):
        self.server.terminate()
        self.server.wait(10)
        self.server.stdout.close()

    def test_offer_download_install_and_relaunch(self):
        package = b'\x7fELF' + bytes(range(256)) * 400
        (self.www / 'pkg' / 'Plexora.AppImage').write_bytes(package)
        (self.www / 'updates' / 'latest.json').write_text(json.dumps({
            'version': 'v0.1.4', 'notes': 'Карты открываются быстрее.',
            'platforms': {'linux-x86_64': {'url': f'https://127.0.0.1:{PORT}/pkg/Plexora.AppImage',
                                           'signature': sign(WORK, package)}},
        }, ensure_ascii=False), encoding='utf-8')
        # The running "AppImage": started again by relaunch, it leaves a mark, and a copy of the
        # window's place as the new process finds it.
        relaunched = self.folder / 'relaunched'
        found_place = self.folder / 'window.json'
        appimage = self.folder / 'Plexora.AppImage'
        appimage.write_text(f'#!/bin/sh\ncp "$XDG_DATA_HOME/ru.plexora.viewer/window.json" "{found_place}"\n'
                            f'echo "$@" > "{relaunched}"\n')
        appimage.chmod(0o755)
        os.environ['APPIMAGE'] = str(appimage)
        self.addCleanup(os.environ.pop, 'APPIMAGE', None)

        with App() as app:
            if not app.run_js("return !!document.getElementById('confirm-overlay')"):
                self.skipTest('the page has no update offer yet')
            app.wait_for(lambda: app.run_js(
                "return !document.getElementById('confirm-overlay').classList.contains('hidden')"),
                what='the update offer')
            dialog = app.run_js(
                "const $ = id => document.getElementById(id);"
                "return [$('confirm-title').textContent, $('confirm-text').textContent,"
                " $('confirm-ok').textContent, $('confirm-ok').className];")
            # Painted, not only in the document.
            app.run_async_js('await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));')
            shot = app.screenshot('update-offer')
            self.assertEqual(dialog, [
                'Доступна версия Plexora 0.1.4',
                'Карты открываются быстрее. Обновить сейчас? Приложение перезапустится после установки.',
                'Обновить', 'btn primary'])
            self.assertGreater(shot.stat().st_size, 0)

            app.driver.set_window_rect(x=60, y=30, width=1000, height=700)
            app.wait_for(lambda: app.driver.get_window_rect() == {'x': 60, 'y': 30, 'width': 1000, 'height': 700},
                         what='the window to move')
            # Later than this call's answer: the app may be gone right after the click.
            app.run_js("setTimeout(() => document.getElementById('confirm-ok').click(), 200);")
            app.wait_for(relaunched.exists, timeout=30, what='the relaunch')
        # The new window opens where the old one was.
        self.assertEqual(json.loads(found_place.read_text()),
                         {'width': 1000, 'height': 700, 'x': 60, 'y': 30, 'maximised': False})

        record = json.loads(RECORD.read_text())
        self.assertEqual(record['kind'], 'appimage')
        self.assertEqual(Path(record['package']).read_bytes(), package)


if __name__ == '__main__':
    harness.main()
