#!/usr/bin/env python3
# Feeds mutated PDFs to the page-drawing helper and counts how it ends:
# crashes and hangs are kept in crashes/ beside the seeds for a test. The
# starter survives either by design (the helper is a process of its own);
# this looks for what poppler does with broken pages.
#
#   fuzz_render.py HELPER SECONDS RANDOM_SEED SEED.pdf...
# HELPER is any executable that serves --render-page (plexora, a unit test).
import os, random, subprocess, sys, time, struct
P = sys.argv[1]; seconds = float(sys.argv[2])
rnd = random.Random(int(sys.argv[3]))
seeds = [open(f, 'rb').read() for f in sys.argv[4:]]
extremes = [b'0', b'-1', b'1e308', b'99999999', b'-99999999', b'NaN', b'0.0000001', b'2147483647', b'/Foo', b'[', b']', b'<<', b'>>', b'q', b'Q', b'cm', b'Do', b'BI', b'ID', b'EI']
def mutate(d):
    d = bytearray(d)
    for _ in range(rnd.randint(1, 8)):
        k = rnd.random(); i = rnd.randrange(len(d))
        if k < 0.4: d[i] = rnd.randrange(256)
        elif k < 0.7:
            # replace a token-ish run with an extreme
            j = min(len(d), i + rnd.randint(1, 6)); d[i:j] = rnd.choice(extremes)
        elif k < 0.85:
            j = min(len(d), i + rnd.randint(1, 200)); d[i:i] = d[i:j] * rnd.randint(1, 20)
        else:
            j = min(len(d), i + rnd.randint(1, 200)); del d[i:j]
    return bytes(d)
end = time.time() + seconds; runs = 0; crashes = 0; hangs = 0; codes = {}
os.makedirs('crashes', exist_ok=True)
while time.time() < end:
    data = mutate(rnd.choice(seeds)); open('case.pdf', 'wb').write(data); runs += 1
    try:
        r = subprocess.run([P, '--render-page', 'case.pdf', '0', '36', '0', str(300 << 20), '0', '0'], capture_output=True, timeout=20)
        if r.returncode == 0 and len(r.stdout) == 8:
            w, h = struct.unpack('<II', r.stdout)
            if 0 < w <= 4000 and 0 < h <= 4000:
                r = subprocess.run([P, '--render-page', 'case.pdf', '0', '36', '64', str(300 << 20), str(w), str(h)], capture_output=True, timeout=20)
                if r.returncode == 0 and len(r.stdout) != w * h * 3: print('short output', len(r.stdout), w, h)
        codes[r.returncode] = codes.get(r.returncode, 0) + 1
        if r.returncode < 0 or r.returncode >= 128:
            crashes += 1; open('crashes/crash-%d.pdf' % crashes, 'wb').write(data)
    except subprocess.TimeoutExpired:
        hangs += 1; open('crashes/hang-%d.pdf' % hangs, 'wb').write(data)
print('runs', runs, 'crashes', crashes, 'hangs', hangs, 'codes', codes)
