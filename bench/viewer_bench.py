#!/usr/bin/python3
"""Map viewer benchmark in the real window under Xvfb: a 20000 × 14000 zoning map made by the
project's own pipeline, opened from its card by a fresh app each run.

Reports the time from the click on the card to the first view drawn with all its tiles (median
and every run), then the frame rate and the longest frame while the view pans by script for 3 s.
With --compare the same runs are made with other viewer settings as well.

  bench/viewer_bench.py [--build BUILD_DIR] [--runs N] [--compare '{"drawer": "webgl"}']
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
WIDTH, HEIGHT = 20000, 14000


def prepare_map(build):
    """The converted map, made once and kept in the build tree."""
    work = build / 'bench-work'
    data_home = work / 'viewer-data'
    if (data_home / 'ru.plexora.viewer' / 'library.json').exists():
        return data_home
    work.mkdir(parents=True, exist_ok=True)
    pdf = work / f'zoning-{WIDTH}x{HEIGHT}.pdf'
    if not pdf.exists():
        subprocess.run([build / 'bench' / 'make_zoning_pdf', str(WIDTH), str(HEIGHT), pdf], check=True)
    subprocess.run([build / 'core' / 'plexora', 'convert', pdf], check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, 'XDG_DATA_HOME': str(data_home)})
    return data_home


def one_run(data_home, probe, settings, pan):
    from harness import App
    # Each run opens the map as never seen before: the view the previous run panned to would
    # otherwise be restored, and the runs would measure different views.
    (data_home / 'ru.plexora.viewer' / 'views.json').unlink(missing_ok=True)
    with App(data_home=data_home) as app:
        app.wait_for(lambda: app.run_js('return document.querySelectorAll(".card").length === 1'),
                     what='the card')
        app.run_js(probe)
        app.run_js('window.__viewerProbe.settings = arguments[0];', settings)
        opened = app.run_async_js('return await window.__viewerProbe.open(0);')
        panned = app.run_async_js('return await window.__viewerProbe.pan(3);') if pan else None
        return opened, panned


def measure(data_home, probe, settings, runs):
    opens, pans = [], []
    for index in range(runs):
        opened, panned = one_run(data_home, probe, settings, pan=True)
        opens.append(opened)
        pans.append(panned)
        print(f'  run {index + 1}: first view {opened:.0f} ms, pan {panned["fps"]:.1f} fps, '
              f'longest frame {panned["longestFrameMs"]:.0f} ms', flush=True)
    return {
        'first_view_ms_median': statistics.median(opens),
        'first_view_ms': [round(ms) for ms in opens],
        'pan_fps_median': statistics.median(p['fps'] for p in pans),
        'longest_frame_ms_max': max(p['longestFrameMs'] for p in pans),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', type=Path, default=ROOT / 'build')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--compare', action='append', default=[], metavar='JSON',
                        help='viewer settings to measure as well, e.g. \'{"drawer": "webgl"}\'')
    args = parser.parse_args()
    build = args.build.resolve()
    subprocess.run(['cmake', '--build', build, '--target', 'plexora', 'make_zoning_pdf'], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))
    os.environ.update(PLEXORA_BINARY=str(build / 'core' / 'plexora'), NO_AT_BRIDGE='1',
                      GSETTINGS_BACKEND='memory')
    data_home = prepare_map(build)
    probe = (ROOT / 'bench' / 'viewer_probe.js').read_text()

    results = {}
    for settings in [{}] + [json.loads(text) for text in args.compare]:
        label = json.dumps(settings) if settings else 'page settings'
        print(f'{label}, {WIDTH}×{HEIGHT} map, {args.runs} runs:', flush=True)
        results[label] = measure(data_home, probe, settings, args.runs)
    print(json.dumps(results, indent=2))


if __name__ == '__main__':
    main()
