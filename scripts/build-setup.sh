#!/usr/bin/env bash
# Builds the Windows setup program: plexora.exe through scripts/build-windows.sh,
# then build-windows/plexora-setup-VERSION.exe (or in PLEXORA_WINDOWS_BUILD_DIR)
# with NSIS from packaging/windows/plexora.nsi. Prints the setup program's path.
# WebView2's loader and its licence are taken from beside plexora.exe, where
# the build puts them.
#
#   --exe FILE      package FILE (and the loader beside it) instead of building plexora.exe
#   --output FILE   write the setup program to FILE
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

exe=""
output=""
while (($#)); do
  case "$1" in
    --exe) exe="${2:?--exe needs a file}"; shift 2 ;;
    --output) output="${2:?--output needs a file}"; shift 2 ;;
    *) echo "build-setup: unknown argument $1 (see the script's header)" >&2; exit 2 ;;
  esac
done

if ! command -v makensis >/dev/null; then
  echo "build-setup: makensis is missing: install the Debian package nsis (scripts/setup.sh does)" >&2
  exit 1
fi

version=$(sed -n 's/^project(plexora VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
if [[ -z "$version" ]]; then
  echo "build-setup: no version in the project() line of CMakeLists.txt" >&2
  exit 1
fi
build_dir="${PLEXORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
[[ -n "$output" ]] || output="$build_dir/plexora-setup-$version.exe"

if [[ -z "$exe" ]]; then
  # The build's log goes to standard error; its last line names the program.
  exe=$("$root/scripts/build-windows.sh" | tee /dev/stderr | tail -1)
fi
if [[ ! -f "$exe" ]]; then
  echo "build-setup: $exe is missing" >&2
  exit 1
fi
loader="$(dirname "$exe")/WebView2Loader.dll"
loader_license="$(dirname "$exe")/WebView2Loader-LICENSE.txt"
for file in "$loader" "$loader_license"; do
  if [[ ! -f "$file" ]]; then
    echo "build-setup: $file is missing: the build puts it beside plexora.exe (scripts/build-windows.sh)" >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$output")"
# The script's texts are UTF-8 (Russian); makensis would read them in the
# locale's encoding otherwise.
makensis -INPUTCHARSET UTF8 -V2 -WX \
  "-DPLEXORA_VERSION=$version" "-DPLEXORA_EXE=$(realpath "$exe")" "-DPLEXORA_OUTPUT=$(realpath -m "$output")" \
  "-DPLEXORA_WEBVIEW2_LOADER=$(realpath "$loader")" "-DPLEXORA_WEBVIEW2_LICENSE=$(realpath "$loader_license")" \
  "-DPLEXORA_LICENSE=$root/LICENSE" "-DPLEXORA_COPYRIGHT=$root/packaging/debian/copyright" \
  "$root/packaging/windows/plexora.nsi" >&2
echo "$output"
