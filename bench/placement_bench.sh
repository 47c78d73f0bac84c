#!/usr/bin/env bash
# The map in the forms real PDFs hold it (bench/make_map_layouts.py), converted by
# `plexora convert` side by side in one run: time and peak RSS of each, whether the stitched
# maps' tiles are byte for byte those of the same map stored as one picture, and for rendered
# pages (when the renderer is there) the PSNR of the full level against `pdftoppm` at the same
# density.
#
#   bench/placement_bench.sh [BUILD_DIR] [WIDTH HEIGHT]     (default 8000 6000)
# PLACEMENT_BENCH_FILES picks some of the files (whole must come first for the stitched ones).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"  # the app takes XDG_DATA_HOME only when absolute
width="${2:-8000}" height="${3:-6000}"
work="$build/placement-bench"
mkdir -p "$work"
cmake --build "$build" --target plexora >/dev/null
[[ -f "$work/$width-$height/whole.pdf" ]] || python3 "$root/bench/make_map_layouts.py" "$work/$width-$height" "$width" "$height"

convert() {  # name → data folder with the map, prints "seconds MiB source"
  local pdf="$work/$width-$height/$1.pdf" data="$work/data-$1"
  rm -rf "$data" && mkdir -p "$data"
  local source
  source=$("$build/core/plexora" inspect "$pdf" | python3 -c 'import json,sys; print(json.load(sys.stdin)["decision"]["source"])')
  if XDG_DATA_HOME="$data" /usr/bin/time -f "%e %M" -o "$work/time" "$build/core/plexora" convert "$pdf" >"$work/out" 2>"$work/err"; then
    read -r t m <"$work/time"
    printf '%s %d %s\n' "$t" "$((m / 1024))" "$source"
  else
    printf 'failed: %s (%s)\n' "$(cat "$work/err")" "$source"
  fi
}

tiles_of() { echo "$work/data-$1/ru.plexora.viewer/maps/"*/tiles; }

for name in ${PLACEMENT_BENCH_FILES:-whole tiled-4x4 strips-3 strips-side rotated-90 raster-zones drawn-cyrillic}; do
  result=$(convert "$name")
  line="$name: $result"
  if [[ "$result" != failed* && "$name" != whole && -d "$(tiles_of whole)" ]]; then
    case "$name" in
      tiled-4x4|strips-*)
        if diff -rq "$(tiles_of whole)" "$(tiles_of "$name")" >/dev/null; then line+=" | tiles identical to whole.pdf's"
        else line+=" | tiles DIFFER from whole.pdf's"; fi ;;
      *)
        # The full level against pdftoppm at the decision's density.
        dpi=$("$build/core/plexora" inspect "$work/$width-$height/$name.pdf" |
              python3 -c 'import json,sys; print(json.load(sys.stdin)["decision"].get("dpi", 0))')
        t0=$(date +%s.%N)
        /usr/bin/time -f "%M" -o "$work/peer.time" pdftoppm -r "$dpi" -singlefile "$work/$width-$height/$name.pdf" "$work/peer"
        /usr/bin/time -f "%M" -o "$work/peer2.time" vips dzsave "$work/peer.ppm" "$work/peer-tiles" --tile-size 256 --overlap 0 --depth onepixel \
          --suffix ".jpg[Q=82,subsample-mode=off]" 2>/dev/null || true
        t1=$(date +%s.%N)
        level=$(ls "$(tiles_of "$name")" | sort -n | tail -1)
        # Our full level joined from its tiles, against the peer's page: PSNR from the mean
        # squared difference over all samples.
        dir="$(tiles_of "$name")/$level"
        vips arrayjoin "$(ls "$dir" | sort -t_ -k2,2n -k1,1n | sed "s|^|$dir/|" | tr '\n' ' ')" "$work/ours.v" \
          --across "$(ls "$(tiles_of "$name")/$level" | grep -c '_0\.jpg$')"
        vips subtract "$work/ours.v" "$work/peer.ppm" "$work/diff.v"
        vips multiply "$work/diff.v" "$work/diff.v" "$work/square.v"
        mse=$(vips avg "$work/square.v")
        psnr=$(echo "if ($mse == 0) 999 else 10 * l(255 * 255 / $mse) / l(10)" | bc -l | xargs printf '%.1f')
        line+=" | peer pdftoppm+vips $(echo "$t1 - $t0" | bc | xargs printf '%.2f') s, $(( $(cat "$work/peer.time" "$work/peer2.time" | sort -n | tail -1) / 1024 )) MiB | PSNR $psnr dB"
        rm -f "$work/diff.v" "$work/square.v"
        rm -rf "$work/peer-tiles" "$work/peer-tiles_files" "$work/peer-tiles.dzi" "$work/peer.ppm" "$work/ours.v" ;;
    esac
  fi
  echo "$line"
done
