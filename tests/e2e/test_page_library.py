"""The library screen in the real window: first start, drops and conversions, deletion."""

import json
import shutil
import tempfile
from pathlib import Path

import harness
from harness import AppTestCase
from page_support import (COMPARING, FilesPageTestCase, MAP_BASE, NO_PICTURE, NOT_A_PDF, HeldPdf, Page, conversion_failed,
                          make_map_pdf, make_pdf_drawing_nothing)


class FirstStartTest(AppTestCase):
    def test_empty_library_shows_its_line_and_no_data_folder_is_made(self):
        page = Page(self.app)
        self.app.wait_for(lambda: self.app.run_js('return window.__SHELL__ !== undefined'))
        page.settle(1.0)
        self.assertFalse(page.hidden('lib-empty'))
        self.assertEqual(page.text('lib-empty'), 'Здесь появятся сконвертированные карты.')
        self.assertEqual(page.cards(), [])
        for overlay in ('queue-panel', 'viewer-overlay', 'confirm-overlay'):
            self.assertTrue(page.hidden(overlay), overlay)
        self.assertFalse(self.app.data_folder.exists())
        self.app.screenshot('page-first-start')


class EditedCatalogueTest(AppTestCase):
    """library.json can be edited by hand: what it holds never becomes markup."""

    ID = '"><img src=x onerror="window.__injected = 1">'

    @classmethod
    def setUpClass(cls):
        data_home = Path(tempfile.mkdtemp(prefix='plexora-e2e-catalogue-'))
        folder = data_home / 'ru.plexora.viewer'
        folder.mkdir()
        record = {'id': cls.ID, 'name': 'Правка', 'width': 10, 'height': 10, 'tile_size': 256,
                  'max_level': 4, 'tile_count': 5, 'created_at': 1}
        (folder / 'library.json').write_text(json.dumps([record], ensure_ascii=False), encoding='utf-8')
        cls.addClassCleanup(shutil.rmtree, data_home, ignore_errors=True)
        cls.app = harness.App(data_home=data_home)
        cls.app.__enter__()

    def test_an_id_with_markup_stays_an_attribute_value(self):
        page = Page(self.app)
        cards = page.wait_for_cards(1)
        self.assertEqual(cards[0]['id'], self.ID)
        self.assertEqual(self.app.run_js('return document.querySelectorAll("#lib-grid img").length'), 1)
        page.settle(0.5)
        self.assertIsNone(self.app.run_js('return window.__injected ?? null'))


