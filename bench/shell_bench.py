#!/usr/bin/python3
"""Window benchmark: start-up to the page's first library answer, and tiles
through the map scheme as the page loads them, with peak memory.

    /usr/bin/python3 bench/shell_bench.py [--build build] [--runs 7] [--tiles 1000]

Start-up runs the app normally (no WebDriver) with PLEXORA_STARTUP_TRACE and
reads its milestones; the tile run drives the page through the test harness
and times fetches and image loads inside the page. Peak memory is each
process's VmHWM (the app, its web process and its network process).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))
import harness  # noqa: E402

MILESTONES = ['main', 'gtk-ready', 'window-shown', 'page-committed', 'page-loaded', 'first-bridge-message',
              'list-library-answered']


def process_tree(pid):
    """pid and its descendants."""
    children = {}
    for entry in Path('/proc').iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / 'stat').read_text().rsplit(')', 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo += children.get(current, [])
    return tree


def peak_rss_mib(pid):
    """{process name: VmHWM in MiB} for the process and its descendants."""
    peaks = {}
    for member in process_tree(pid):
        try:
            status = Path(f'/proc/{member}/status').read_text()
        except OSError:
            continue
        fields = dict(line.split(':', 1) for line in status.splitlines() if ':' in line)
        if 'VmHWM' in fields:
            peaks[fields['Name'].strip()] = int(fields['VmHWM'].split()[0]) / 1024
    return peaks


def seed_library(data_home, maps):
    folder = data_home / 'ru.plexora.viewer'
    folder.mkdir(parents=True, exist_ok=True)
    records = [
        f'{{"id":"bench-{i}","name":"Карта {i}","width":20000,"height":14000,"tile_size":256,'
        f'"max_level":15,"tile_count":5790,"created_at":{1700000000000 + i}}}' for i in range(maps)]
    (folder / 'library.json').write_text('[' + ','.join(records) + ']')


def start_once(binary, display, work):
    trace = work / 'trace.txt'
    trace.unlink(missing_ok=True)
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=str(work / 'data'), NO_AT_BRIDGE='1',
               GSETTINGS_BACKEND='memory', PLEXORA_STARTUP_TRACE=str(trace))
    started = time.time_ns() // 1000
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        marks = {}
        while time.monotonic() < deadline:
            if trace.exists():
                marks = dict((name, int(at)) for name, at in
                             (line.split() for line in trace.read_text().splitlines() if line.strip()))
            if 'list-library-answered' in marks:
                break
            time.sleep(0.01)
        time.sleep(0.5)  # let the page settle before reading peak memory
        memory = peak_rss_mib(app.pid)
    finally:
        app.terminate()
        app.wait(10)
    return {name: (at - started) / 1000 for name, at in marks.items()}, memory


def bench_start(binary, runs):
    xvfb = harness.Xvfb()
    work = Path(tempfile.mkdtemp(prefix='plexora-bench-'))
    try:
        seed_library(work / 'data', 12)
        start_once(binary, xvfb.display, work)  # warm the file cache
        results = [start_once(binary, xvfb.display, work) for _ in range(runs)]
    finally:
        xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f'Start-up, {runs} runs, median ms after spawn (min–max):')
    previous = 0.0
    for name in MILESTONES:
        values = [marks[name] for marks, _ in results if name in marks]
        if not values:
            print(f'  {name:24} never reached')
            continue
        median = statistics.median(values)
        print(f'  {name:24} {median:7.0f}  (+{median - previous:4.0f})   {min(values):.0f}–{max(values):.0f}')
        previous = median
    memory = {}
    for _, peaks in results:
        for name, mib in peaks.items():
            memory[name] = max(memory.get(name, 0), mib)
    print('Peak RSS at start-up (MiB): ' + ', '.join(f'{n} {m:.0f}' for n, m in sorted(memory.items())) +
          f'; total {sum(memory.values()):.0f}')


TILE_FETCH = '''
  const [urls, round] = args;
  const t0 = performance.now();
  const sizes = await Promise.all(urls.map(u => fetch(u + '?fetch=' + round).then(r => r.arrayBuffer())
                                              .then(b => b.byteLength)));
  const t1 = performance.now();
  for (const u of urls) await (await fetch(u + '?seq=' + round)).arrayBuffer();
  const t2 = performance.now();
  await Promise.all(urls.map(u => new Promise((done, fail) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = done;
    image.onerror = fail;
    image.src = u + '?img=' + round;
  })));
  const t3 = performance.now();
  return {parallel: t1 - t0, sequential: t2 - t1, images: t3 - t2, bytes: sizes.reduce((a, b) => a + b, 0)};
'''


def bench_tiles(count, rounds):
    with harness.App() as app:
        tile = app.temp / 'tile.jpg'
        subprocess.run(['convert', '-size', '256x256', 'plasma:', '-quality', '82', f'jpg:{tile}'], check=True)
        urls = []
        side = int(count ** 0.5) + 1
        for n in range(count):
            level_dir = app.data_folder / 'maps' / 'bench' / 'tiles' / '14'
            level_dir.mkdir(parents=True, exist_ok=True)
            name = f'{n % side}_{n // side}.jpg'
            shutil.copyfile(tile, level_dir / name)
            urls.append(f'map://localhost/bench/tiles/14/{name}')
        results = [app.run_async_js(TILE_FETCH, urls, r) for r in range(rounds)]
        app_pid = next(p for p in process_tree(app.driver_process.pid)
                       if Path(f'/proc/{p}/exe').resolve() == Path(app.binary).resolve())
        memory = peak_rss_mib(app_pid)
    kib = results[0]['bytes'] / count / 1024
    print(f'{count} tiles of {kib:.1f} KiB through map://, {rounds} rounds, median ms (min–max):')
    for key, label in [('parallel', 'fetch, all at once'), ('sequential', 'fetch, one after another'),
                       ('images', '<img> load, all at once')]:
        values = [r[key] for r in results]
        print(f'  {label:28} {statistics.median(values):7.0f}   {min(values):.0f}–{max(values):.0f}')
    print('Peak RSS after the tile runs (MiB): ' +
          ', '.join(f'{n} {m:.0f}' for n, m in sorted(memory.items())) + f'; total {sum(memory.values()):.0f}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default=str(ROOT / 'build'))
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--tiles', type=int, default=1000)
    parser.add_argument('--rounds', type=int, default=5)
    options = parser.parse_args()
    binary = str(Path(options.build) / 'core' / 'plexora')
    os.environ.setdefault('PLEXORA_BINARY', binary)
    bench_start(binary, options.runs)
    bench_tiles(options.tiles, options.rounds)


if __name__ == '__main__':
    main()
