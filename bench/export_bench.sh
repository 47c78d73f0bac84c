#!/usr/bin/env bash
# Times `plexora export` of a 10 000 × 10 000 region against the peer
# pipeline on the same full-level tiles (vips arrayjoin of the tiles the
# region touches, then vips crop + save), for PNG and JPEG, with peak RSS.
#
#   bench/export_bench.sh [BUILD_DIR] [RUNS]
# Needs libvips-tools and time (installed on demand).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-3}"
for tool in vips:libvips-tools /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || { apt-get install -y -qq "${tool##*:}" >/dev/null; }
done
work="$build/export-bench-work"
mkdir -p "$work"
cmake --build "$build" --target plexora make_zoning_pdf >/dev/null

map_w=11000 map_h=10800
x=300 y=512 w=10000 h=10000
tile=256

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

pdf="$work/zoning-${map_w}x${map_h}.pdf"
[[ -f "$pdf" ]] || "$build/bench/make_zoning_pdf" "$map_w" "$map_h" "$pdf"
export XDG_DATA_HOME="$work/data"
if [[ ! -f "$work/map-id" ]]; then
  rm -rf "$work/data" && mkdir -p "$work/data"
  "$build/core/plexora" convert "$pdf" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' >"$work/map-id"
fi
id=$(cat "$work/map-id")
maps="$work/data/ru.plexora.viewer/maps/$id"
level=$(ls "$maps/tiles" | sort -n | tail -1)

# The tiles the region touches, row by row, for arrayjoin (named from their
# folder: the list is one argument, and the kernel caps its length).
c0=$((x / tile)) c1=$(((x + w - 1) / tile)) r0=$((y / tile)) r1=$(((y + h - 1) / tile))
tiles=()
for ((r = r0; r <= r1; r++)); do
  for ((c = c0; c <= c1; c++)); do tiles+=("${c}_${r}.jpg"); done
done
left=$((x - c0 * tile)) top=$((y - r0 * tile))

for format in png jpg; do
  peer_suffix=$([[ $format == png ]] && echo ".png" || echo ".jpg[Q=92,subsample-mode=off]")
  ours_t=() ours_m=() peer_t=() peer_m=() crop_t=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/ours.$format" "$work/peer.$format" "$work/joined.v"
    /usr/bin/time -f "%e %M" -o "$work/ours.time" \
      "$build/core/plexora" export "$id" "$x" "$y" "$w" "$h" "$work/ours.$format" >/dev/null
    read -r t m <"$work/ours.time"; ours_t+=("$t"); ours_m+=("$m")
    (cd "$maps/tiles/$level" &&
      /usr/bin/time -f "%e %M" -o "$work/join.time" vips arrayjoin "${tiles[*]}" "$work/joined.v" --across $((c1 - c0 + 1)))
    /usr/bin/time -f "%e %M" -o "$work/crop.time" vips crop "$work/joined.v" "$work/peer$peer_suffix" $left $top $w $h
    read -r t1 m1 <"$work/join.time"; read -r t2 m2 <"$work/crop.time"
    peer_t+=("$(echo "$t1 + $t2" | bc)"); peer_m+=("$((m1 > m2 ? m1 : m2))"); crop_t+=("$t2")
  done
  ot=$(printf '%s\n' "${ours_t[@]}" | median); pt=$(printf '%s\n' "${peer_t[@]}" | median)
  ct=$(printf '%s\n' "${crop_t[@]}" | median)
  om=$(printf '%s\n' "${ours_m[@]}" | median); pm=$(printf '%s\n' "${peer_m[@]}" | median)
  # Same pixels: for PNG exactly (the difference's extremes are both 0).
  same="-"
  if [[ $format == png ]]; then
    vips subtract "$work/ours.png" "$work/peer.png" "$work/diff.v"
    same=$(echo "$(vips min "$work/diff.v") $(vips max "$work/diff.v")" | awk '{print ($1 == 0 && $2 == 0) ? "yes" : "NO"}')
  fi
  printf '%s %dx%d: ours %ss, %d MiB | vips arrayjoin+crop+save %ss (crop+save alone %ss), %d MiB | ratio %s | same pixels: %s\n' \
    "$format" "$w" "$h" "$ot" $((om / 1024)) "$pt" "$ct" $((pm / 1024)) "$(echo "scale=2; $ot / $pt" | bc)" "$same"
done
rm -f "$work/joined.v" "$work/diff.v"
