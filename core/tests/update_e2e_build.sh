#!/usr/bin/env bash
# Builds the update test copy of plexora: the same sources configured for a
# local update server (https://127.0.0.1:PORT/updates/latest.json), a
# throw-away signing key and CA, and an install record instead of installer
# starts. Key, CA and port are kept in WORK, so a second run only rebuilds
# what changed.
#
# usage: update_e2e_build.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
mkdir -p "$work/server"

if [[ ! -f "$work/key.sec" ]]; then
  minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
fi
python3 "$source_dir/core/tests/update_server.py" "$work/server" --certificates-only
if [[ ! -f "$work/port" ]]; then
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' >"$work/port"
fi

cmake -S "$source_dir" -B "$work/build" -G Ninja -DPLEXORA_BUILD_TESTS=OFF \
  -DPLEXORA_UPDATE_URL="https://127.0.0.1:$(cat "$work/port")/updates/latest.json" \
  -DPLEXORA_UPDATE_PUBKEY="$(base64 -w0 "$work/key.pub")" \
  -DPLEXORA_UPDATE_TEST_CA_FILE="$work/server/ca.pem" \
  -DPLEXORA_UPDATE_TEST_INSTALL_RECORD="$work/install-record.json" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target plexora -j2 >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
