"""Tooltips in the real window: beside what they explain, never over a card's own text or the card
menu, and gone once the viewer opens."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import harness
from harness import AppTestCase
from page_support import Page, make_map_pdf

TIP_SHOWN = 'return !document.querySelector(".tip").classList.contains("hidden");'


def overlaps(a, b):
    return a['left'] < b['right'] and b['left'] < a['right'] and a['top'] < b['bottom'] and b['top'] < a['bottom']


class TooltipTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        files = cls.app.temp / 'files'
        files.mkdir()
        cls.app.call('convert_pdf', {'path': str(make_map_pdf(files / 'Генплан центрального района.pdf', 900, 600))})
        cls.page.wait_for_cards(1)

    def rect(self, css):
        return self.app.run_js('const r = document.querySelector(arguments[0]).getBoundingClientRect();'
                               'return {left: r.left, right: r.right, top: r.top, bottom: r.bottom};', css)

    def hover_card(self):
        card = self.app.driver.find_element(By.CSS_SELECTOR, '#lib-grid .card')
        ActionChains(self.app.driver).move_to_element(card).perform()
        self.app.wait_for(lambda: self.app.run_js(TIP_SHOWN), what='the tooltip')
        return card

    def test_the_tip_of_a_card_stays_off_its_text_and_goes_for_the_menu_and_the_viewer(self):
        card = self.hover_card()
        self.assertEqual(self.app.run_js('return document.querySelector(".tip").textContent;'),
                         'Генплан центрального района')
        tip = self.rect('.tip')
        for text in ('.card .name', '.card .date', '.card .dims'):
            self.assertFalse(overlaps(tip, self.rect(text)), text)
        self.app.screenshot('tooltip-beside-card')

        ActionChains(self.app.driver).context_click(card).perform()
        self.app.wait_for(lambda: not self.page.hidden('card-menu'), what='the menu')
        self.assertFalse(self.app.run_js(TIP_SHOWN), 'no tip over the menu')
        self.app.run_js('document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true}));')
        self.app.wait_for(lambda: self.page.hidden('card-menu'), what='the menu to close')

        card = self.hover_card()
        card.click()
        self.app.wait_for(lambda: not self.page.hidden('viewer-overlay'), what='the viewer')
        self.app.settle()
        self.assertFalse(self.app.run_js(TIP_SHOWN), 'no tip over the viewer')
        # The card keeps its title for whoever reads it.
        self.assertEqual(self.page.cards()[0]['title'], 'Генплан центрального района')

if __name__ == '__main__':
    harness.main()
