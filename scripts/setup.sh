#!/usr/bin/env bash
# Installs what is missing (Debian packages, the page's npm packages) and
# builds Plexora into build/. Idempotent: a second run only rebuilds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

missing=()
while read -r package; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  # nodejs/npm may come from elsewhere (nodesource, nvm): a working npm is enough.
  if [[ "$package" == nodejs || "$package" == npm ]] && command -v npm >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done < scripts/packages.txt

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's viewer library, exactly as locked in package-lock.json.
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.plexora-lock; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.plexora-lock
fi

build_dir="${PLEXORA_BUILD_DIR:-$root/build}"
cmake -S . -B "$build_dir" -G Ninja ${PLEXORA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir"
