#!/usr/bin/env bash
# Makes the Debian package from a release tree (scripts/package.sh) and checks
# what a system installing it gets: the control fields, exactly the expected
# files, an executable that runs, the icon at the sizes its folders claim, and
# a desktop entry and AppStream metadata that their validators accept.
#
# usage: check_deb.sh SOURCE_DIR RELEASE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
release_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

deb=$(PLEXORA_RELEASE_DIR="$release_dir" PLEXORA_CMAKE_ARGS='' "$source_dir/scripts/package.sh")
echo "package: $deb"
version=$(sed -n 's/^project(plexora VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n "$version" ]] || { echo "FAIL: no project version in CMakeLists.txt" >&2; exit 1; }
[[ "$(basename "$deb")" == "plexora_${version}_amd64.deb" ]] || fail "file name $(basename "$deb")"

dpkg-deb -f "$deb" >"$work/control"
cat "$work/control"
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == plexora ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Section)" == graphics ]] || fail "Section: $(field Section)"
name_and_address='^[^<]+ <[^>@]+@[^>]+>$'
[[ "$(field Maintainer)" =~ $name_and_address ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Description)" == *zoning\ maps* ]] || fail "Description: $(field Description)"
depends=$(field Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libqpdf libpoppler-cpp libsodium libcurl libminizip libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

# Exactly these files, nothing from the build or the tests.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
/usr/bin/plexora
/usr/share/applications/ru.plexora.viewer.desktop
/usr/share/icons/hicolor/128x128/apps/ru.plexora.viewer.png
/usr/share/icons/hicolor/256x256/apps/ru.plexora.viewer.png
/usr/share/icons/hicolor/48x48/apps/ru.plexora.viewer.png
/usr/share/icons/hicolor/64x64/apps/ru.plexora.viewer.png
/usr/share/icons/hicolor/scalable/apps/ru.plexora.viewer.svg
/usr/share/metainfo/ru.plexora.viewer.metainfo.xml
/usr/share/doc/plexora/copyright
LIST
diff -u "$work/expected" "$work/files" || fail "file list differs (- expected, + packaged)"

root="$work/root"
dpkg -x "$deb" "$root"
# The licence terms: ours and the bundled viewer's.
copyright="$root/usr/share/doc/plexora/copyright"
grep -q '^License: GPL-3.0-or-later$' "$copyright" || fail "copyright does not name GPL-3.0-or-later"
grep -q '^License: BSD-3-Clause$' "$copyright" || fail "copyright does not name OpenSeadragon's BSD-3-Clause"
if "$root/usr/bin/plexora" --help >"$work/help" 2>&1; then
  grep -q 'plexora --help' "$work/help" || fail "--help printed: $(cat "$work/help")"
else
  fail "plexora --help exited with $?: $(cat "$work/help")"
fi

# Each hicolor PNG has the size its folder names.
for size in 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/ru.plexora.viewer.png"
  actual=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$icon") || actual="unreadable"
  [[ "$actual" == "${size}x${size}" ]] || fail "icon for ${size}x${size} is $actual"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/ru.plexora.viewer.svg" || fail "scalable icon is no SVG"

desktop="$root/usr/share/applications/ru.plexora.viewer.desktop"
desktop-file-validate "$desktop" || fail "desktop entry"
# File managers offer the app for PDFs and hand it the chosen files.
grep -qx 'MimeType=application/pdf;' "$desktop" || fail "desktop entry does not open PDFs"
grep -qx 'Exec=plexora %F' "$desktop" || fail "desktop entry does not take files"
appstreamcli validate --no-net "$root/usr/share/metainfo/ru.plexora.viewer.metainfo.xml" ||
  fail "AppStream metadata"
# The tree as installed: the metadata's launchable names a desktop entry that is there.
appstreamcli validate-tree --no-net "$root" || fail "AppStream metadata against the installed tree"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
