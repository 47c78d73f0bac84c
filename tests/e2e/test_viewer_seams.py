"""Tiles meet without a seam: a map of one flat colour, looked at in the real window at a table of
fractional zooms and positions, shows no line at any tile edge.

Each view is taken from the X server as the user sees it. In a flat map every pixel inside the map
has the map's colour (give or take the JPEG's rounding), so a column or row of the screen where
most pixels are darker or lighter than that is a line the viewer drew: a seam.
"""

import harness
from harness import AppTestCase
from page_support import Page, instrument_viewer, make_map_pdf, read_ppm

WIDTH, HEIGHT = 3000, 2000
# Screen pixels per map pixel, none of them whole, from coarser levels up to the viewer's limit of
# 2.5, at three centres that put tile edges at fractional screen positions. The library's own
# canvas drawer leaves lines in 15 of these 36 views, from 1.61 up.
ZOOMS = [0.37, 0.53, 0.71, 0.89, 1.13, 1.29, 1.61, 1.83, 2.13, 2.29, 2.37, 2.5]
CENTRES = [(0.5, 0.5), (0.3137, 0.4471), (0.7071, 0.618)]
# A pixel this far from the map's colour in any channel is not the map's. A flat colour's JPEG
# tiles stay within a level or two of it; the seams were 2 to 4 pixels wide and 5 to 20 levels
# darker, the background showing through where neighbouring tiles only partly cover a pixel.
TOLERANCE = 4
# A line is a column or row where at least this share of the map's pixels is off.
LINE_SHARE = 0.5

MOVE_AND_WAIT = '''
const [zoom, fx, fy] = args;
const viewer = window.__viewer, item = viewer.world.getItemAt(0), P = OpenSeadragon.Point;
const frame = () => new Promise(done => requestAnimationFrame(done));
viewer.viewport.zoomTo(item.imageToViewportZoom(zoom), null, true);
viewer.viewport.panTo(item.imageToViewportCoordinates(new P(fx * item.source.width, fy * item.source.height)), true);
await frame(); await frame();
while (!item.getFullyLoaded() || viewer.isAnimating()) await frame();
await frame(); await frame();
const osd = document.getElementById('osd').getBoundingClientRect();
const map = viewer.viewport.viewportToViewerElementRectangle(item.getBounds(true));
const nav = viewer.navigator.element.getBoundingClientRect();
return {
  region: [Math.max(osd.left, osd.left + map.x), Math.max(osd.top, osd.top + map.y),
           Math.min(osd.right, osd.left + map.x + map.width), Math.min(osd.bottom, osd.top + map.y + map.height)],
  navigator: [nav.left, nav.top, nav.right, nav.bottom],
  shown: viewer.viewport.deltaPixelsFromPoints(
    item.imageToViewportCoordinates(new P(1, 0)).minus(item.imageToViewportCoordinates(new P(0, 0))), true).x,
};
'''


def find_lines(path, region, navigator):
    """Columns and rows inside `region` (left, top, right, bottom: the map's pixels on screen, less
    a 2-pixel rim, and less the overview in the corner) where most pixels are off the map's
    colour. The colour is the most common one inside."""
    width, _, pixels = read_ppm(path)
    left, top, right, bottom = (int(region[0]) + 2, int(region[1]) + 2, int(region[2]) - 2, int(region[3]) - 2)
    nav_left, nav_top = int(navigator[0]) - 2, int(navigator[1]) - 2
    channels = [pixels[c::3] for c in range(3)]
    sample = [(channels[0][at], channels[1][at], channels[2][at])
              for y in range(top, bottom, 5) for at in range(y * width + left, y * width + right, 5)]
    flat = max(set(sample), key=sample.count)
    # One byte per pixel: 1 where any channel is off by more than the tolerance.
    mask = 0
    for value, channel in zip(flat, channels):
        table = bytes(1 if abs(level - value) > TOLERANCE else 0 for level in range(256))
        mask |= int.from_bytes(channel.translate(table), 'big')
    off = mask.to_bytes(len(channels[0]), 'big')

    columns = []
    for x in range(left, right):
        end = min(bottom, nav_top) if x >= nav_left else bottom
        column = off[top * width + x:end * width + x:width]
        if column and sum(column) >= LINE_SHARE * len(column):
            columns.append(x)
    rows = []
    for y in range(top, bottom):
        end = min(right, nav_left) if y >= nav_top else right
        row = off[y * width + left:y * width + end]
        if row and sum(row) >= LINE_SHARE * len(row):
            rows.append(y)
    return flat, columns, rows


def measure_seams(app, screenshots, settings=None):
    """Opens the flat map with the page's viewer (or with `settings` laid over its options) and
    gives, per case of ZOOMS × CENTRES, the lines found. The viewer stays open at the last case."""
    instrument_viewer(app)
    if settings:
        app.run_js('const wrapped = window.OpenSeadragon, extra = arguments[0];'
                   'window.OpenSeadragon = Object.assign((options) => wrapped({...options, ...extra}), wrapped);',
                   settings)
    app.driver.find_elements('css selector', '#lib-grid .card')[0].click()
    app.wait_for(lambda: app.run_js('const item = window.__viewer?.world?.getItemAt(0);'
                                    'return !!item && item.getFullyLoaded();'), timeout=60, what='the first view')
    results = []
    for fx, fy in CENTRES:
        for zoom in ZOOMS:
            view = app.run_async_js(MOVE_AND_WAIT, zoom, fx, fy)
            shot = screenshots / f'seams-{zoom:.2f}-{fx:.2f}.ppm'
            app.x('import', '-window', app.window_id(), '-depth', '8', str(shot))
            flat, columns, rows = find_lines(shot, view['region'], view['navigator'])
            results.append({'zoom': zoom, 'centre': (fx, fy), 'shown': view['shown'], 'flat': flat,
                            'columns': columns, 'rows': rows})
    return results


class SeamTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = Page(cls.app)
        pdf = make_map_pdf(cls.app.temp / 'Ровная зона.pdf', WIDTH, HEIGHT, 'flat')
        cls.app.call('convert_pdf', {'path': str(pdf)})
        cls.page.reload()
        cls.page.wait_for_cards(1)

    def test_no_line_at_any_tile_edge_at_fractional_zooms_and_positions(self):
        work = self.app.temp / 'seams'
        work.mkdir()
        results = measure_seams(self.app, work)
        # The last view, at the viewer's limit, as the user sees it.
        self.app.screenshot('viewer-flat-map-max-zoom')
        self.page.click('#viewer-home')
        for result in results:
            with self.subTest(zoom=result['zoom'], centre=result['centre']):
                self.assertAlmostEqual(result['shown'], result['zoom'], places=3)
                self.assertEqual((result['columns'], result['rows']), ([], []), result)


if __name__ == '__main__':
    harness.main()
