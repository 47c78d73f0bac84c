#!/usr/bin/env bash
# Times a drawn A0 zoning map through our render path (the page drawn in
# bands by the helper, streamed into the pyramid builder) against the peer
# pipeline (pdftoppm -png of the whole page, then vips dzsave with the same
# tile settings), side by side in one run, with peak RSS of each.
#
#   bench/render_bench.sh [BUILD_DIR] [RUNS] [DPI]
# Needs poppler-utils and libvips-tools (installed on demand).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-1}"
dpi="${3:-400}"
for tool in pdftoppm:poppler-utils vips:libvips-tools /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || { apt-get install -y -qq "${tool##*:}" >/dev/null; }
done
work="$build/render-bench-work"
mkdir -p "$work"
cmake --build "$build" --target render_pyramid make_drawn_map >/dev/null

pdf="$work/drawn-a0.pdf"
[[ -f "$pdf" ]] || "$build/bench/make_drawn_map" "$pdf"
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ours_t=() ours_m=() peer_t=() peer_m=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/ours" "$work/peer" && mkdir -p "$work/peer"
  /usr/bin/time -f "%e %M" -o "$work/ours.time" \
    "$build/bench/render_pyramid" "$pdf" "$dpi" "$work/ours" >"$work/ours.out" 2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
  read -r t _ <"$work/ours.time"
  read -r w h tiles self_kb helper_kb <"$work/ours.out"
  ours_t+=("$t"); ours_m+=("$((self_kb + helper_kb))")
  echo "ours: ${w}x${h}, $tiles tiles, $t s; peak RSS builder $((self_kb / 1024)) MiB + helper $((helper_kb / 1024)) MiB"
  /usr/bin/time -f "%e %M" -o "$work/peer1.time" pdftoppm -cropbox -r "$dpi" -png -singlefile "$pdf" "$work/peer/page"
  /usr/bin/time -f "%e %M" -o "$work/peer2.time" vips dzsave "$work/peer/page.png" "$work/peer/tiles" \
    --tile-size 256 --overlap 0 --depth onepixel --suffix ".jpg[Q=82,subsample-mode=off]"
  read -r t1 m1 <"$work/peer1.time"; read -r t2 m2 <"$work/peer2.time"
  echo "peer: pdftoppm $t1 s, $((m1 / 1024)) MiB; vips dzsave $t2 s, $((m2 / 1024)) MiB"
  peer_t+=("$(echo "$t1 + $t2" | bc)"); peer_m+=("$((m1 > m2 ? m1 : m2))")
done
ot=$(printf '%s\n' "${ours_t[@]}" | median); pt=$(printf '%s\n' "${peer_t[@]}" | median)
om=$(printf '%s\n' "${ours_m[@]}" | sort -n | tail -1); pm=$(printf '%s\n' "${peer_m[@]}" | sort -n | tail -1)
printf 'drawn A0 at %s dpi: plexora %.2f s, %d MiB (builder + helper) | peer %.2f s, %d MiB | time ratio %.2f | RSS budget 256 MiB\n' \
  "$dpi" "$ot" "$((om / 1024))" "$pt" "$((pm / 1024))" "$(echo "$ot / $pt" | bc -l)"
