#!/usr/bin/env python3
"""Writes zoning-map PDFs that hold their map in the ways real files do, for the placement
benchmark and for looking at by hand:

  whole.pdf          one lossless RGB picture covering the page (the map as one picture)
  tiled-4x4.pdf      the same pixels as 16 tiles, inside a form within a form (as GIS exports
                     write them)
  strips-3.pdf       the same pixels as three strips one above the other
  strips-side.pdf    the same pixels as three strips side by side
  rotated-90.pdf     the picture placed turned by 90 degrees
  raster-zones.pdf   the picture with zone outlines, hatching and labels drawn over it
  drawn-cyrillic.pdf a drawn map on an A0 sheet: filled zones, boundaries, Cyrillic labels

  make_map_layouts.py OUTDIR [WIDTH HEIGHT]     (default 4000 x 3000)

The picture is 1 pixel per 0.24 pt (300 dpi), its pixels a pattern of flat zones with thin lines,
so a stitched map can be compared with the whole one byte for byte."""
import sys
import zlib
from pathlib import Path


def picture_rows(width, height):
    """Rows of RGB bytes: zones of flat colour 97 px wide and 61 px high, with a dark line where
    they meet."""
    colours = [(230, 200, 160), (180, 220, 170), (250, 240, 150), (200, 200, 230), (240, 180, 180)]
    for y in range(height):
        if y % 61 == 0:
            yield bytes((60, 60, 60)) * width
            continue
        band = y // 61
        row = bytearray()
        for x0 in range(0, width, 97):
            span = min(97, width - x0)
            colour = colours[(x0 // 97 + band * 2) % len(colours)]
            row += bytes((60, 60, 60)) + bytes(colour) * (span - 1)
        yield bytes(row[:width * 3])


def write_pdf(path, objects):
    out = bytearray(b'%PDF-1.5\n%\xe2\xe3\xcf\xd3\n')
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    out += b''.join(b'%010d 00000 n \n' % offset for offset in offsets)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    Path(path).write_bytes(bytes(out))


def stream(dictionary, data):
    return b'<< ' + dictionary + b' /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'


def image(width, height, rows):
    data = zlib.compress(b''.join(rows), 6)
    return stream(b'/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB '
                  b'/BitsPerComponent 8 /Filter /FlateDecode' % (width, height), data)


def page_pdf(path, page_w, page_h, content, xobjects, fonts=b''):
    """A one-page PDF: objects 1-4 are the catalogue, the page tree, the page and its content;
    `xobjects` are (name, object body) pairs numbered from 5, `fonts` a /Font dictionary."""
    names = b' '.join(b'/%s %d 0 R' % (name.encode(), 5 + i) for i, (name, _) in enumerate(xobjects))
    write_pdf(path, [
        b'<< /Type /Catalog /Pages 2 0 R >>',
        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents 4 0 R /Resources << /XObject << %s >> %s >> >>'
        % (page_w, page_h, names, fonts),
        stream(b'', content),
    ] + [body for _, body in xobjects])


def cut(rows, x0, y0, w, h):
    return [row[x0 * 3:(x0 + w) * 3] for row in rows[y0:y0 + h]]


CYRILLIC_FONT = (b'/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding '
                 b'/Differences [192 /afii10017 /afii10018 /afii10019 /afii10020 /afii10021 /afii10022 /afii10024 '
                 b'/afii10025 /afii10026 /afii10027 /afii10028 /afii10029 /afii10030 /afii10031 /afii10032 '
                 b'/afii10033 /afii10034 /afii10035 /afii10036 /afii10037 /afii10038 /afii10039 /afii10040 '
                 b'/afii10041 /afii10042 /afii10043 /afii10044 /afii10045 /afii10046 /afii10047 /afii10048 '
                 b'/afii10049] >> >> >>')


def cyrillic(text):
    """Capital Cyrillic letters in the font's encoding above (А = 192 …)."""
    return bytes(192 + ord(ch) - ord('А') if 'А' <= ch <= 'Я' else ord(ch) for ch in text)


def zones(page_w, page_h, step, labels=True):
    """Filled zones with boundaries, hatching on every third and a label in each."""
    out = bytearray()
    names = ['ЖИЛАЯ ЗОНА', 'ОБЩЕСТВЕННАЯ', 'ПРОИЗВОДСТВЕННАЯ', 'РЕКРЕАЦИОННАЯ', 'ТРАНСПОРТ']
    colours = [(1, 0.9, 0.6), (0.9, 0.7, 0.7), (0.75, 0.75, 0.9), (0.7, 0.9, 0.7), (0.85, 0.85, 0.85)]
    index = 0
    y = 0.0
    while y < page_h:
        x = 0.0
        while x < page_w:
            r, g, b = colours[index % len(colours)]
            out += b'%.2f %.2f %.2f rg %.2f %.2f %.2f %.2f re f\n' % (r, g, b, x, y, step, step * 0.7)
            out += b'0.2 0.2 0.2 RG 0.3 w %.2f %.2f %.2f %.2f re S\n' % (x, y, step, step * 0.7)
            if index % 3 == 0:
                for k in range(1, 8):
                    out += b'0.5 0.1 0.1 RG 0.1 w %.2f %.2f m %.2f %.2f l S\n' % (
                        x + k * step / 8, y, x, y + k * step * 0.7 / 8)
            if labels:
                out += b'BT /F1 %.2f Tf 0 g %.2f %.2f Td (%s) Tj ET\n' % (
                    step / 14, x + step * 0.08, y + step * 0.3, cyrillic(names[index % len(names)]))
            index += 1
            x += step
        y += step * 0.7
    return bytes(out)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (4000, 3000)
    rows = list(picture_rows(width, height))
    pw, ph = width * 0.24, height * 0.24
    place = b'q %.4f 0 0 %.4f %.4f %.4f cm /%s Do Q\n'

    page_pdf(out / 'whole.pdf', pw, ph, place % (pw, ph, 0, 0, b'Im0'), [('Im0', image(width, height, rows))])

    # 16 tiles in a form (its /Matrix scales pixels to points) within a form.
    tw, th = -(-width // 4), -(-height // 4)
    tiles, names, body = [], [], bytearray()
    for r in range(4):
        for c in range(4):
            x0, y0 = c * tw, r * th
            w, h = min(tw, width - x0), min(th, height - y0)
            name = 'T%d' % len(tiles)
            tiles.append((name, image(w, h, cut(rows, x0, y0, w, h))))
            body += b'q %d 0 0 %d %d %d cm /%s Do Q\n' % (w, h, x0, height - y0 - h, name.encode())
    tile_names = b' '.join(b'/%s %d 0 R' % (n.encode(), 7 + i) for i, (n, _) in enumerate(tiles))
    inner = stream(b'/Type /XObject /Subtype /Form /BBox [0 0 %d %d] /Matrix [0.24 0 0 0.24 0 0] '
                   b'/Resources << /XObject << %s >> >>' % (width, height, tile_names), bytes(body))
    outer = stream(b'/Type /XObject /Subtype /Form /BBox [0 0 %.2f %.2f] /Resources << /XObject << /Fi 6 0 R >> >>'
                   % (pw, ph), b'/Fi Do')
    page_pdf(out / 'tiled-4x4.pdf', pw, ph, b'/Fo Do', [('Fo', outer), ('Fi', inner)] + tiles)

    for name, boxes in (('strips-3.pdf', [(0, 0, width, height // 3), (0, height // 3, width, height // 3),
                                          (0, 2 * (height // 3), width, height - 2 * (height // 3))]),
                        ('strips-side.pdf', [(0, 0, width // 3, height), (width // 3, 0, width // 3, height),
                                             (2 * (width // 3), 0, width - 2 * (width // 3), height)])):
        content, pictures = bytearray(), []
        for i, (x0, y0, w, h) in enumerate(boxes):
            pictures.append(('S%d' % i, image(w, h, cut(rows, x0, y0, w, h))))
            content += place % (w * 0.24, h * 0.24, x0 * 0.24, (height - y0 - h) * 0.24, b'S%d' % i)
        page_pdf(out / name, pw, ph, bytes(content), pictures)

    page_pdf(out / 'rotated-90.pdf', ph, pw, b'q 0 %.4f %.4f 0 %.4f 0 cm /Im0 Do Q\n' % (pw, -ph, ph),
             [('Im0', image(width, height, rows))])
    page_pdf(out / 'raster-zones.pdf', pw, ph, place % (pw, ph, 0, 0, b'Im0') + zones(pw, ph, pw / 6),
             [('Im0', image(width, height, rows))], CYRILLIC_FONT)
    # A0 portrait: 841 x 1189 mm.
    a0_w, a0_h = 2383.94, 3370.39
    page_pdf(out / 'drawn-cyrillic.pdf', a0_w, a0_h, zones(a0_w, a0_h, 60), [], CYRILLIC_FONT)


if __name__ == '__main__':
    main()
