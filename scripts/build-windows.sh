#!/usr/bin/env bash
# Cross-builds plexora.exe for Windows x86-64 into build-windows/ (or
# PLEXORA_WINDOWS_BUILD_DIR): the libraries from Debian's source packages
# (scripts/build-windows-deps.sh, cached) and the WebView2 SDK from NuGet
# (scripts/fetch-webview2-sdk.sh, cached), then Plexora with mingw-w64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix=$("$root/scripts/build-windows-deps.sh" | tail -1)
webview2_sdk=$("$root/scripts/fetch-webview2-sdk.sh" | tail -1)
build_dir="${PLEXORA_WINDOWS_BUILD_DIR:-$root/build-windows}"
export PLEXORA_WINDOWS_PREFIX="$prefix"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPLEXORA_WEBVIEW2_SDK="$webview2_sdk" ${PLEXORA_WINDOWS_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir"
echo "$build_dir/core/plexora.exe"
