#!/usr/bin/python3
"""Drives the page in headless Chromium over the fake bridge and saves screenshots of its states.
Start serve.py first. Usage: look.py OUT_DIR"""
import pathlib
import sys
import time

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.chrome.service import Service

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for arg in ('--headless=new', '--no-sandbox', '--window-size=1100,760', '--disable-gpu',
            '--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) dev'):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
logs = []


def shot(name):
    time.sleep(0.4)
    driver.save_screenshot(str(out / f'{name}.png'))


def js(script, *args):
    return driver.execute_script(script, *args)


try:
    driver.get('http://localhost/?')
    time.sleep(1.5)
    shot('01-library')
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, '.card')).perform()
    shot('01b-hover')
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, '.del')).perform()
    shot('01c-hover-delete')
    driver.find_element(By.ID, 'dropzone')
    js("__dev.emit('shell://drag-enter', {paths: ['/tmp/a.pdf']})")
    shot('02-drag')
    js("__dev.emit('shell://drag-drop', {paths: ['/tmp/readme.txt']})")
    print('alerts after txt drop:', js('return __dev.alerts'))
    js("__dev.conversionStepMs = 600; __dev.emit('shell://drag-drop', {paths: ['/tmp/a.txt', '/tmp/План Б.PDF', '/tmp/c.pdf']})")
    time.sleep(0.1)
    shot('03-preparing')
    time.sleep(1.4)
    shot('04-tiling')
    time.sleep(5)
    print('convert calls:', [c for c in js('return __dev.calls') if c[0] == 'convert_pdf'])
    shot('05-after-convert')
    js("__dev.failConvert = 'В PDF не найдено изображение карты'; __dev.emit('shell://drag-drop', {paths: ['/tmp/bad.pdf']})")
    time.sleep(2)
    print('alerts:', js('return __dev.alerts'))
    print('overlay hidden:', js("return document.getElementById('progress-overlay').classList.contains('hidden')"))
    driver.find_elements(By.CSS_SELECTOR, '.card-wrap .del')[1].click()
    shot('06-confirm-delete')
    driver.find_element(By.ID, 'confirm-cancel').click()
    driver.find_elements(By.CSS_SELECTOR, '.card')[-1].click()
    time.sleep(3)
    shot('07-viewer')
    for _ in range(12):
        driver.find_element(By.ID, 'osd-zoom-in').click()
    time.sleep(2)
    shot('08-viewer-zoomed')
    driver.find_element(By.ID, 'viewer-home').click()
    shot('09-closed')
    js("document.querySelectorAll('.card')[1].click()")
    time.sleep(2)
    shot('10-viewer-long-name')
    driver.find_element(By.ID, 'viewer-home').click()
    js("""localStorage.setItem('devUpdate', JSON.stringify({version: '0.1.4', body: 'Исправлены ошибки.',
        stepMs: 700, events: [
        {event: 'Started', data: {contentLength: 1000}}, {event: 'Progress', data: {chunkLength: 400}},
        {event: 'Progress', data: {chunkLength: 600}}, {event: 'Finished'}]}));""")
    driver.get('http://localhost/')
    time.sleep(1.5)
    shot('11-update-offer')
    driver.find_element(By.ID, 'confirm-ok').click()
    time.sleep(0.3)
    shot('12-update-download')
    time.sleep(3)
    shot('13-update-finished')
    print('relaunched:', js('return __dev.relaunched'))
    js("document.getElementById('progress-overlay').classList.add('hidden')")
    driver.find_elements(By.CSS_SELECTOR, '.card-wrap .del')[0].click()
    shot('14-delete-after-update')
    print('ok class:', js("return document.getElementById('confirm-ok').className"))
    for entry in driver.get_log('browser'):
        print('console:', entry['level'], entry['message'][:200])
finally:
    driver.quit()
