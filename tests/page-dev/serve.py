#!/usr/bin/env python3
"""Development server for looking at the page in a desktop browser without the shell.

Serves the page from src/ with a fake bridge injected, the viewer library from node_modules,
and map files from a data folder to requests addressed to map.localhost (the page uses the
plain-HTTP form of the map scheme when the browser's user agent says Windows).
"""
import argparse
import http.server
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEV = ROOT / 'tests' / 'page-dev'
OSD = ROOT / 'node_modules' / 'openseadragon' / 'build' / 'openseadragon'
TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
         '.jpg': 'image/jpeg', '.png': 'image/png', '.json': 'application/json', '.svg': 'image/svg+xml'}


class Handler(http.server.BaseHTTPRequestHandler):
    data_dir: pathlib.Path

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        path = self.path.split('?', 1)[0]
        host = self.headers.get('Host', '').split(':')[0]
        if host == 'map.localhost':
            return self.send_file(self.data_dir / 'maps' / path.lstrip('/'), cors=True)
        if path == '/__dev/library.json':
            return self.send_file(self.data_dir / 'library.json')
        if path.startswith('/__dev/'):
            return self.send_file(DEV / path[len('/__dev/'):])
        if path.startswith('/openseadragon/'):
            return self.send_file(OSD / path[len('/openseadragon/'):])
        if path in ('', '/'):
            path = '/index.html'
        return self.send_file(ROOT / 'src' / path.lstrip('/'))

    def send_file(self, file, cors=False):
        try:
            body = file.read_bytes()
        except OSError:
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if file.name == 'index.html' and file.parent.name == 'src':
            body = body.replace(b'<link rel="stylesheet"',
                                b'<script src="/__dev/fake_shell.js"></script>\n  <link rel="stylesheet"', 1)
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(file.suffix, 'application/octet-stream'))
        self.send_header('Content-Length', str(len(body)))
        if cors:
            self.send_header('Access-Control-Allow-Origin', '*')
            self.send_header('Cache-Control', 'max-age=31536000')
        else:
            self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--data', required=True, type=pathlib.Path)
    parser.add_argument('--port', type=int, default=80)
    args = parser.parse_args()
    Handler.data_dir = args.data
    http.server.ThreadingHTTPServer(('127.0.0.1', args.port), Handler).serve_forever()


if __name__ == '__main__':
    main()
