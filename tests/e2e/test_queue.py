"""The conversion queue in the real window: several files at once, cancel per file, the panel
above the viewer, and a PDF that is already in the library."""

import json
import shutil

import harness
from page_support import COMPARING, FilesPageTestCase, HeldPdf, make_map_pdf, make_sheets_pdf

TILING = 'Нарезка тайлов…'
QUEUED = 'В очереди'


class QueueTest(FilesPageTestCase):
    def tearDown(self):
        self.page.close_message_boxes()
        if not self.page.hidden('viewer-overlay'):
            self.page.click('#viewer-home')
        self.page.wait_until_idle(timeout=90)

    def map_folders(self):
        maps = self.app.data_folder / 'maps'
        return sorted(entry.name for entry in maps.iterdir()) if maps.exists() else []

    def cancel(self, name):
        self.page.click(f'#queue-list .queue-row:nth-child({self.row_index(name) + 1}) .queue-cancel')

    def row_index(self, name):
        return [row['name'] for row in self.page.queue_rows()].index(name)

    def test_a_drop_of_three_with_one_cancelled_gives_two_cards_and_no_leftover_folder(self):
        # The first job is held until the test releases it; the others queue behind it.
        first = HeldPdf(make_map_pdf(self.files / 'Первая.pdf', 1200, 800, seed=3))
        second = make_map_pdf(self.files / 'Вторая.pdf', 900, 600)
        third = make_map_pdf(self.files / 'Третья.pdf', 900, 600, seed=2)
        cards_before = [card['name'] for card in self.page.cards()]
        self.app.drop_files([first.path, second, third])
        self.app.wait_for(lambda: [(row['name'], row['state']) for row in self.page.queue_rows()] ==
                          [('Первая', COMPARING), ('Вторая', QUEUED), ('Третья', QUEUED)], what='three rows')
        self.assertEqual([(job['name'], job['state']) for job in self.app.call('list_conversions')],
                         [('Первая', 'running'), ('Вторая', 'queued'), ('Третья', 'queued')])
        self.app.screenshot('queue-three-files')

        self.cancel('Вторая')
        self.app.wait_for(lambda: [row['name'] for row in self.page.queue_rows()] == ['Первая', 'Третья'],
                          what='the cancelled row to go')
        first.release()
        cards = self.page.wait_for_cards(len(cards_before) + 2, timeout=90)
        self.page.wait_until_idle()
        self.assertEqual([card['name'] for card in cards], ['Третья', 'Первая'] + cards_before)
        self.assertEqual(self.map_folders(), sorted(card['id'] for card in self.page.cards()))
        self.assertEqual(self.page.alerts(), [])

    def test_cancelling_the_running_conversion_removes_its_folder_and_adds_no_card(self):
        big = make_map_pdf(self.files / 'Большая.pdf', 12000, 9000, seed=4)
        cards_before = self.page.cards()
        folders_before = self.map_folders()
        alerts_before = len(self.page.alerts())
        self.app.drop_files([big])
        self.app.wait_for(lambda: self.page.queue_stage() == TILING, timeout=60, what='the tiles stage')
        self.cancel('Большая')
        self.page.wait_until_idle(timeout=30)
        self.assertEqual(self.page.cards(), cards_before)
        self.assertEqual(self.map_folders(), folders_before)
        self.assertEqual(self.app.call('list_conversions'), [])
        self.assertEqual(self.page.alerts()[alerts_before:], [])

    def test_the_panel_stays_usable_above_an_open_viewer(self):
        record = self.app.call('convert_pdf', {'path': str(make_map_pdf(self.files / 'Открытая.pdf', 1600, 1200,
                                                                         seed=5))})
        self.page.reload()
        ids = [card['id'] for card in self.page.wait_for_cards(len(self.app.call('list_library')))]
        self.app.driver.find_elements('css selector', '#lib-grid .card')[ids.index(record['id'])].click()
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')

        # Two held jobs: the panel still shows once the first is cancelled.
        held = [HeldPdf(make_map_pdf(self.files / f'{name}.pdf', 900, 600, seed=6)) for name in ('Поверх', 'Следом')]
        self.app.drop_files([pdf.path for pdf in held])
        self.app.wait_for(lambda: [(row['name'], row['state']) for row in self.page.queue_rows()] ==
                          [('Поверх', COMPARING), ('Следом', QUEUED)], what='the panel')
        panel_on_top = ('const box = document.getElementById("queue-panel").getBoundingClientRect();'
                        'return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)'
                        '  .closest("#queue-panel") !== null;')
        self.assertTrue(self.app.run_js(panel_on_top))
        self.assertFalse(self.app.run_js('return document.getElementById("queue-panel").inert;'))
        self.assertFalse(self.page.hidden('viewer-overlay'))
        self.app.settle()
        self.app.screenshot('queue-panel-above-viewer')

        cards_before = self.page.cards()
        # Tab reaches the panel's button after the viewer's own controls, and Enter presses it.
        window = self.app.window_id()
        on_cancel = 'return document.activeElement?.classList.contains("queue-cancel") ?? false;'
        for _ in range(8):
            if self.app.run_js(on_cancel):
                break
            self.app.press_keys(window, 'Tab')
        self.assertTrue(self.app.run_js(on_cancel))
        self.app.press_keys(window, 'Return')
        self.app.wait_for(lambda: [(row['name'], row['state']) for row in self.page.queue_rows()] ==
                          [('Следом', COMPARING)], what='the first job to be cancelled')
        # The viewer still owns the keys: Escape closes it while the panel shows.
        self.app.press_keys(window, 'Escape')
        self.app.wait_for(lambda: self.page.hidden('viewer-overlay'), what='the viewer to close')
        self.assertFalse(self.page.hidden('queue-panel'))
        self.cancel('Следом')
        self.page.wait_until_idle(timeout=60)
        self.assertEqual(self.page.cards(), cards_before)
        self.assertEqual(self.page.alerts(), [])

    def test_a_duplicate_asks_and_opens_the_map_or_imports_it_again(self):
        original = make_map_pdf(self.files / 'Дубль_1.pdf', 900, 600, seed=7)
        copy = self.files / 'Дубль_1 копия.pdf'
        shutil.copyfile(original, copy)
        count = len(self.page.cards())
        self.app.drop_files([original])
        self.page.wait_for_cards(count + 1, timeout=60)
        self.page.wait_until_idle()

        self.app.drop_files([copy])
        self.app.wait_for(lambda: not self.page.hidden('confirm-overlay'), timeout=60, what='the question')
        self.assertEqual(self.page.text('confirm-title'), 'Эта карта уже есть')
        self.assertIn('«Дубль_1 копия.pdf»', self.page.text('confirm-text'))
        # The map by the name its card shows, the file by its own.
        self.assertIn('«Дубль 1»', self.page.text('confirm-text'))
        self.assertEqual((self.page.text('confirm-ok'), self.page.text('confirm-cancel')),
                         ('Открыть карту', 'Импортировать снова'))
        self.app.screenshot('queue-duplicate-question')
        self.page.click('#confirm-ok')
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.assertEqual(self.page.text('viewer-name'), 'Дубль 1')
        self.page.click('#viewer-home')
        self.assertEqual(len(self.page.cards()), count + 1)

        self.app.drop_files([copy])
        self.app.wait_for(lambda: not self.page.hidden('confirm-overlay'), timeout=60, what='the question again')
        self.page.click('#confirm-cancel')
        cards = self.page.wait_for_cards(count + 2, timeout=60)
        self.assertEqual([card['name'] for card in cards[:2]], ['Дубль 1 копия', 'Дубль 1'])
        self.assertEqual(self.page.alerts(), [])

    def test_a_pdf_in_strips_gives_the_largest_and_says_how_many_there_were(self):
        pdf = make_sheets_pdf(self.files / 'Полосы.pdf', [(600, 300), (600, 290), (600, 280), (120, 60)])
        count = len(self.page.cards())
        title = 'Карта из «Полосы.pdf» добавлена'
        self.app.drop_files([pdf])
        cards = self.page.wait_for_cards(count + 1, timeout=60)
        self.assertEqual(cards[0]['name'], 'Полосы')
        self.app.wait_for(lambda: any(alert[0] == title for alert in self.page.alerts()),
                          what='the message about the strips')
        self.assertIn((title, 'В PDF найдено 3 крупных изображения; показано самое большое', 'info'),
                      self.page.alerts())
        self.app.screenshot('queue-large-pictures-message')
        self.page.close_message_boxes()
        records = json.loads((self.app.data_folder / 'library.json').read_text())
        self.assertEqual((records[0]['width'], records[0]['height']), (600, 300))

    def test_the_large_pictures_message_uses_the_plural_the_number_needs(self):
        texts = self.app.run_async_js(
            'const {largePicturesText} = await import("./progress.js");'
            'return [2, 4, 5, 11, 12, 21, 22, 25, 101, 112].map(largePicturesText);')
        words = ['2 крупных изображения', '4 крупных изображения', '5 крупных изображений',
                 '11 крупных изображений', '12 крупных изображений', '21 крупное изображение',
                 '22 крупных изображения', '25 крупных изображений', '101 крупное изображение',
                 '112 крупных изображений']
        self.assertEqual(texts, [f'В PDF найдено {word}; показано самое большое' for word in words])


if __name__ == '__main__':
    harness.main()
