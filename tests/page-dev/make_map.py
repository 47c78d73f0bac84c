#!/usr/bin/env python3
"""Writes a small tiled map (thumbnail, tile pyramid, catalogue record) into a data folder with
ImageMagick, so the page can be looked at before the converter runs here."""
import argparse
import json
import math
import pathlib
import subprocess
import uuid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--data', required=True, type=pathlib.Path)
    parser.add_argument('--name', default='Карта зонирования')
    parser.add_argument('--width', type=int, default=3000)
    parser.add_argument('--height', type=int, default=2000)
    args = parser.parse_args()

    map_id = str(uuid.uuid4())
    folder = args.data / 'maps' / map_id
    folder.mkdir(parents=True)
    source = folder / 'source.png'
    w, h = args.width, args.height
    subprocess.run(['convert', '-size', f'{w}x{h}', 'plasma:#7fb07f-#d8c08a', '-blur', '0x2',
                    '-stroke', '#444', '-strokewidth', '3', '-fill', 'none',
                    '-draw', ' '.join(f'line {x},0 {x},{h}' for x in range(0, w, 160)),
                    '-draw', ' '.join(f'line 0,{y} {w},{y}' for y in range(0, h, 160)),
                    str(source)], check=True)
    subprocess.run(['convert', str(source), '-resize', '480x', '-quality', '82',
                    str(folder / 'thumb.jpg')], check=True)

    max_level = math.ceil(math.log2(max(w, h)))
    tile_count = 0
    for level in range(max_level, -1, -1):
        scale = 2 ** (max_level - level)
        lw, lh = max(1, math.ceil(w / scale)), max(1, math.ceil(h / scale))
        out = folder / 'tiles' / str(level)
        out.mkdir(parents=True)
        cols, rows = math.ceil(lw / 256), math.ceil(lh / 256)
        subprocess.run(['convert', str(source), '-resize', f'{lw}x{lh}!', '-crop', '256x256',
                        '+repage', '-quality', '82', str(out / 'tile_%d.jpg')], check=True)
        for i in range(cols * rows):
            (out / f'tile_{i}.jpg').rename(out / f'{i % cols}_{i // cols}.jpg')
        tile_count += cols * rows
    source.unlink()

    record = {'id': map_id, 'name': args.name, 'width': w, 'height': h, 'tile_size': 256,
              'max_level': max_level, 'tile_count': tile_count, 'created_at': 0}
    catalogue = args.data / 'library.json'
    records = json.loads(catalogue.read_text()) if catalogue.exists() else []
    catalogue.write_text(json.dumps([record] + records, ensure_ascii=False))
    print(map_id)


if __name__ == '__main__':
    main()
