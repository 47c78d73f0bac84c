"""The queue panel beside the cards in the real window: the failures of a drop kept on their rows
in plain Russian, a box only for a file given alone, the panel folded to one line and never over the
first row of cards, and the drop zone as a slim bar once there are maps."""

import harness
from page_support import FilesPageTestCase, HeldPdf, conversion_failed, make_map_pdf

DAMAGED = 'файл повреждён или загружен не полностью — скачайте его заново'
NOT_A_PDF_FILE = 'это не PDF, а файл другого вида с расширением .pdf — выберите PDF карты'


def cut_short(pdf):
    """What a download broken off half-way leaves of `pdf`."""
    data = pdf.read_bytes()
    pdf.write_bytes(data[:len(data) * 3 // 5])
    return pdf


class QueuePanelTest(FilesPageTestCase):
    # Room for a 1600 × 1000 window.
    screen = '1700x1080x24'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.empty_zone_height = cls.app.run_js('return document.getElementById("dropzone").offsetHeight;')
        for seed in range(1, 5):
            cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.files / f'Квартал {seed}.pdf', 600, 400, seed))})
        cls.page.wait_for_cards(4)
        cls.page.wait_until_idle()

    def setUp(self):
        self.app.driver.set_window_size(1280, 720)

    def tearDown(self):
        self.page.close_message_boxes()
        for button in self.app.driver.find_elements('css selector', '#queue-list .queue-row.kept .queue-cancel'):
            button.click()
        self.page.wait_until_idle(timeout=120)

    def rows(self):
        return self.app.run_js(
            'return [...document.querySelectorAll("#queue-list .queue-row")].map(row => ({'
            '  name: row.querySelector(".queue-name").textContent,'
            '  state: row.querySelector(".queue-state").textContent,'
            '  kept: row.classList.contains("kept"),'
            '  detail: row.querySelector(".queue-detail")?.textContent ?? null,'
            '  detailShown: !!row.querySelector(".queue-detail:not(.hidden)")}));')

    def heading(self):
        return self.page.text('queue-heading')

    def test_failures_of_a_drop_stay_on_their_rows_and_say_what_to_do(self):
        cut = cut_short(make_map_pdf(self.files / 'Обрыв.pdf', 900, 600, seed=7))
        photo = self.files / 'Снимок.pdf'
        photo.write_bytes(b'\xff\xd8\xff\xe0' + bytes(2000))
        good = make_map_pdf(self.files / 'Целая.pdf', 600, 400, seed=8)
        alerts_before = len(self.page.alerts())
        cards_before = len(self.page.cards())
        self.app.drop_files([cut, photo, good])
        self.page.wait_for_cards(cards_before + 1, timeout=120)
        rows = self.app.wait_for(lambda: (lambda r: r if [row['name'] for row in r] == ['Обрыв', 'Снимок'] else None)(
            self.rows()), what='the good row to go and the failed ones to stay')
        self.assertEqual(self.page.alerts()[alerts_before:], [], 'no box for files dropped together')
        self.assertEqual(self.heading(), 'Конвертация: 3 из 3, ошибок: 2')

        # The row says what happened and what to do; the system's words wait behind "Подробнее".
        self.assertTrue(all(row['kept'] and not row['detailShown'] for row in rows), rows)
        self.assertEqual(rows[0]['state'], f'Ошибка: Не удалось открыть PDF: {DAMAGED}')
        self.assertEqual(rows[1]['state'], f'Ошибка: Не удалось открыть PDF: {NOT_A_PDF_FILE}')
        self.assertEqual(rows[0]['detail'], f'Не удалось открыть PDF: {DAMAGED}. Подробности: Invalid file trailer')
        self.assertEqual(rows[1]['detail'], f'Не удалось открыть PDF: {NOT_A_PDF_FILE}. Подробности: Invalid file header')
        self.page.click('#queue-list .queue-row:first-child .queue-more')
        self.app.wait_for(lambda: self.rows()[0]['detailShown'], what='the whole text')
        self.app.screenshot('queue-failures-kept-1280x720')

        # Each row goes by its own button; the panel with the last one.
        self.page.click('#queue-list .queue-row:first-child .queue-cancel')
        self.app.wait_for(lambda: [row['name'] for row in self.rows()] == ['Снимок'], what='the first row to go')
        self.assertEqual(self.heading(), 'Конвертация: 3 из 3, ошибок: 1')
        self.page.click('#queue-list .queue-row:first-child .queue-cancel')
        self.page.wait_until_idle()

    def test_a_file_given_alone_fails_in_a_message_box(self):
        cut = cut_short(make_map_pdf(self.files / 'Один.pdf', 900, 600, seed=9))
        alerts_before = len(self.page.alerts())
        self.app.drop_files([cut])
        self.app.wait_for(lambda: len(self.page.alerts()) > alerts_before, timeout=120, what='the message')
        title, text, kind = self.page.alerts()[alerts_before]
        self.assertEqual((title, kind), (conversion_failed('Один.pdf'), 'error'))
        self.assertEqual(text, f'Не удалось открыть PDF: {DAMAGED}. Подробности: Invalid file trailer')
        self.app.screenshot('queue-failure-alone')
        self.page.close_message_boxes()
        self.page.wait_until_idle()

    def first_row_bottom(self):
        return self.app.run_js(
            'const cards = [...document.querySelectorAll("#lib-grid .card-wrap")];'
            'const top = cards[0].getBoundingClientRect().top;'
            'return Math.max(...cards.filter(c => Math.abs(c.getBoundingClientRect().top - top) < 1)'
            '  .map(c => c.getBoundingClientRect().bottom));')

    def panel_box(self):
        return self.app.run_js('const r = document.getElementById("queue-panel").getBoundingClientRect();'
                               'return {top: r.top, height: r.height};')

    def test_the_panel_folds_to_one_line_and_never_covers_the_first_row_of_cards(self):
        self.assertGreater(self.empty_zone_height, 150)
        self.assertLess(self.app.run_js('return document.getElementById("dropzone").offsetHeight;'), 64,
                        'with maps the drop zone is a slim bar')

        held = HeldPdf(make_map_pdf(self.files / 'Первый.pdf', 900, 600, seed=11))
        others = [make_map_pdf(self.files / f'Лист {n:02}.pdf', 600, 400, seed=20 + n) for n in range(1, 12)]
        self.app.drop_files([held.path, *others])
        self.app.wait_for(lambda: len(self.page.queue_rows()) == 12, what='twelve rows')
        self.assertEqual(self.heading(), 'Конвертация: 0 из 12')

        for width, height in ((1280, 720), (1600, 1000)):
            with self.subTest(size=(width, height)):
                self.app.driver.set_window_size(width, height)
                self.app.wait_for(lambda: self.app.run_js('return window.innerWidth;') == width, what='the size')
                self.app.settle()
                self.assertLessEqual(self.first_row_bottom(), self.panel_box()['top'])
                self.app.screenshot(f'queue-twelve-{width}x{height}')
                # The page can be scrolled until the last card is clear of the panel.
                self.app.run_js('window.scrollTo(0, document.body.scrollHeight);')
                self.app.settle()
                last_bottom = self.app.run_js(
                    'const cards = document.querySelectorAll("#lib-grid .card-wrap");'
                    'return cards[cards.length - 1].getBoundingClientRect().bottom;')
                self.assertLessEqual(last_bottom, self.panel_box()['top'])
                self.app.run_js('window.scrollTo(0, 0);')

        unfolded = self.panel_box()['height']
        self.page.click('#queue-fold')
        self.app.wait_for(lambda: self.panel_box()['height'] < 60, what='the panel to fold')
        self.assertLess(self.panel_box()['height'], unfolded)
        self.assertEqual(self.app.run_js('return document.getElementById("queue-fold").getAttribute("aria-expanded");'),
                         'false')
        self.app.screenshot('queue-folded-1600x1000')
        self.page.click('#queue-fold')
        self.app.wait_for(lambda: self.panel_box()['height'] > 60, what='the panel to unfold')

        for job in self.app.call('list_conversions')[1:]:
            self.app.call('cancel_conversion', {'id': job['id']})
        held.release()
        self.app.wait_for(lambda: self.heading() == 'Конвертация: 12 из 12', timeout=120, what='all ended')
        self.page.wait_until_idle(timeout=120)


if __name__ == '__main__':
    harness.main()
