"""The update offer, its download in the progress overlay and the restart."""

import harness
from harness import AppTestCase
from page_support import Page, UpdateFrame, make_map_pdf

QUESTION = 'Обновить сейчас? Приложение перезапустится после установки.'
WITH_LENGTH = [
    {'event': 'Started', 'data': {'contentLength': 1000}},
    {'event': 'Progress', 'data': {'chunkLength': 250}},
    {'event': 'Progress', 'data': {'chunkLength': 750}},
    {'event': 'Finished'},
]
WITHOUT_LENGTH = [
    {'event': 'Started', 'data': {'contentLength': None}},
    {'event': 'Progress', 'data': {'chunkLength': 4096}},
    {'event': 'Progress', 'data': {'chunkLength': 4096}},
    {'event': 'Finished'},
]


class UpdateOfferTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / 'Карта.pdf', 600, 400))})

    def test_accepted_offer_downloads_installs_and_restarts(self):
        frame = UpdateFrame(self.app, {'version': '0.1.4', 'body': 'Исправлены ошибки.', 'events': WITH_LENGTH})
        frame.wait_for_offer()
        self.assertEqual(frame.text('confirm-title'), 'Доступна версия Plexora 0.1.4')
        self.assertEqual(frame.text('confirm-text'), f'Исправлены ошибки. {QUESTION}')
        self.assertEqual(frame.text('confirm-ok'), 'Обновить')
        self.assertEqual(frame.css_class('confirm-ok'), 'btn primary')
        self.assertEqual(frame.text('confirm-cancel'), 'Отмена')
        self.app.screenshot('page-update-offer')

        frame.click('confirm-ok')
        self.app.wait_for(lambda: frame.log()['relaunched'] == 1, what='the restart')
        self.assertEqual([(e['event'], e['stage'], e['pct'], e['hidden']) for e in frame.log()['events']], [
            ('Started', 'Загрузка обновления…', '0%', False),
            ('Progress', 'Загрузка обновления…', '25%', False),
            ('Progress', 'Загрузка обновления…', '100%', False),
            ('Finished', 'Установка и перезапуск…', '100%', False),
        ])
        self.app.screenshot('page-update-installing')

        # The dialog serves deletion again afterwards, with its own words and colour.
        frame.run('doc.getElementById("progress-overlay").classList.add("hidden");'
                  'doc.querySelector("#lib-grid .del").click();')
        self.assertEqual(frame.text('confirm-ok'), 'Удалить')
        self.assertEqual(frame.css_class('confirm-ok'), 'btn danger')
        self.assertEqual(frame.text('confirm-title'), 'Удалить карту?')
        self.app.screenshot('page-delete-after-update-offer')
        frame.click('confirm-cancel')

    def test_offer_without_notes_asks_only_the_question(self):
        frame = UpdateFrame(self.app, {'version': '0.2.0', 'events': []})
        frame.wait_for_offer()
        self.assertEqual(frame.text('confirm-text'), QUESTION)
        frame.click_backdrop('confirm-overlay')
        self.assertTrue(frame.hidden('confirm-overlay'))
        self.assertTrue(frame.hidden('progress-overlay'))
        self.assertEqual(frame.log()['relaunched'], 0)

    def test_download_of_unknown_length_stays_at_zero_until_finished(self):
        frame = UpdateFrame(self.app, {'version': '0.1.4', 'events': WITHOUT_LENGTH})
        frame.wait_for_offer()
        frame.click('confirm-ok')
        self.app.wait_for(lambda: frame.log()['relaunched'] == 1, what='the restart')
        self.assertEqual([e['pct'] for e in frame.log()['events']], ['0%', '0%', '0%', '100%'])
        self.assertEqual(frame.log()['events'][-1]['stage'], 'Установка и перезапуск…')

    def test_failed_download_hides_the_overlay_and_only_warns(self):
        frame = UpdateFrame(self.app, {'version': '0.1.4', 'events': WITH_LENGTH[:2],
                                       'fail': 'The signature verification failed'})
        frame.wait_for_offer()
        frame.click('confirm-ok')
        self.app.wait_for(lambda: frame.log()['warnings'], what='the warning')
        self.assertEqual(frame.log()['warnings'],
                         [['Проверка обновлений не удалась:', 'The signature verification failed']])
        self.assertTrue(frame.hidden('progress-overlay'))
        self.assertEqual(frame.log()['relaunched'], 0)
        self.assertEqual(frame.log()['alerts'], [])
        self.assertTrue(frame.hidden('message-overlay'))

    def test_offer_arriving_during_a_delete_confirmation_waits_for_its_turn(self):
        frame = UpdateFrame(self.app, {'version': '0.1.4', 'events': [], 'checkMs': 1500})
        self.app.wait_for(lambda: frame.run('return doc.querySelectorAll("#lib-grid .del").length') == 1,
                          what='the library in the frame')
        frame.run('doc.querySelector("#lib-grid .del").click();')
        self.page.settle(2.0)  # the check has answered by now
        self.assertEqual(frame.text('confirm-title'), 'Удалить карту?')
        frame.click('confirm-cancel')
        frame.wait_for_offer()
        self.assertEqual(frame.text('confirm-title'), 'Доступна версия Plexora 0.1.4')
        frame.click('confirm-cancel')
        self.assertTrue(frame.hidden('confirm-overlay'))
        self.assertEqual(len(self.app.call('list_library')), 1)

    def test_no_update_shows_nothing(self):
        frame = UpdateFrame(self.app, None)
        self.app.wait_for(lambda: frame.run('return doc.querySelectorAll("#lib-grid .card").length') == 1,
                          what='the library in the frame')
        self.page.settle(0.5)
        self.assertTrue(frame.hidden('confirm-overlay'))
        self.assertTrue(frame.hidden('progress-overlay'))


if __name__ == '__main__':
    harness.main()
