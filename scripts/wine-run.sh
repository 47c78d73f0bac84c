#!/usr/bin/env bash
# Runs one Windows program under wine for the cross-built tests
# (CMAKE_CROSSCOMPILING_EMULATOR): quiet, in the prefix PLEXORA_WINEPREFIX
# (made once per test run by scripts/test-windows.sh), with the exit code of
# the program.
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX="${PLEXORA_WINEPREFIX:?PLEXORA_WINEPREFIX names the wine prefix of this test run}"
exec wine "$@"
