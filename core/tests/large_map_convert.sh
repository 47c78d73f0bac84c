#!/usr/bin/env bash
# A realistic 20000 × 14000 zoning map through the real binary: it converts,
# is listed, and every tile file is a JPEG that djpeg decodes.
#   large_map_convert.sh PLEXORA MAKE_ZONING_PDF WORK_DIR
set -euo pipefail
plexora="$1" maker="$2" work="$3"
rm -rf "$work" && mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"
"$maker" 20000 14000 "$work/Генплан.pdf"
meta=$("$plexora" convert "$work/Генплан.pdf")
id=$(python3 -c 'import json,sys; m=json.loads(sys.argv[1]); assert (m["name"],m["width"],m["height"],m["max_level"],m["tile_count"])==("Генплан",20000,14000,15,5852), m; print(m["id"])' "$meta")
python3 -c 'import json,sys; l=json.loads(sys.argv[1]); assert len(l)==1 and l[0]==json.loads(sys.argv[2]), l' "$("$plexora" list)" "$meta"
tiles="$XDG_DATA_HOME/ru.plexora.viewer/maps/$id/tiles"
count=$(find "$tiles" -name '*.jpg' | wc -l)
[[ "$count" == 5852 ]] || { echo "expected 5852 tiles, found $count"; exit 1; }
# Every tile decodes, and the corner tiles have the edge sizes.
find "$tiles" -name '*.jpg' -print0 | xargs -0 -n 200 sh -c 'for f; do djpeg "$f" >/dev/null || exit 1; done' sh
size() { djpeg "$tiles/$1" | head -c 20 | sed -n 2p; }
[[ "$(size 15/78_54.jpg)" == "32 176" ]] || { echo "bad edge tile: $(size 15/78_54.jpg)"; exit 1; }
[[ "$(size 0/0_0.jpg)" == "1 1" ]] || { echo "bad last level: $(size 0/0_0.jpg)"; exit 1; }
djpeg "$XDG_DATA_HOME/ru.plexora.viewer/maps/$id/thumb.jpg" >/dev/null
rm -rf "$work"
echo "large map converted: $count tiles decode"
