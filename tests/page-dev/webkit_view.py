#!/usr/bin/python3
"""Shows the page in WebKitGTK with the fake bridge, for looking at it in the real engine before
the shell runs here. Serves the page under app://localhost/ and map files under map://localhost/,
then runs a scenario script inside the page; the scenario calls `await __dev.snap(name)` to have
the X screen saved as OUT/name.png and `__dev.done()` to end.

  xvfb-run -s '-screen 0 1100x760x24' tests/page-dev/webkit_view.py --data DIR --scenario FILE --out DIR
"""
import argparse
import json
import pathlib
import subprocess

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
gi.require_version('Soup', '3.0')
from gi.repository import Gio, GLib, Gtk, Soup, WebKit2  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEV = ROOT / 'tests' / 'page-dev'
OSD = ROOT / 'node_modules' / 'openseadragon' / 'build' / 'openseadragon'
TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
         '.jpg': 'image/jpeg', '.json': 'application/json'}


def respond(request, body, status=200, content_type=None, headers=()):
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(body))
    response = WebKit2.URISchemeResponse.new(stream, len(body))
    response.set_status(status, None)
    if content_type:
        response.set_content_type(content_type)
    if headers:
        soup_headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        for name, value in headers:
            soup_headers.append(name, value)
        response.set_http_headers(soup_headers)
    request.finish_with_response(response)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--data', required=True, type=pathlib.Path)
    parser.add_argument('--scenario', required=True, type=pathlib.Path)
    parser.add_argument('--out', required=True, type=pathlib.Path)
    parser.add_argument('--no-acceleration', action='store_true')
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    log = []

    def on_app(request):
        path = request.get_path().lstrip('/') or 'index.html'
        file = OSD / path[len('openseadragon/'):] if path.startswith('openseadragon/') else ROOT / 'src' / path
        try:
            body = file.read_bytes()
        except OSError:
            return respond(request, b'', 404)
        respond(request, body, content_type=TYPES.get(file.suffix, 'application/octet-stream'))

    def on_map(request):
        path = request.get_path()
        log.append(path)
        try:
            body = (args.data / 'maps' / path.lstrip('/')).read_bytes()
        except OSError:
            return respond(request, b'', 404)
        respond(request, body, content_type='image/jpeg',
                headers=[('Content-Type', 'image/jpeg'), ('Access-Control-Allow-Origin', '*'),
                         ('Cache-Control', 'max-age=31536000')])

    context = WebKit2.WebContext.get_default()
    context.register_uri_scheme('app', on_app)
    context.register_uri_scheme('map', on_map)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure('app')
    security.register_uri_scheme_as_cors_enabled('map')

    manager = WebKit2.UserContentManager()
    library = json.loads((args.data / 'library.json').read_text()) if (args.data / 'library.json').exists() else []
    prelude = f'window.__DEV_LIBRARY__ = {json.dumps(library)};\n'
    manager.add_script(WebKit2.UserScript.new(
        prelude + (DEV / 'fake_shell.js').read_text() + '\n' + (DEV / 'webkit_dev.js').read_text(),
        WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
    manager.add_script(WebKit2.UserScript.new(
        f'addEventListener("load", () => setTimeout(async () => {{ {args.scenario.read_text()} }}, 800));',
        WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.END, None, None))
    manager.register_script_message_handler('dev')

    view = WebKit2.WebView(user_content_manager=manager)
    settings = view.get_settings()
    settings.set_enable_write_console_messages_to_stdout(True)
    settings.set_enable_developer_extras(True)
    if args.no_acceleration:
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)

    def on_message(_manager, value):
        message = json.loads(value.get_js_value().to_string())
        if 'snap' in message:
            def take():
                subprocess.run(['import', '-window', 'root', str(args.out / f"{message['snap']}.png")], check=True)
                view.evaluate_javascript('__dev.snapped()', -1, None, None, None, None, None)
                return False
            GLib.timeout_add(300, take)
        elif 'log' in message:
            print('page:', message['log'], flush=True)
        elif 'done' in message:
            (args.out / 'map-requests.txt').write_text('\n'.join(log) + '\n')
            Gtk.main_quit()

    manager.connect('script-message-received::dev', on_message)

    def on_dialog(_view, dialog):
        print('alert:', dialog.get_message(), flush=True)
        return True

    view.connect('script-dialog', on_dialog)
    window = Gtk.Window(title='Plexora')
    window.set_default_size(1100, 760)
    window.add(view)
    window.connect('destroy', Gtk.main_quit)
    window.show_all()
    view.load_uri('app://localhost/index.html')
    GLib.timeout_add_seconds(120, lambda: Gtk.main_quit())
    Gtk.main()


if __name__ == '__main__':
    main()
