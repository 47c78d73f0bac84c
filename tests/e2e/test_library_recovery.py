"""Maps whose records were lost from library.json come back at the window's start."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import harness
from harness import AppTestCase
from page_support import Page, make_map_pdf

NOTE_JS = ('return [...document.querySelectorAll("#lib-grid .card-wrap")].map(wrap =>'
           ' [wrap.querySelector(".card").dataset.id, wrap.querySelector(".recovered")?.textContent ?? null]);')


class DamagedCatalogueTest(AppTestCase):
    """Two maps converted by the command line, then library.json cut short by a crash."""

    @classmethod
    def setUpClass(cls):
        cls.data_home = Path(tempfile.mkdtemp(prefix='plexora-e2e-recovery-'))
        cls.addClassCleanup(shutil.rmtree, cls.data_home, ignore_errors=True)
        files = cls.data_home / 'files'
        files.mkdir()
        env = dict(os.environ, XDG_DATA_HOME=str(cls.data_home))
        cls.records = []
        for name, size in (('Генплан', (900, 600)), ('Зоны', (700, 500))):
            pdf = make_map_pdf(files / f'{name}.pdf', *size)
            done = subprocess.run([os.environ['PLEXORA_BINARY'], 'convert', str(pdf)], env=env, check=True,
                                  capture_output=True, text=True, timeout=300)
            cls.records.append(json.loads(done.stdout))
        catalogue = cls.data_home / 'ru.plexora.viewer' / 'library.json'
        cls.damaged = catalogue.read_bytes()[:-1]
        catalogue.write_bytes(cls.damaged)
        cls.app = harness.App(data_home=cls.data_home)
        cls.app.__enter__()

    def test_the_maps_come_back_with_their_names_and_the_user_is_told_once(self):
        page = Page(self.app)
        cards = page.wait_for_cards(2)
        self.assertEqual(sorted(card['name'] for card in cards), ['Генплан', 'Зоны'])
        self.app.wait_for(lambda: not page.hidden('message-overlay'), what='the recovery message')
        self.assertEqual(page.text('message-title'), 'Библиотека восстановлена')
        text = page.text('message-text')
        self.assertTrue(text.startswith('Восстановлено 2 карты, записи о которых пропали из каталога.'), text)
        kept = sorted(self.app.data_folder.glob('library.json.unreadable-*'))
        self.assertEqual(len(kept), 1)
        self.assertIn(f'«{kept[0]}»', text)
        self.assertEqual(kept[0].read_bytes(), self.damaged)
        self.app.screenshot('library-recovered-message')
        page.close_message_boxes()
        self.assertEqual(dict(self.app.run_js(NOTE_JS)),
                         {record['id']: 'Восстановлена' for record in self.records})
        self.app.screenshot('library-recovered-cards')

        # Named by the user, a map is no longer marked; the message is not shown again.
        renamed = self.records[0]['id']
        self.app.call('rename_map', {'id': renamed, 'name': 'Генплан 2026'})
        page.reload()
        page.wait_for_cards(2)
        self.app.wait_for(lambda: dict(self.app.run_js(NOTE_JS)).get(renamed, '') is None, what='the note to go')
        self.assertEqual(dict(self.app.run_js(NOTE_JS))[self.records[1]['id']], 'Восстановлена')
        page.settle(1.0)
        self.assertTrue(page.hidden('message-overlay'))
        self.assertIsNone(self.app.call('take_recovery_report'))


if __name__ == '__main__':
    harness.main()
