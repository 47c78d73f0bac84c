"""What the page's end-to-end tests share: input files made on the spot, and looks into the
page that the user would get with their eyes (cards, overlays, message boxes)."""

import os
import subprocess
import time
import uuid
import zlib
from pathlib import Path

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from harness import AppTestCase

MAP_BASE = 'map://localhost/'
NOT_A_PDF = 'Нужен файл PDF'
NO_PICTURE = ('В PDF не найдено поддерживаемое изображение карты. Поддерживаются PDF, где карта — '
              'встроенная картинка (JPEG, JPEG 2000 или растр без потерь), картинка из нескольких частей '
              'или рисунок на странице.')


def conversion_failed(name):
    """The title of the message box for a PDF that could not be converted."""
    return f'Не удалось обработать «{name}»'


def make_map_pdf(path, width, height, seed=1):
    """A zoning-map PDF whose map is one embedded JPEG of the given size. Its bytes are its own
    (a comment after the end says so), so the app never takes it for one imported before; a test
    that wants the same file twice copies it."""
    # The benchmark's PDF maker is built with the app, next to it in the build tree.
    maker = os.environ.get('PLEXORA_MAKE_ZONING_PDF') or \
        Path(os.environ['PLEXORA_BINARY']).resolve().parents[1] / 'bench' / 'make_zoning_pdf'
    subprocess.run([str(maker), str(width), str(height), str(path), str(seed)], check=True, capture_output=True)
    with open(path, 'ab') as pdf:
        pdf.write(b'%% %s\n' % uuid.uuid4().hex.encode())
    return Path(path)


COMPARING = 'Сравнение с картами библиотеки…'


class HeldPdf:
    """A PDF that holds its conversion in its first stage until the test releases it: the file goes
    on past the PDF with a terabyte of holes (a sparse tail that takes no disk), which the
    conversion reads through for the file's fingerprint; release() cuts the tail off, and the
    conversion goes on with the PDF alone. (Named pipes served for this until inputs had to be
    regular files.)"""

    TAIL = 1 << 40

    def __init__(self, pdf):
        self.path = Path(pdf)
        self.length = self.path.stat().st_size
        os.truncate(self.path, self.length + self.TAIL)

    def release(self):
        os.truncate(self.path, self.length)


def make_slow_pdf(path, width, height):
    """A PDF of a few kilobytes whose map, width × height of grey zeros behind three nested Flate
    filters, takes the conversion long to cut into tiles: about a second per 50 million pixels on
    the development machine."""
    # Each row compresses to the same bytes after a full flush; the checksum of n zero bytes is
    # (n mod 65521) << 16 | 1.
    deflater = zlib.compressobj(9)
    first = deflater.compress(bytes(width)) + deflater.flush(zlib.Z_FULL_FLUSH)
    row = deflater.compress(bytes(width)) + deflater.flush(zlib.Z_FULL_FLUSH)
    end = deflater.flush(zlib.Z_FINISH)[:-4]
    total = width * height
    data = first + row * (height - 1) + end + (((total % 65521) << 16) | 1).to_bytes(4, 'big')
    data = zlib.compress(zlib.compress(data, 9), 9)
    return write_pdf(path, [
        b'<< /Type /Catalog /Pages 2 0 R >>',
        b'<< /Type /Pages /Kids [] /Count 0 >>',
        b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8'
        b' /Filter [/FlateDecode /FlateDecode /FlateDecode] /Length %d >>\nstream\n' % (width, height, len(data))
        + data + b'\nendstream',
    ])


def write_pdf(path, objects):
    """Writes the objects (numbered from 1, the catalogue first) as a PDF with its cross-reference
    table."""
    out = bytearray(b'%PDF-1.4\n')
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    out += b''.join(b'%010d 00000 n \n' % offset for offset in offsets)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    Path(path).write_bytes(bytes(out))
    return Path(path)


