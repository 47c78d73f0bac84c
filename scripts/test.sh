#!/usr/bin/env bash
# Set up, build and run every test: the unit tests and the end-to-end tests
# of the real app under Xvfb, then the Windows build's tests under wine
# (scripts/test-windows.sh; PLEXORA_WINDOWS_TESTS=0 leaves them out).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Warnings are errors in the tests' build (setup.sh hands these to cmake).
export PLEXORA_CMAKE_ARGS="-DPLEXORA_WERROR=ON ${PLEXORA_CMAKE_ARGS:-}"
"$root/scripts/setup.sh"
build_dir="${PLEXORA_BUILD_DIR:-$root/build}"
# Without a session bus GTK would look for accessibility and settings services.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# Both halves run whatever the first one found; either failing fails the run.
status=0
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@" || status=$?
if [[ "${PLEXORA_WINDOWS_TESTS:-1}" != 0 ]]; then
  PLEXORA_LINUX_BUILD_DIR="$build_dir" "$root/scripts/test-windows.sh" "$@" || status=$?
fi
exit "$status"
