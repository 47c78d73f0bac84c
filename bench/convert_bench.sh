#!/usr/bin/env bash
# Times a whole conversion by `plexora convert` against the peer pipeline
# (pdfimages -j, then vips dzsave with the same tile settings) on realistic
# zoning maps, side by side in one run, with peak RSS of each.
#
#   bench/convert_bench.sh [BUILD_DIR] [RUNS] [SIZES]
# SIZES defaults to "8000x6000 20000x14000 60000x42000"; the largest runs once.
# Needs poppler-utils and libvips-tools (installed on demand).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
for tool in pdfimages:poppler-utils vips:libvips-tools /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || { apt-get install -y -qq "${tool##*:}" >/dev/null; }
done
work="$build/bench-work"
mkdir -p "$work"
cmake --build "$build" --target plexora make_zoning_pdf >/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for size in ${3:-8000x6000 20000x14000 60000x42000}; do
  w=${size%x*} h=${size#*x}
  size_runs=$runs
  ((w * h < 1000000000)) || size_runs=1
  pdf="$work/zoning-$size.pdf"
  [[ -f "$pdf" ]] || "$build/bench/make_zoning_pdf" "$w" "$h" "$pdf"
  ours_t=() ours_m=() peer_t=() peer_m=()
  for ((i = 0; i < size_runs; i++)); do
    rm -rf "$work/data" "$work/peer" && mkdir -p "$work/data" "$work/peer"
    XDG_DATA_HOME="$work/data" /usr/bin/time -f "%e %M" -o "$work/ours.time" \
      "$build/core/plexora" convert "$pdf" >/dev/null 2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
    read -r t m <"$work/ours.time"; ours_t+=("$t"); ours_m+=("$m")
    /usr/bin/time -f "%e %M" -o "$work/peer1.time" pdfimages -j "$pdf" "$work/peer/img"
    /usr/bin/time -f "%e %M" -o "$work/peer2.time" vips dzsave "$work/peer/img-000.jpg" "$work/peer/tiles" \
      --tile-size 256 --overlap 0 --depth onepixel --suffix ".jpg[Q=82,subsample-mode=off]"
    read -r t1 m1 <"$work/peer1.time"; read -r t2 m2 <"$work/peer2.time"
    peer_t+=("$(echo "$t1 + $t2" | bc)"); peer_m+=("$((m1 > m2 ? m1 : m2))")
  done
  ot=$(printf '%s\n' "${ours_t[@]}" | median); pt=$(printf '%s\n' "${peer_t[@]}" | median)
  om=$(printf '%s\n' "${ours_m[@]}" | sort -n | tail -1); pm=$(printf '%s\n' "${peer_m[@]}" | sort -n | tail -1)
  # Streaming keeps memory flat: the budget no longer grows with the map.
  budget=$((w * h < 1000000000 ? 200 : 256))
  printf '%s: plexora %.2f s, %d MiB | peer %.2f s, %d MiB | time ratio %.2f | RSS budget %d MiB\n' \
    "$size" "$ot" "$((om / 1024))" "$pt" "$((pm / 1024))" "$(echo "$ot / $pt" | bc -l)" "$budget"
done