def make_sheets_pdf(path, sizes):
    """A PDF that holds several pictures (strips or sheets of one map), one grey lossless picture
    per (width, height) in `sizes`, each in a shade of its own."""
    content = b'q 1 0 0 1 0 0 cm Q'
    objects = [
        b'<< /Type /Catalog /Pages 2 0 R >>',
        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        None,  # the page, once the pictures' numbers are known
        b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
    ]
    names = []
    for index, (width, height) in enumerate(sizes):
        data = zlib.compress(bytes([(40 + 50 * index) % 256]) * (width * height))
        objects.append(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray'
                       b' /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n'
                       % (width, height, len(data)) + data + b'\nendstream')
        names.append(b'/Im%d %d 0 R' % (index, len(objects)))
    objects[2] = (b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R'
                  b' /Resources << /XObject << ' + b' '.join(names) + b' >> >> >>')
    return write_pdf(path, objects)


def make_pdf_drawing_nothing(path):
    """A valid one-page PDF whose page draws nothing that shows (its text is invisible, a white
    frame on white): nothing to take a map from."""
    content = b'BT 3 Tr /F1 24 Tf 72 720 Td (Legend only) Tj ET 1 g 0 0 612 792 re f'
    objects = [
        b'<< /Type /Catalog /Pages 2 0 R >>',
        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R'
        b' /Resources << /Font << /F1 5 0 R >> >> >>',
        b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
        b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    ]
    return write_pdf(path, objects)


def read_ppm(path):
    """Width, height and RGB bytes of a binary PPM as ImageMagick writes it."""
    data = Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


