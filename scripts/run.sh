#!/usr/bin/env bash
# Set up, build and start Plexora.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
exec "${PLEXORA_BUILD_DIR:-$root/build}/core/plexora" "$@"