class ConversionTest(FilesPageTestCase):
    """One app; each test adds maps by dropping files and looks at what the grid shows."""

    def tearDown(self):
        self.page.close_message_boxes()

    def drop_and_wait(self, paths):
        before = len(self.page.cards())
        self.app.drop_files(paths)
        return self.page.wait_for_cards(before + 1, timeout=90)

    def test_dropped_pdf_shows_progress_then_becomes_the_first_card(self):
        # Held in its first stage, the panel holds still for its picture until the test releases it.
        held = HeldPdf(make_map_pdf(self.files / 'Генплан.pdf', 6000, 4000))
        existing = len(self.page.cards())
        self.page.record_progress()
        self.app.drop_files([held.path])
        self.app.wait_for(lambda: self.page.queue_stage() == COMPARING, what='the first stage')
        self.app.screenshot('page-conversion-progress')
        held.release()
        cards = self.page.wait_for_cards(existing + 1, timeout=90)
        self.page.wait_until_idle()

        shown = [entry for entry in self.page.progress_log() if not entry['hidden']]
        stages = list(dict.fromkeys(entry['stage'] for entry in shown))
        # Waiting, then the job's own stages (a short one may pass between two looks), then done.
        self.assertEqual(stages[0], 'В очереди')
        self.assertIn([stage for stage in stages if stage in (COMPARING, 'Извлечение изображения из PDF…', 'Нарезка тайлов…')],
                      ([COMPARING, 'Извлечение изображения из PDF…', 'Нарезка тайлов…'], [COMPARING, 'Нарезка тайлов…']))
        self.assertEqual(stages[-1], 'Готово')
        percents = [int(entry['pct'].rstrip('%')) for entry in shown if entry['stage'] in ('Нарезка тайлов…', 'Готово')]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        self.assertTrue(self.page.progress_log()[-1]['hidden'])

        record = self.app.call('list_library')[0]
        first = cards[0]
        self.assertEqual(first['id'], record['id'])
        self.assertEqual(first['name'], 'Генплан')
        self.assertEqual(first['dims'], '6000 × 4000 пикс.')
        self.assertRegex(first['date'], r'^\d{1,2} [а-я]+ \d{4} г\.$')
        self.assertEqual(first['thumb'], f"{MAP_BASE}{record['id']}/thumb.jpg")
        self.app.wait_for(lambda: self.page.cards()[0]['thumbWidth'] == 480, what='the thumbnail')
        self.assertTrue(self.page.hidden('lib-empty'))
        self.assertEqual(self.page.alerts(), [])
        self.app.screenshot('page-library-one-card')

    def test_every_pdf_of_a_drop_is_converted_and_the_rest_are_named(self):
        notes = self.files / 'notes.txt'
        notes.write_text('not a map')
        second = make_map_pdf(self.files / 'second.pdf', 600, 400)
        third = make_map_pdf(self.files / 'third.pdf', 600, 400, seed=2)
        names_before = [card['name'] for card in self.page.cards()]
        alerts_before = len(self.page.alerts())
        self.app.drop_files([notes, second, third])
        self.page.wait_for_cards(len(names_before) + 2, timeout=90)
        self.page.wait_until_idle()
        # Converted in the order dropped, so the last one is the newest card.
        self.assertEqual([card['name'] for card in self.page.cards()], ['third', 'second'] + names_before)
        self.assertEqual(self.page.alerts()[alerts_before:],
                         [(NOT_A_PDF, '«notes.txt» — не PDF. Перетащите сюда PDF карты зонирования.', 'error')])
        self.page.close_message_boxes()

    def test_upper_case_extension_is_a_pdf(self):
        cards = self.drop_and_wait([make_map_pdf(self.files / 'PLAN.PDF', 600, 400)])
        self.assertEqual(cards[0]['name'], 'PLAN')

    def test_markup_characters_in_a_name_show_literally(self):
        name = 'Зона & <участок> "север" \'А\''
        cards = self.drop_and_wait([make_map_pdf(self.files / f'{name}.pdf', 600, 400)])
        self.assertEqual(cards[0]['name'], name)
        self.assertEqual(cards[0]['title'], name)
        self.app.screenshot('page-name-with-markup-characters')

    def test_files_that_are_not_pdfs_are_refused_once_by_name(self):
        for name in ('readme.txt', 'notes.doc', 'plan.png', 'list.csv'):
            (self.files / name).write_text('hello')
        cases = {
            'text file': ([self.files / 'readme.txt'], '«readme.txt» — не PDF.'),
            'folder': ([self.files], '«files» — не PDF.'),
            'several': ([self.files / name for name in ('readme.txt', 'notes.doc', 'plan.png', 'list.csv')],
                        '«readme.txt», «notes.doc», «plan.png» и другие — не PDF.'),
        }
        for label, (paths, refused) in cases.items():
            with self.subTest(label):
                before = self.page.alerts()
                cards = self.page.cards()
                self.app.drop_files(paths)
                self.app.wait_for(lambda: len(self.page.alerts()) > len(before), what='a message')
                self.page.settle(1.0)
                self.assertEqual(self.page.alerts()[len(before):],
                                 [(NOT_A_PDF, f'{refused} Перетащите сюда PDF карты зонирования.', 'error')])
                self.assertTrue(self.page.hidden('queue-panel'))
                self.assertEqual(self.page.cards(), cards)
                self.page.close_message_boxes()

    def test_pdf_without_a_map_picture_reports_the_reason(self):
        pdf = make_pdf_drawing_nothing(self.files / 'legend.pdf')
        before = self.page.alerts()
        cards = self.page.cards()
        self.app.drop_files([pdf])
        self.app.wait_for(lambda: len(self.page.alerts()) > len(before), timeout=60, what='a message')
        self.assertEqual(self.page.alerts()[len(before):], [(conversion_failed('legend.pdf'), NO_PICTURE, 'error')])
        self.page.wait_until_idle(timeout=5)
        self.assertEqual(self.app.run_js('return document.activeElement.id;'), 'message-ok')
        self.app.screenshot('page-conversion-failed-message')
        self.assertEqual(self.page.cards(), cards)

    def test_one_click_opens_one_file_dialog_and_cancel_changes_nothing(self):
        cards = self.page.cards()
        for target in ('#browse-btn', '.dz-title'):
            with self.subTest(target):
                self.page.click(target)
                dialogs = self.app.wait_for(self.page.open_file_dialogs, what='the open-file dialog')
                self.page.settle(1.0)
                self.assertEqual(len(self.page.open_file_dialogs()), 1)
                self.page.press_keys(dialogs[0], 'Escape')
                self.app.wait_for(lambda: not self.page.open_file_dialogs(), what='the dialog to close')
                self.page.settle(0.5)
                self.assertTrue(self.page.hidden('queue-panel'))
                self.assertEqual(self.page.cards(), cards)

    def test_files_chosen_in_the_dialog_are_converted_whatever_they_are_named(self):
        # The dialog's filter has chosen already: a PDF without an extension (picked with the
        # filter on "Все файлы") is converted, where a drop would refuse it by its name.
        chosen = [make_map_pdf(self.files / 'MAP.PDF', 600, 400, seed=7),
                  make_map_pdf(self.files / 'Карта.pdf', 600, 400, seed=8).rename(self.files / 'Карта без расширения')]
        alerts_before = len(self.page.alerts())
        for path in chosen:
            with self.subTest(path.name):
                before = [card['name'] for card in self.page.cards()]
                self.page.click('#browse-btn')
                dialog = self.app.wait_for(self.page.open_file_dialogs, what='the open-file dialog')[0]
                self.page.press_keys(dialog, 'ctrl+l')
                self.app.x('xdotool', 'type', '--delay', '80', str(path))
                self.page.press_keys(dialog, 'Return')
                cards = self.page.wait_for_cards(len(before) + 1, timeout=90)
                self.page.wait_until_idle()
                self.assertEqual([card['name'] for card in cards], [path.stem] + before)
        self.assertEqual(self.page.alerts()[alerts_before:], [])

    def test_drag_over_the_window_highlights_the_drop_zone_until_it_leaves(self):
        self.app.run_js(
            'const zone = document.getElementById("dropzone");'
            'window.__highlight = [];'
            'new MutationObserver(() => window.__highlight.push(zone.classList.contains("drag")))'
            '  .observe(zone, {attributes: true, attributeFilter: ["class"]});')
        self.app.drop_files([self.files / 'whatever.pdf'], leave=True)
        self.app.wait_for(lambda: self.app.run_js('return window.__highlight.length >= 2;'), what='enter and leave')
        self.assertEqual(self.app.run_js('return window.__highlight;'), [True, False])
        self.assertTrue(self.page.hidden('queue-panel'))


class DeleteTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        pdf = make_map_pdf(cls.app.temp / 'Удаляемая.pdf', 600, 400)
        cls.record = cls.app.call('convert_pdf', {'path': str(pdf)})
        cls.page.reload()
        cls.page.wait_for_cards(1)

    def test_delete_asks_first_and_only_confirm_removes_card_and_folder(self):
        folder = self.app.data_folder / 'maps' / self.record['id']
        self.page.hover_and_click_delete(0)
        self.assertEqual(self.page.text('confirm-title'), 'Удалить карту?')
        self.assertEqual(self.page.text('confirm-text'),
                         '«Удаляемая» будет удалена вместе с файлами. '
                         'Удаление можно отменить в течение 10 секунд.')
        self.assertEqual(self.page.text('confirm-ok'), 'Удалить')
        self.assertEqual(self.page.element('#confirm-ok').get_attribute('class'), 'btn danger')
        self.app.screenshot('page-delete-confirmation')

        self.page.click('#confirm-text')
        self.page.settle()
        self.assertFalse(self.page.hidden('confirm-overlay'), 'a click inside the card closes nothing')

        self.page.click('#confirm-cancel')
        self.assertTrue(self.page.hidden('confirm-overlay'))
        self.page.hover_and_click_delete(0)
        self.page.click_backdrop('confirm-overlay')
        self.assertTrue(self.page.hidden('confirm-overlay'))
        self.page.settle()
        self.assertEqual(len(self.page.cards()), 1)
        self.assertTrue(folder.is_dir())
        self.assertTrue(self.page.hidden('viewer-overlay'), 'the delete button does not open the map')

        # The map leaves the library at once; its files go once the chance to undo has passed.
        self.page.hover_and_click_delete(0)
        self.page.click('#confirm-ok')
        self.page.wait_for_cards(0)
        self.assertEqual(self.app.call('list_library'), [])
        self.assertFalse(self.page.hidden('lib-empty'))
        self.assertFalse(self.page.hidden('undo-notice'))
        self.assertTrue(folder.is_dir())
        self.app.wait_for(lambda: self.page.hidden('undo-notice'), timeout=60, what='the notice to go')
        self.app.wait_for(lambda: not folder.exists(), timeout=30, what='the folder to go')


if __name__ == '__main__':
    harness.main()
