#!/usr/bin/env python3
"""The Windows setup program under wine.

Builds the setup program around the given plexora.exe and WebView2's loader
beside it (scripts/build-setup.sh --exe), then in one wine prefix made for this run, with one X server (Xvfb: the
passive mode and the running copy show windows):
  - a silent install: the files (WebView2's loader and its licence beside
    plexora.exe), the Start menu shortcut, the uninstall entry,
    the "Open with" entries (another program's default for PDF untouched),
    plexora.exe --version and a conversion from the installed place; the quiet
    uninstall string removes all of it and keeps the data folder;
  - a passive install into a folder with Cyrillic letters and blanks, then a
    passive update in place that closes the running copy and starts Plexora
    again with its /ARGS (Cyrillic, blanks, a path of more than 260 characters,
    over 1024 characters in all, a relative path): the restarted copy converts
    them, and `plexora.exe list` shows the maps;
  - refusals that change nothing: an update while the running copy will not
    close, a second setup program while one runs, a folder it cannot write.

CTest runs it from the Windows build tree (label windows):
  test_setup.py --source ROOT --version 0.1.3 --exe plexora.exe
                --running-copy setup_test_running_copy.exe --work DIR
It ends with 77 (skipped) while plexora.exe has not been built.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

SKIPPED = 77
# Limits for a loaded machine; every wait ends as soon as its event comes.
PROGRAM_LIMIT = 300
EVENT_LIMIT = 120

UNINSTALL_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\ru.plexora.viewer"
APPLICATION_KEY = r"HKEY_CURRENT_USER\Software\Classes\Applications\plexora.exe"
PROGID_KEY = r"HKEY_CURRENT_USER\Software\Classes\Plexora.pdf"
PDF_KEY = r"HKEY_CURRENT_USER\Software\Classes\.pdf"
OTHER_PROGID_KEY = r"HKEY_CURRENT_USER\Software\Classes\Other.pdf"
CYRILLIC_FOLDER = "C:\\Мои программы\\Plexora"
# What the setup program installs from beside the plexora.exe it packages, and the licence texts.
PROGRAM_FILES = ("plexora.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt")
ROOT = Path(__file__).resolve().parents[2]
NOTICES = {"LICENSE.txt": ROOT / "LICENSE", "COPYRIGHT.txt": ROOT / "packaging" / "debian" / "copyright"}

EXIT_FAILED = 2
EXIT_BUSY = 3

options = None
session = None


def zoning_pdf(width, height):
    """A one-page PDF whose page is one RGB picture (Flate), enough of a map."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes((x * 255 // width, y * 255 // height, 160))
    picture = zlib.compress(bytes(rows))
    content = b"q %d 0 0 %d 0 0 cm /Map Do Q" % (width, height)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Map 5 0 R >> >>"
        b" /Contents 4 0 R >>" % (width, height),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
        b" /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(picture)) + picture + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def parse_reg_export(text):
    """{key: {value name ("" for the default): str or int}} of a .reg file."""
    keys = {}
    current = None
    for line in re.sub(r"\\\r?\n\s*", "", text).splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if current is None or not match:
            continue
        name = "" if match.group(1) == "@" else re.sub(r"\\(.)", r"\1", match.group(2))
        data = match.group(3)
        if data.startswith('"'):
            current[name] = re.sub(r"\\(.)", r"\1", data[1:-1])
        elif data.startswith("dword:"):
            current[name] = int(data[6:], 16)
        else:
            current[name] = data
    return keys


