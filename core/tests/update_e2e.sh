#!/usr/bin/env bash
# Builds the update test copy of plexora (update_e2e_build.sh) and runs the
# update tests against it in the real window.
#
# usage: update_e2e.sh SOURCE_DIR WORK_DIR SCREENSHOT_DIR PYTHON
# PYTHON: an interpreter with Selenium (Debian's python3-selenium).
set -euo pipefail
source_dir=$1
work=$2
here="$source_dir/core/tests"
"$here/update_e2e_build.sh" "$source_dir" "$work"
PLEXORA_BINARY="$work/build/core/plexora" UPDATE_E2E_WORK="$work" PLEXORA_E2E_SCREENSHOTS=$3 \
  PYTHONPATH="$source_dir/tests/e2e${PYTHONPATH:+:$PYTHONPATH}" "$4" "$here/update_e2e.py"
