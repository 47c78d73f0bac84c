#!/usr/bin/env bash
# Builds the Debian package: a release build into PLEXORA_RELEASE_DIR (by
# default build-release/), then cpack. Prints the path of the .deb.
# Needs the page's npm packages (scripts/setup.sh installs them) and dpkg-dev.
# PLEXORA_CMAKE_ARGS go to cmake's configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${PLEXORA_RELEASE_DIR:-$root/build-release}")"
output_dir="$build_dir/packages"

# shellcheck disable=SC2086  # the arguments are meant to be split
"$root/scripts/build-release.sh" "$build_dir" ${PLEXORA_CMAKE_ARGS:-} >&2

rm -rf "$output_dir"
mkdir -p "$output_dir"
if ! (cd "$build_dir" && cpack -G DEB -B "$output_dir") >"$build_dir/cpack.log" 2>&1; then
  cat "$build_dir/cpack.log" >&2
  exit 1
fi
packages=("$output_dir"/*.deb)
[[ -f "${packages[0]}" ]] || { echo "package.sh: cpack made no .deb; see $build_dir/cpack.log" >&2; exit 1; }
echo "${packages[0]}"