class Page:
    """The library screen and its overlays as a user meets them."""

    def __init__(self, app):
        self.app = app

    def reload(self):
        self.app.driver.refresh()
        self.app.wait_for_page()
        self.app.wait_for(lambda: self.app.run_js('return document.getElementById("lib-grid") !== null'),
                          what='the page')
        self.record_alerts()

    def record_alerts(self):
        """Keeps every message box the page opens: title, text, kind ('error' or 'info') and whether
        the queue panel was still up, in the order they opened."""
        self.app.run_js(
            'if (window.__alerts) return;'
            'window.__alerts = [];'
            'const overlay = document.getElementById("message-overlay");'
            'new MutationObserver(() => {'
            '  if (overlay.classList.contains("hidden")) return;'
            '  const card = document.getElementById("message-card");'
            '  window.__alerts.push({title: document.getElementById("message-title").textContent,'
            '    text: document.getElementById("message-text").textContent,'
            '    kind: ["error", "info"].find(kind => card.classList.contains(kind)),'
            '    queueHidden: document.getElementById("queue-panel").classList.contains("hidden")});'
            '}).observe(overlay, {attributes: true, attributeFilter: ["class"]});')

    def alerts(self):
        """(title, text, kind) of each message box opened since record_alerts()."""
        return [(entry['title'], entry['text'], entry['kind']) for entry in self.app.run_js('return window.__alerts || [];')]

    def close_message_boxes(self):
        """Answers every open or waiting message box with its button."""
        for _ in range(20):
            if self.hidden('message-overlay'):
                return
            self.click('#message-ok')
            self.settle(0.1)

    def record_progress(self):
        """Keeps every state text and percentage the queue panel's first row shows, and whether the
        panel is up."""
        self.app.run_js(
            'window.__progress = [];'
            'const panel = document.getElementById("queue-panel");'
            'const note = () => window.__progress.push({'
            '  hidden: panel.classList.contains("hidden"),'
            '  stage: panel.querySelector(".queue-state")?.textContent ?? "",'
            '  pct: panel.querySelector(".queue-pct")?.textContent ?? ""});'
            'window.__progressObserver?.disconnect();'
            'window.__progressObserver = new MutationObserver(note);'
            'window.__progressObserver.observe(panel, {attributes: true, childList: true,'
            '  characterData: true, subtree: true});')

    def progress_log(self):
        return self.app.run_js('return window.__progress;')

    def queue_rows(self):
        """The queue panel's rows: name, state text and percentage."""
        return self.app.run_js(
            'return [...document.querySelectorAll("#queue-list .queue-row")].map(row => ({'
            '  job: Number(row.dataset.job), name: row.querySelector(".queue-name").textContent,'
            '  state: row.querySelector(".queue-state").textContent,'
            '  pct: row.querySelector(".queue-pct").textContent}));')

    def queue_stage(self):
        """The state text of the queue panel's first row, or None without one."""
        rows = self.queue_rows()
        return rows[0]['state'] if rows else None

    def hidden(self, element_id):
        return self.app.run_js('return document.getElementById(arguments[0]).classList.contains("hidden");',
                               element_id)

    def text(self, element_id):
        return self.app.run_js('return document.getElementById(arguments[0]).textContent;', element_id)

    def cards(self):
        return self.app.run_js(
            'return [...document.querySelectorAll("#lib-grid .card-wrap")].map(wrap => {'
            '  const card = wrap.querySelector(".card"), img = wrap.querySelector(".thumb");'
            '  return {id: card.dataset.id, name: wrap.querySelector(".name").textContent,'
            '    title: card.title, date: wrap.querySelector(".date").textContent,'
            '    dims: wrap.querySelector(".dims").textContent, shown: !wrap.classList.contains("hidden"),'
            '    thumb: img.getAttribute("src"), thumbWidth: img.naturalWidth, complete: img.complete};'
            '});')

    def wait_for_cards(self, count, timeout=30):
        # Wrapped in a tuple: an empty grid is a result too, not a reason to keep waiting.
        return self.app.wait_for(lambda: (lambda c: (c,) if len(c) == count else None)(self.cards()),
                                 timeout, f'{count} cards')[0]

    def wait_until_idle(self, timeout=60):
        """Until the queue panel has gone: no conversion waits, runs or has just ended."""
        self.app.wait_for(lambda: self.hidden('queue-panel'), timeout, 'the queue panel to hide')

    def element(self, css):
        return self.app.driver.find_element(By.CSS_SELECTOR, css)

    def click(self, css):
        self.element(css).click()

    def hover_and_click_delete(self, index):
        wrap = self.app.driver.find_elements(By.CSS_SELECTOR, '#lib-grid .card-wrap')[index]
        ActionChains(self.app.driver).move_to_element(wrap).pause(0.3).move_to_element(
            wrap.find_element(By.CSS_SELECTOR, '.del')).click().perform()
        self.app.wait_for(lambda: not self.hidden('confirm-overlay'), what='the confirmation dialog')

    def click_backdrop(self, overlay_id):
        """A click on the dimmed area near the window's corner, outside the dialog's card."""
        overlay = self.app.driver.find_element(By.ID, overlay_id)
        ActionChains(self.app.driver).move_to_element_with_offset(overlay, -overlay.size['width'] // 2 + 15,
                                                                  -overlay.size['height'] // 2 + 15).click().perform()

    def settle(self, seconds=0.3):
        time.sleep(seconds)

    def open_file_dialogs(self):
        return self.app.x('xdotool', 'search', '--name', '^Открыть$', check=False).split()

    def press_keys(self, window, *keys):
        self.app.press_keys(window, *keys)


def instrument_viewer(app):
    """Keeps each viewer the page creates (window.__viewer) and the address of every tile it loads
    (window.__tileUrls). The page makes its viewers through the library's global, so wrapping the
    global sees them all."""
    app.run_js(
        'if (window.__viewerWrapped) return;'
        'window.__viewerWrapped = true;'
        'window.__tileUrls = [];'
        'const original = window.OpenSeadragon;'
        'window.OpenSeadragon = Object.assign((options) => {'
        '  const viewer = original(options);'
        '  viewer.addHandler("tile-loaded", (e) => window.__tileUrls.push(e.tile.getUrl()));'
        '  window.__viewer = viewer;'
        '  return viewer;'
        '}, original);')


# Plays the update channel inside a second copy of the page: the real bridge object is frozen
# and its check runs before a test could touch it, so the copy gets a bridge whose commands and
# events are the real ones and whose update check answers what the test asks for.
UPDATE_FRAME_SCRIPT = '''
const [offer, stepMs] = args;
window.__updateLog = {events: [], relaunched: 0, alerts: [], warnings: []};
window.__bridgeFor = (frameWindow) => {
  frameWindow.alert = (text) => window.__updateLog.alerts.push(String(text));
  const warn = frameWindow.console.warn.bind(frameWindow.console);
  frameWindow.console.warn = (...parts) => { window.__updateLog.warnings.push(parts.map(String)); warn(...parts); };
  const overlayState = () => {
    const doc = frameWindow.document;
    return {hidden: doc.getElementById('progress-overlay').classList.contains('hidden'),
            stage: doc.getElementById('progress-stage').textContent,
            pct: doc.getElementById('progress-pct').textContent};
  };
  return {
    call: (name, callArgs) => __SHELL__.call(name, callArgs),
    listen: (event, handler) => __SHELL__.listen(event, handler),
    openFileDialog: (options) => __SHELL__.openFileDialog(options),
    checkForUpdate: async () => {
      await new Promise((resolve) => setTimeout(resolve, offer?.checkMs ?? 0));
      return offer && {
        available: true, currentVersion: '0.1.3', version: offer.version, date: null,
        body: offer.body ?? null, rawJson: {},
        async downloadAndInstall(onEvent) {
          for (const event of offer.events) {
            await new Promise((resolve) => setTimeout(resolve, stepMs));
            onEvent(event);
            window.__updateLog.events.push({event: event.event, ...overlayState()});
          }
          if (offer.fail) throw offer.fail;
        },
      };
    },
    relaunch: () => { window.__updateLog.relaunched += 1; },
  };
};
const html = await (await fetch('index.html')).text();
const frame = document.createElement('iframe');
frame.id = 'update-frame';
frame.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:1000;';
frame.srcdoc = html.replace('<head>', `<head><base href="${location.href}">`
  + '<script>window.__SHELL__ = parent.__bridgeFor(window);</scr' + 'ipt>');
document.getElementById('update-frame')?.remove();
document.body.append(frame);
'''


class UpdateFrame:
    """A copy of the page in a frame over the real one, offered the given update at its start."""

    def __init__(self, app, offer, step_ms=250):
        self.app = app
        app.run_async_js(UPDATE_FRAME_SCRIPT, offer, step_ms)

    def run(self, script, *args):
        return self.app.run_js(
            'const doc = document.getElementById("update-frame").contentDocument;' + script, *args)

    def hidden(self, element_id):
        return self.run('return doc.getElementById(arguments[0]).classList.contains("hidden");', element_id)

    def text(self, element_id):
        return self.run('return doc.getElementById(arguments[0]).textContent;', element_id)

    def css_class(self, element_id):
        return self.run('return doc.getElementById(arguments[0]).className;', element_id)

    def click(self, element_id):
        self.run('doc.getElementById(arguments[0]).click();', element_id)

    def click_backdrop(self, overlay_id):
        self.run('doc.getElementById(arguments[0]).dispatchEvent(new MouseEvent("click", {bubbles: true}));',
                 overlay_id)

    def wait_for_offer(self, timeout=15):
        self.app.wait_for(lambda: self.run('return !!doc.getElementById("confirm-overlay")') and
                          not self.hidden('confirm-overlay'), timeout, 'the update offer')

    def log(self):
        return self.app.run_js('return window.__updateLog;')


class FilesPageTestCase(AppTestCase):
    """One app per class with its page, alerts recorded, and a folder for the files a test makes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        cls.page.record_alerts()
        cls.files = cls.app.temp / 'files'
        cls.files.mkdir()
