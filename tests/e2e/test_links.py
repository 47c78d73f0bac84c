"""External links go to the system's opener; the window never leaves the page."""

import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import AppTestCase

START = 'app://localhost/index.html'

LINKS = '''
  const area = document.createElement('div');
  area.id = 'e2e-links';
  area.style = 'position:fixed;left:20px;top:60px;display:grid;gap:12px;font-size:20px;z-index:10';
  area.innerHTML = `
    <a id="blank-https" href="https://example.org/карта?x=1" target="_blank">blank https</a>
    <a id="blank-mailto" href="mailto:gis@example.org" target="_blank">blank mailto</a>
    <a id="blank-map" href="map://localhost/m1/thumb.jpg" target="_blank">blank map</a>
    <a id="plain-https" href="https://example.org/plain">plain https</a>
    <a id="handled" href="https://example.org/handled" target="_blank">handled by the page</a>
    <a id="ctrl-tel" href="tel:+74950000000">ctrl tel</a>`;
  area.querySelector('#handled').addEventListener('click', e => e.preventDefault());
  document.body.append(area);
'''


class LinkTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.run_js(LINKS)

    def click(self, link_id, *modifiers):
        element = self.app.driver.find_element(By.ID, link_id)
        actions = ActionChains(self.app.driver)
        for key in modifiers:
            actions.key_down(key)
        actions.click(element)
        for key in modifiers:
            actions.key_up(key)
        actions.perform()

    def opened_after(self, action):
        before = len(self.app.opened_links())
        action()
        # The opener runs through the bridge; give it time, then look.
        time.sleep(0.5)
        return self.app.opened_links()[before:]

    def test_links_taken_over_and_links_left_alone(self):
        cases = [
            ('blank-https', (), ['https://example.org/%D0%BA%D0%B0%D1%80%D1%82%D0%B0?x=1']),
            ('blank-mailto', (), ['mailto:gis@example.org']),
            ('ctrl-tel', (Keys.CONTROL,), ['tel:+74950000000']),
            ('blank-map', (), []),
            ('handled', (), []),
            ('plain-https', (), []),
        ]
        for link_id, modifiers, expected in cases:
            with self.subTest(link=link_id):
                self.assertEqual(self.opened_after(lambda: self.click(link_id, *modifiers)), expected)
                self.assertEqual(self.app.run_js('return location.href'), START)
                self.assertEqual(len(self.app.driver.window_handles), 1)
        self.app.screenshot('links')

    def test_the_page_cannot_navigate_away(self):
        self.app.run_js("location.href = 'https://example.org/elsewhere'")
        time.sleep(0.5)
        self.assertEqual(self.app.run_js('return location.href'), START)
        self.assertNotIn('https://example.org/elsewhere', self.app.opened_links())


if __name__ == '__main__':
    harness.main()