class WineSession:
    """One wine prefix and one X server for the whole run."""

    def __init__(self, work, setup):
        # A fresh prefix per run (some 700 MB: removed after a run that
        # passed, kept for a look after one that failed).
        self.prefix = work / "wineprefix"
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.xvfb, self.display = self._start_xvfb()
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", DISPLAY=self.display,
                        LC_ALL="C.UTF-8", WINEDLLOVERRIDES="mscoree,mshtml=")
        # Root passes every folder permission; without these two capabilities
        # wine (and its server, started by it) meets them as a user does.
        self.launcher = []
        if os.geteuid() == 0:
            self.launcher = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]
        try:
            self.run(["wineboot", "--init"], check=True)
            self.local_app_data = self.windows_variable("LOCALAPPDATA")
            self.app_data = self.windows_variable("APPDATA")
            self.setup = "C:\\" + setup.name
            shutil.copyfile(setup, self.unix(self.setup))
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _start_xvfb():
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Xvfb writes its display number once it accepts clients.
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return xvfb, ":" + number

    def close(self):
        self.stop_programs()
        self.xvfb.terminate()
        self.xvfb.wait(timeout=EVENT_LIMIT)

    def command(self, arguments):
        return self.launcher + arguments

    def run(self, arguments, check=False, cwd=None, timeout=PROGRAM_LIMIT):
        # Output goes through files, not pipes: the server and the system
        # programs that a call starts inherit them and outlive the call.
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            result = subprocess.run(self.command(arguments), env=self.env, cwd=cwd, timeout=timeout,
                                    stdout=stdout, stderr=stderr)
            stdout.seek(0)
            stderr.seek(0)
            result.stdout, result.stderr = stdout.read(), stderr.read()
        if check and result.returncode != 0:
            raise AssertionError(f"{arguments} ended with {result.returncode}: {result.stderr.decode(errors='replace')}")
        return result

    def wine(self, arguments, **keywords):
        return self.run(["wine"] + arguments, **keywords)

    def start(self, arguments):
        return subprocess.Popen(self.command(["wine"] + arguments), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wait_until_idle(self):
        """Waits until every program of the prefix has ended (the server ends with the last one)."""
        self.run(["wineserver", "--wait"], check=True)

    def stop_programs(self):
        self.run(["wineserver", "--kill"])
        self.wait_until_idle()

    def windows_variable(self, name):
        return self.wine(["cmd", "/c", f"echo %{name}%"], check=True).stdout.decode().strip()

    def unix(self, windows_path):
        """The file behind a C: path (wine maps C: to drive_c)."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def registry(self, key):
        """Values of KEY and of its subkeys ({} per key), or None when KEY is missing."""
        export = "C:\\registry-export.reg"
        result = self.wine(["reg", "export", key, export, "/y"])
        if result.returncode != 0:
            return None
        path = self.unix(export)
        text = path.read_bytes().decode("utf-16")
        path.unlink()
        return parse_reg_export(text)

    def set_registry(self, lines):
        path = self.unix("C:\\registry-import.reg")
        path.write_bytes(("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
                         .encode("utf-16"))
        self.wine(["reg", "import", "C:\\registry-import.reg"], check=True)
        path.unlink()


def tree_snapshot(folder):
    return {path.relative_to(folder).as_posix(): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def stop(process):
    process.kill()
    process.wait(timeout=EVENT_LIMIT)


def wait_for_line(path, line):
    deadline = time.monotonic() + EVENT_LIMIT
    while time.monotonic() < deadline:
        if path.exists() and line in path.read_text().split():
            return
        time.sleep(0.05)
    raise AssertionError(f"{path} never got the line {line!r}")


class SetupProgramTest(unittest.TestCase):
    def setUp(self):
        self.exe_bytes = options.exe.read_bytes()
        self.default_folder = session.local_app_data + "\\Programs\\Plexora"
        self.data_folder = session.unix(session.app_data + "\\ru.plexora.viewer")
        self.shortcut = session.unix(session.app_data + "\\Microsoft\\Windows\\Start Menu\\Programs\\Plexora.lnk")
        self.reset()

    def reset(self):
        """No Plexora installed, running or registered, no maps."""
        session.stop_programs()
        for folder in (session.unix(self.default_folder), session.unix(CYRILLIC_FOLDER), self.data_folder):
            if folder.exists():
                folder.chmod(0o755)
                shutil.rmtree(folder)
        self.shortcut.unlink(missing_ok=True)
        session.set_registry([f"[-{key}]" for key in (UNINSTALL_KEY, APPLICATION_KEY, PROGID_KEY, PDF_KEY)])

    def setup_program(self, *arguments, cwd=None, folder=None):
        """The setup program's exit code; FOLDER goes in /D=, which NSIS takes only unquoted and last: cmd passes
        it as written."""
        if folder is None:
            return session.wine([session.setup] + list(arguments), cwd=cwd).returncode
        line = " ".join([session.setup] + list(arguments) + ["/D=" + folder])
        return session.wine(["cmd", "/c", line], cwd=cwd).returncode

    def installed(self, folder, name="plexora.exe"):
        return session.unix(folder + "\\" + name)

    def plexora(self, folder, *arguments):
        return session.wine([folder + "\\plexora.exe"] + list(arguments))

    def start_running_copy(self, folder, *arguments):
        """The stand-in for a running Plexora in FOLDER, started by its Windows path as a user's would be."""
        self.installed(folder).write_bytes(options.running_copy.read_bytes())
        record = session.unix("C:\\running-copy.txt")
        record.unlink(missing_ok=True)
        process = session.start([folder + "\\plexora.exe", "C:\\running-copy.txt"] + list(arguments))
        self.addCleanup(stop, process)
        wait_for_line(record, "ready")
        return process, record

    def assert_registered(self, folder):
        exe = folder + "\\plexora.exe"
        entry = session.registry(UNINSTALL_KEY)[UNINSTALL_KEY]
        self.assertEqual(entry["DisplayName"], "Plexora")
        self.assertEqual(entry["DisplayVersion"], options.version)
        self.assertEqual(entry["Publisher"], "Plexora")
        self.assertEqual(entry["DisplayIcon"], exe + ",0")
        self.assertEqual(entry["InstallLocation"], folder)
        self.assertEqual(entry["UninstallString"], f'"{folder}\\uninstall.exe"')
        self.assertEqual(entry["QuietUninstallString"], f'"{folder}\\uninstall.exe" /S')
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))
        self.assertGreaterEqual(entry["EstimatedSize"], len(self.exe_bytes) // 1024)

        command = f'"{exe}" "%1"'
        application = session.registry(APPLICATION_KEY)
        self.assertEqual(application[APPLICATION_KEY + r"\shell\open\command"][""], command)
        self.assertIn(".pdf", application[APPLICATION_KEY + r"\SupportedTypes"])
        self.assertEqual(session.registry(PROGID_KEY)[PROGID_KEY + r"\shell\open\command"][""], command)
        pdf = session.registry(PDF_KEY)
        self.assertIn("Plexora.pdf", pdf[PDF_KEY + r"\OpenWithProgids"])
        self.assertIn(PDF_KEY + r"\OpenWithList\plexora.exe", pdf)

        shortcut = self.shortcut.read_bytes()
        self.assertIn(exe.encode("utf-16-le"), shortcut)

    def assert_unregistered(self):
        for key in (UNINSTALL_KEY, APPLICATION_KEY, PROGID_KEY):
            self.assertIsNone(session.registry(key), key)
        pdf = session.registry(PDF_KEY) or {}
        self.assertNotIn("Plexora.pdf", pdf.get(PDF_KEY + r"\OpenWithProgids", {}))
        self.assertNotIn(PDF_KEY + r"\OpenWithList\plexora.exe", pdf)
        self.assertFalse(self.shortcut.exists())

    def assert_program_files(self, folder):
        """plexora.exe, WebView2's loader, the loader's licence and Plexora's own in FOLDER, each as built."""
        sources = {name: options.exe.parent / name for name in PROGRAM_FILES} | NOTICES
        for name, source in sources.items():
            self.assertEqual(self.installed(folder, name).read_bytes(), source.read_bytes(), name)

    def assert_no_staged_files(self, folder):
        self.assertEqual(list(session.unix(folder).glob("*.new")), [])

    def test_silent_install_registers_plexora_and_uninstall_keeps_the_maps(self):
        # Another program is the user's default for PDF files and stays so.
        session.set_registry([f"[{PDF_KEY}]", '@="Other.pdf"', f"[{PDF_KEY}\\OpenWithProgids]", '"Other.pdf"=""',
                              f"[{OTHER_PROGID_KEY}\\shell\\open\\command]", '@="other.exe \\"%1\\""'])
        self.assertEqual(self.setup_program("/S"), 0)
        folder = self.default_folder
        self.assert_program_files(folder)
        self.assertTrue(self.installed(folder, "uninstall.exe").is_file())
        self.assert_no_staged_files(folder)
        self.assert_registered(folder)
        pdf = session.registry(PDF_KEY)
        self.assertEqual(pdf[PDF_KEY][""], "Other.pdf")
        self.assertIn("Other.pdf", pdf[PDF_KEY + r"\OpenWithProgids"])

        version = self.plexora(folder, "--version")
        self.assertEqual((version.returncode, version.stdout.decode().strip()), (0, f"Plexora {options.version}"))
        map_pdf = "C:\\maps\\Генплан.pdf"
        session.unix(map_pdf).parent.mkdir(parents=True, exist_ok=True)
        session.unix(map_pdf).write_bytes(zoning_pdf(600, 400))
        self.assertEqual(self.plexora(folder, "convert", map_pdf).returncode, 0)
        maps = tree_snapshot(self.data_folder)
        self.assertTrue(maps)

        # What "Apps & features" runs to uninstall quietly; the uninstaller
        # goes on from a copy of itself, so wait for every program to end.
        quiet = session.registry(UNINSTALL_KEY)[UNINSTALL_KEY]["QuietUninstallString"]
        program, switch = re.fullmatch(r'"([^"]+)" (/S)', quiet).groups()
        self.assertEqual(session.wine([program, switch]).returncode, 0)
        session.wait_until_idle()
        # Every file went, the loader and its licence too: the folder is removed only when empty.
        self.assertFalse(session.unix(folder).exists())
        self.assert_unregistered()
        pdf = session.registry(PDF_KEY)
        self.assertEqual(pdf[PDF_KEY][""], "Other.pdf")
        self.assertIn("Other.pdf", pdf[PDF_KEY + r"\OpenWithProgids"])
        self.assertIsNotNone(session.registry(OTHER_PROGID_KEY))
        self.assertEqual(tree_snapshot(self.data_folder), maps)

    def test_passive_update_closes_the_running_copy_and_starts_plexora_with_its_arguments(self):
        folder = CYRILLIC_FOLDER
        self.assertEqual(self.setup_program("/P", folder=folder), 0)
        self.assert_program_files(folder)
        self.assert_registered(folder)
        # The update must bring its own loader too.
        self.installed(folder, "WebView2Loader.dll").write_bytes(b"MZ the loader installed before")

        spaced = "C:\\карты с пробелами\\Генплан 2024.pdf"
        # A path of more than 260 characters, and more than NSIS's 1024 in all.
        long = "C:\\" + "\\".join(["д" * 100, "e" * 200, "ж" * 100, "f" * 200, "з" * 100, "g" * 200, "и" * 100,
                                   "длинная карта.pdf"])
        relative = "рядом.pdf"
        start_folder = "C:\\старт"
        for path in (spaced, long, start_folder + "\\" + relative):
            session.unix(path).parent.mkdir(parents=True, exist_ok=True)
            session.unix(path).write_bytes(zoning_pdf(300, 200))
        arguments = ["convert", spaced, long, relative]
        self.assertGreater(len(" ".join(arguments)), 1024)

        running, record = self.start_running_copy(folder)
        self.assertEqual(self.setup_program("/P", "/R", "/UPDATE", "/ARGS", *arguments,
                                            cwd=session.unix(start_folder)), 0)
        self.assertEqual(running.wait(timeout=EVENT_LIMIT), 0)
        self.assertIn("asked", record.read_text().split())
        # The restarted Plexora converts its arguments and ends.
        session.wait_until_idle()

        self.assert_program_files(folder)
        self.assert_no_staged_files(folder)
        self.assert_registered(folder)
        listing = self.plexora(folder, "list")
        self.assertEqual(listing.returncode, 0)
        names = sorted(re.findall(r'"name":"([^"]*)"', listing.stdout.decode()))
        self.assertEqual(names, sorted(["Генплан 2024", "длинная карта", "рядом"]))

    def test_update_changes_nothing_while_the_running_copy_will_not_close(self):
        folder = self.default_folder
        self.assertEqual(self.setup_program("/S"), 0)
        running, record = self.start_running_copy(folder, "--stay")
        before = self.installed(folder).read_bytes()
        registered = session.registry(UNINSTALL_KEY)
        self.assertEqual(self.setup_program("/S", "/UPDATE"), EXIT_FAILED)
        self.assertIn("asked", record.read_text().split())
        self.assertIsNone(running.poll())
        self.assertEqual(self.installed(folder).read_bytes(), before)
        self.assert_no_staged_files(folder)
        self.assertEqual(session.registry(UNINSTALL_KEY), registered)

    def test_a_second_setup_program_at_once_ends_and_changes_nothing(self):
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is missing (scripts/packages.txt)")
        first = session.start([session.setup])
        self.addCleanup(stop, first)
        # The first one shows its welcome page once it holds the claim.
        subprocess.run(["xdotool", "search", "--sync", "--name", re.escape(f"Plexora {options.version}")],
                       env=session.env, stdout=subprocess.DEVNULL, check=True, timeout=EVENT_LIMIT)
        self.assertEqual(self.setup_program("/S"), EXIT_BUSY)
        self.assertFalse(session.unix(self.default_folder).exists())
        self.assert_unregistered()

    def test_a_folder_it_cannot_write_fails_and_leaves_what_was_there(self):
        folder = self.default_folder
        cases = [("fresh install", False), ("update", True)]
        for name, installed_before in cases:
            with self.subTest(name):
                self.reset()
                if installed_before:
                    self.assertEqual(self.setup_program("/S"), 0)
                    self.installed(folder).write_bytes(b"MZ the copy installed before")
                else:
                    session.unix(folder).mkdir(parents=True)
                before = tree_snapshot(session.unix(folder))
                registered = session.registry(UNINSTALL_KEY)
                session.unix(folder).chmod(0o555)
                try:
                    self.assertEqual(self.setup_program("/S", "/UPDATE"), EXIT_FAILED)
                finally:
                    session.unix(folder).chmod(0o755)
                self.assertEqual(tree_snapshot(session.unix(folder)), before)
                self.assertEqual(session.registry(UNINSTALL_KEY), registered)
                if not installed_before:
                    self.assert_unregistered()


def main():
    global options, session
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe", type=Path, required=True, help="the plexora.exe to package")
    parser.add_argument("--running-copy", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    options, rest = parser.parse_known_args()
    if not options.exe.is_file():
        print(f"SKIPPED: {options.exe} is not built yet (scripts/build-windows.sh builds it); the setup program"
              " packages the real program", file=sys.stderr)
        return SKIPPED
    for tool in ("makensis", "wine", "wineserver", "Xvfb") + (("setpriv",) if os.geteuid() == 0 else ()):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} is missing (scripts/packages.txt)", file=sys.stderr)
            return SKIPPED
    options.work.mkdir(parents=True, exist_ok=True)
    options.setup = options.work / f"plexora-setup-{options.version}.exe"
    subprocess.run([options.source / "scripts" / "build-setup.sh", "--exe", options.exe, "--output", options.setup],
                   check=True, stdout=subprocess.DEVNULL)
    session = WineSession(options.work, options.setup)
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        session.close()
    if not program.result.wasSuccessful():
        return 1
    shutil.rmtree(session.prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
