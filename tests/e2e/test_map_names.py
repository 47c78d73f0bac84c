"""Map names as the page shows them, in the real window: underscores of a file name read as
spaces (library.json keeps the file's own name), a long name breaks between words on its card,
and the rename field shows the whole name over the lines it needs."""

import json

import harness
from harness import AppTestCase
from page_support import Page, make_map_pdf

FILE_NAME = 'Генплан_Москвы_с_изменениями_2024_года_и_границами_зон'
SHOWN = 'Генплан Москвы с изменениями 2024 года и границами зон'

# The words of the card's name that the layout split across two lines.
SPLIT_WORDS = '''
const name = [...document.querySelectorAll("#lib-grid .card")]
  .find(card => card.getAttribute("aria-label") === arguments[0]).querySelector(".name");
const text = name.firstChild, split = [];
let at = 0;
for (const word of text.data.split(" ")) {
  const range = document.createRange();
  range.setStart(text, at);
  range.setEnd(text, at + word.length);
  if (range.getClientRects().length > 1) split.push(word);
  at += word.length + 1;
}
return {split, lines: Math.round(name.clientHeight / parseFloat(getComputedStyle(name).lineHeight))};
'''


class MapNamesTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.record = cls.app.call('convert_pdf', {'path': str(make_map_pdf(cls.app.temp / f'{FILE_NAME}.pdf', 640, 480))})
        cls.page.reload()
        cls.page.wait_for_cards(1)

    def test_underscores_show_as_spaces_and_the_name_breaks_between_words(self):
        stored = json.loads((self.app.data_folder / 'library.json').read_text(encoding='utf-8'))
        self.assertEqual(stored[0]['name'], FILE_NAME)
        card = self.page.cards()[0]
        self.assertEqual((card['name'], card['title']), (SHOWN, SHOWN))
        layout = self.app.run_js(SPLIT_WORDS, SHOWN)
        self.assertEqual(layout, {'split': [], 'lines': 2})
        self.app.x('xdotool', 'mousemove', '--window', self.app.window_id(), '5', '5')
        self.app.screenshot('names-underscores-as-spaces')

        # The viewer and the window's title name it the same way.
        self.page.click('#lib-grid .card')
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.assertEqual(self.page.text('viewer-name'), SHOWN)
        self.app.wait_for(lambda: self.app.window_title() == f'{SHOWN} — Plexora', timeout=10, what='the title')
        self.page.click('#viewer-home')
        self.app.wait_for(lambda: self.page.hidden('viewer-overlay'), what='the viewer to close')

    def test_the_rename_field_shows_the_whole_name_over_the_lines_it_needs(self):
        self.app.run_js('document.querySelector("#lib-grid .card").focus();')
        self.app.x('xdotool', 'windowfocus', '--sync', self.app.window_id())
        self.app.x('xdotool', 'key', 'F2')
        self.app.wait_for(lambda: self.app.run_js('return document.activeElement.classList.contains("name-edit");'),
                          what='the name field')
        field = self.app.run_js(
            'const f = document.activeElement, line = parseFloat(getComputedStyle(f).lineHeight);'
            'return {value: f.value, lines: Math.round((f.clientHeight - 4) / line),'
            ' hidden: f.scrollHeight > f.clientHeight};')
        # All of it in view: over as many lines as it needs, nothing scrolled away.
        self.assertEqual((field['value'], field['hidden']), (SHOWN, False))
        self.assertGreaterEqual(field['lines'], 2)
        self.app.screenshot('names-rename-field-two-lines')
        # Left unchanged, the stored name stays the file's.
        self.app.x('xdotool', 'key', 'Return')
        self.app.wait_for(lambda: not self.app.run_js('return !!document.querySelector("#lib-grid .name-edit");'),
                          what='the field to close')
        stored = json.loads((self.app.data_folder / 'library.json').read_text(encoding='utf-8'))
        self.assertEqual(stored[0]['name'], FILE_NAME)


if __name__ == '__main__':
    harness.main()
