#!/usr/bin/env python3
"""HTTPS server on loopback for the update channel's tests.

usage: update_server.py FOLDER [--port N] [--certificates-only]

Makes a throw-away CA (FOLDER/ca.pem) and a certificate for 127.0.0.1 signed
by it (kept when FOLDER already has them), serves FOLDER/www on port N (or
one the system picks), prints its port on the first line of stdout and the
port of a mute listener (it takes connections and never says a word, so no
TLS handshake with it ends) on the second, writes both lines to FOLDER/ports
too (for a client that cannot read its stdout: a test under wine), and
appends one JSON line per request (path and headers) to FOLDER/requests.log.
It ends by itself once FOLDER is gone, so such a client ends it by removing
the folder.

  /status/CODE/...   answers CODE with an empty body
  /error/CODE/LENGTH/...  answers CODE with an error page of LENGTH bytes
                     (with Content-Length), or without end for LENGTH
                     "endless" (no Content-Length)
  /redirect/N/PATH   redirects (302, with a small body) to /redirect/N-1/PATH,
                     the last of N redirects to /PATH
  /redirect-http/PATH  redirects to plain http://127.0.0.1:PORT/PATH
  /redirect-relative/PATH  redirects to /PATH, an address without scheme and host
  /redirect-endless/PATH  redirects to /PATH with a body without end (a
                     Content-Length of 1 TB)
  /silent/LENGTH/... sends the headers of a LENGTH-byte body, then nothing
  /trickle/...       sends a body without end (no Content-Length) of 16 bytes
                     every quarter of a second: slow, but never still for long
  /endless/PATH      sends a body without end (no Content-Length)
  /nolength/PATH     serves www/PATH without Content-Length (ends by closing)
  /PATH              serves www/PATH with Content-Length, or answers with the
                     bare status in www/PATH.status when that file exists
Bodies go out in 16 KiB pieces so that clients see several of them. A client
may hang up at any time. "Without end" and "nothing" last until the client
hangs up, or at most for ENDLESS_BYTES and SILENT_SECONDS: a client that
fails to give up then fails its test instead of filling the memory or
waiting for ever.
"""
import argparse
import http.server
import json
import os
import ssl
import socket
import subprocess
import sys
import threading
import time

PIECE = 16384
ENDLESS_BYTES = 64 << 20
SILENT_SECONDS = 30


def make_certificates(folder):
    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)

    # RSA: under wine on a busy machine, checks of ECDSA signatures now and
    # then fail (the certificate told as untrusted, or the handshake ends).
    key = ["-newkey", "rsa:2048", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Update test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        # The address as a DNS name too: wine's certificate check matches
        # DNS names only (curl and Windows match the IP address entry).
        ext.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder = self.server.folder
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        parts = self.path.lstrip("/").split("/")
        here = f"127.0.0.1:{self.server.server_address[1]}"
        if parts[0] == "redirect":
            left = int(parts[1]) - 1
            rest = "/".join(parts[2:])
            self.redirect(f"https://{here}/" + (f"redirect/{left}/{rest}" if left > 0 else rest))
            return
        if parts[0] == "redirect-http":
            self.redirect(f"http://{here}/" + "/".join(parts[1:]))
            return
        if parts[0] == "redirect-relative":
            self.redirect("/" + "/".join(parts[1:]))
            return
        if parts[0] == "redirect-endless":
            self.send_response(302)
            self.send_header("Location", f"https://{here}/" + "/".join(parts[1:]))
            self.send_header("Content-Length", str(10**12))
            self.end_headers()
            self.send_until_hung_up()
            return
        if parts[0] == "silent":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            self.close_connection = True
            # Returns when the client hangs up.
            self.connection.settimeout(SILENT_SECONDS)
            try:
                self.rfile.read(1)
            except OSError:
                pass
            return
        if parts[0] == "trickle":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(SILENT_SECONDS * 4):
                    self.wfile.write(b"t" * 16)
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                pass
            return
        if parts[0] == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_until_hung_up()
            return
        if parts[0] == "error":
            self.send_response(int(parts[1]))
            self.send_header("Content-Type", "text/html")
            if parts[2] == "endless":
                self.send_header("Connection", "close")
                self.end_headers()
                self.send_until_hung_up()
                return
            length = int(parts[2])
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.close_connection = True
            try:
                for start in range(0, length, PIECE):
                    self.wfile.write(b"e" * min(PIECE, length - start))
            except OSError:
                pass
            return
        if parts[0] == "status":
            self.send_response(int(parts[1]))
            if int(parts[1]) != 204:
                self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with_length = parts[0] != "nolength"
        if not with_length:
            parts = parts[1:]
        path = os.path.join(folder, "www", *parts)
        if os.path.isfile(path + ".status"):
            # A test may make any path answer with a bare status.
            with open(path + ".status") as status:
                code = int(status.read())
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            for start in range(0, len(body), PIECE):
                self.wfile.write(body[start:start + PIECE])
                self.wfile.flush()
        except OSError:
            self.close_connection = True

    def send_until_hung_up(self):
        self.close_connection = True
        try:
            for _ in range(ENDLESS_BYTES // PIECE):
                self.wfile.write(b"x" * PIECE)
        except OSError:
            pass

    def redirect(self, location):
        body = b"<html>moved</html>"
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--certificates-only", action="store_true")
    options = parser.parse_args()
    # Absolute, so that the check below sees the folder go even when it is
    # this process's working folder.
    folder = os.path.abspath(options.folder)
    os.makedirs(os.path.join(folder, "www"), exist_ok=True)
    make_certificates(folder)
    if options.certificates_only:
        return
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    mute = socket.create_server(("127.0.0.1", 0))
    threading.Thread(target=hold_connections, args=(mute,), daemon=True).start()
    ports = f"{server.server_address[1]}\n{mute.getsockname()[1]}\n"
    with open(os.path.join(folder, "ports.tmp"), "w") as out:
        out.write(ports)
    os.replace(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
    sys.stdout.write(ports)
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while os.path.isdir(folder):
        time.sleep(0.5)


def hold_connections(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


if __name__ == "__main__":
    main()
