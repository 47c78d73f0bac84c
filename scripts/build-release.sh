#!/usr/bin/env bash
# Configures and builds the release executable (and nothing else: no tests)
# into DIR. Further arguments go to cmake's configure step, e.g.
# -DPLEXORA_WERROR=ON. A second run only rebuilds what changed.
#
# usage: build-release.sh DIR [CMAKE_ARGUMENT…]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(($# >= 1)) || { echo "usage: build-release.sh DIR [CMAKE_ARGUMENT…]" >&2; exit 2; }
build_dir=$1
shift

# CMAKE_SKIP_INSTALL_ALL_DEPENDENCY: cpack installs what is built, instead of
# first building every target of the tree.
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLEXORA_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
cmake --build "$build_dir" --target plexora --parallel "${PLEXORA_BUILD_JOBS:-$(nproc)}"
