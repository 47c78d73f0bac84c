"""The map scheme as the page sees it: images, fetches, statuses, headers."""

import json
import subprocess

import harness
from harness import AppTestCase

BASE = 'map://localhost/'


def make_jpeg(path, size, colour):
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(['convert', '-size', size, f'xc:{colour}', f'jpg:{path}'], check=True)
    return path.read_bytes()


# What a fetch from the page learns about one response.
FETCH = '''
  const response = await fetch(args[0], args[1] || {});
  const bytes = new Uint8Array(await response.arrayBuffer());
  return {status: response.status, headers: [...response.headers].map(([k, v]) => k + ': ' + v),
          body: Array.from(bytes)};
'''

IMAGE = '''
  const image = new Image();
  image.crossOrigin = 'anonymous';
  const loaded = await new Promise(done => {
    image.onload = () => done(true);
    image.onerror = () => done(false);
    image.src = args[0];
  });
  return {loaded, width: image.naturalWidth, height: image.naturalHeight};
'''


class MapSchemeTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        maps = cls.app.data_folder / 'maps'
        cls.thumb = make_jpeg(maps / 'm1' / 'thumb.jpg', '64x48', 'red')
        cls.tile = make_jpeg(maps / 'm1' / 'tiles' / '0' / '0_0.jpg', '256x256', 'blue')
        make_jpeg(maps / 'm1' / 'upper.JPG', '8x8', 'green')
        (cls.app.data_folder / 'library.json').write_text('[]')

    def fetch(self, path, init=None):
        return self.app.run_async_js(FETCH, BASE + path, init)

    def test_served_files_have_their_bytes_type_and_cache_lifetime(self):
        cases = [
            ('m1/thumb.jpg', 'image/jpeg', self.thumb),
            ('m1/thumb.jpg?v=2', 'image/jpeg', self.thumb),
            ('/m1/thumb.jpg', 'image/jpeg', self.thumb),
            ('m1//thumb.jpg', 'image/jpeg', self.thumb),
            ('m1/tiles/0/0_0.jpg', 'image/jpeg', self.tile),
            ('m1/upper.JPG', 'application/octet-stream', None),
        ]
        for path, media_type, body in cases:
            with self.subTest(path=path):
                got = self.fetch(path)
                self.assertEqual(got['status'], 200)
                # The page can read only these two of the three headers; the
                # third (any origin may read) is why the fetch succeeded at all.
                self.assertEqual(sorted(got['headers']),
                                 ['cache-control: max-age=31536000', f'content-type: {media_type}'])
                if body is not None:
                    self.assertEqual(bytes(got['body']), body)

    def test_every_method_is_answered_as_a_get(self):
        for method in ('HEAD', 'POST'):
            with self.subTest(method=method):
                got = self.fetch('m1/thumb.jpg', {'method': method, **({'body': 'x'} if method == 'POST' else {})})
                self.assertEqual(got['status'], 200)
                self.assertIn('content-type: image/jpeg', got['headers'])
                if method == 'POST':
                    self.assertEqual(bytes(got['body']), self.thumb)

    def test_refused_paths_answer_without_any_header(self):
        # A 404 carries no header, so not even the one that lets the page read
        # it: the fetch fails as a network error and an image fails to load.
        for path in ('m1', 'm1/', 'm1/tiles', 'm1/thumb.jpg/', 'm1/missing.jpg', 'm1/../library.json',
                     'm1/%2E%2E/library.json', 'm1/..%5Clibrary.json', 'm1/C:'):
            with self.subTest(path=path):
                with self.assertRaises(harness.Rejected) as caught:
                    self.fetch(path)
                self.assertIn('Error', str(caught.exception.value))
                self.assertEqual(self.app.run_async_js(IMAGE, BASE + path)['loaded'], False)

    def test_images_load_from_the_scheme(self):
        self.assertEqual(self.app.run_async_js(IMAGE, BASE + 'm1/thumb.jpg'),
                         {'loaded': True, 'width': 64, 'height': 48})
        self.app.run_js(
            "const img = document.createElement('img'); img.id = 'e2e-thumb'; img.src = arguments[0];"
            "img.style = 'position:fixed;left:40px;top:80px;width:256px;border:2px solid white';"
            "document.body.append(img);", BASE + 'm1/tiles/0/0_0.jpg')
        self.app.wait_for(lambda: self.app.run_js("return document.getElementById('e2e-thumb').naturalWidth"))
        self.app.screenshot('map-scheme-tile')


if __name__ == '__main__':
    harness.main()
