#!/usr/bin/env bash
# Cross-builds Plexora and its tests for Windows (scripts/build-windows.sh)
# and runs them under wine: the unit tests, a conversion byte for byte against
# the Linux build in PLEXORA_LINUX_BUILD_DIR (default build/), and the setup
# program's install, update and removal. One wine prefix per run, made here
# and removed at the end, and one X server (Xvfb) for the windows the tests
# open: wine needs a display for a Win32 window. Arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLEXORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
linux_build="${PLEXORA_LINUX_BUILD_DIR:-$root/build}"
linux_args=""
[[ -x "$linux_build/core/plexora" ]] && linux_args="-DPLEXORA_LINUX_BUILD_DIR=$linux_build"
# The build's own output (the compiler's messages too) goes to stderr.
PLEXORA_WINDOWS_CMAKE_ARGS="-DPLEXORA_WERROR=ON $linux_args ${PLEXORA_WINDOWS_CMAKE_ARGS:-}" \
  "$root/scripts/build-windows.sh" >&2

prefix=$(mktemp -d "${TMPDIR:-/tmp}/plexora-wine-XXXXXX")
export PLEXORA_WINEPREFIX="$prefix" WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -z "$xvfb_pid" ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# The server picks a free display and writes its number once it accepts
# clients; reading it through a FIFO waits for exactly that (or for its end,
# when it could not start).
mkfifo "$prefix/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$prefix/display" >/dev/null 2>&1 </dev/null &
xvfb_pid=$!
read -r display_number <"$prefix/display" || true
if [[ -z "$display_number" ]]; then
  echo "test-windows: Xvfb did not start (the package xvfb, scripts/packages.txt)" >&2
  exit 1
fi
export DISPLAY=":$display_number"
wineboot -i >/dev/null 2>&1
# The fonts every Windows has, where poppler looks for a font a PDF names but
# does not embed: Liberation's, made to the same metrics, under Windows' names.
liberation=/usr/share/fonts/truetype/liberation2
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
for pair in arial:Sans-Regular arialbd:Sans-Bold ariali:Sans-Italic arialbi:Sans-BoldItalic \
            times:Serif-Regular timesbd:Serif-Bold timesi:Serif-Italic timesbi:Serif-BoldItalic \
            cour:Mono-Regular courbd:Mono-Bold couri:Mono-Italic courbi:Mono-BoldItalic; do
  cp "$liberation/Liberation${pair#*:}.ttf" "$fonts/${pair%%:*}.ttf"
done
# One server for the whole run instead of one per program. Its output goes
# nowhere: ctest would otherwise wait for the pipe it holds.
wineserver -p >/dev/null 2>&1 </dev/null &
# wine on a busy machine now and then fails what Windows does not (ECDSA
# signature checks did, before the test server's certificates became RSA;
# a test program that ends at once without a word): tests that failed run
# once more, and the run fails only if they fail again. The first failures
# stay in the output above.
if ! ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"; then
  echo "test-windows: running the failed tests once more" >&2
  ctest --test-dir "$build_dir" --output-on-failure --rerun-failed
fi
