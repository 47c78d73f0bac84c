#!/usr/bin/env bash
# The Windows build makes a map into the very bytes the Linux build does:
# every tile and the thumbnail, file by file, and the same record. The PDF
# sits behind a path with Cyrillic letters and spaces; a second copy behind
# one longer than 260 characters converts too.
#   convert_matches_linux.sh LINUX_PLEXORA MAKE_ZONING_PDF WINDOWS_PLEXORA WORK_DIR
set -euo pipefail
linux="$1" maker="$2" windows="$3" work="$4"
wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run.sh"
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
pdf="$work/Генплан зоны.pdf"
"$maker" 2600 1700 "$pdf"

XDG_DATA_HOME="$work/linux" "$linux" convert "$pdf" > "$work/linux.json"
# Z: is the host's root under wine.
PLEXORA_TEST_DATA_ROOT="Z:$work/windows" "$wine_run" "$windows" convert "Z:$pdf" | tr -d '\r' > "$work/windows.json"

read -r linux_id windows_id < <(python3 - "$work/linux.json" "$work/windows.json" <<'PY'
import json, sys
linux, windows = (json.load(open(path)) for path in sys.argv[1:3])
keys = ("name", "width", "height", "max_level", "tile_count", "tile_size")
assert {k: linux.get(k) for k in keys} == {k: windows.get(k) for k in keys}, (linux, windows)
assert linux["name"] == "Генплан зоны", linux
print(linux["id"], windows["id"])
PY
)
linux_map="$work/linux/ru.plexora.viewer/maps/$linux_id"
windows_map="$work/windows/ru.plexora.viewer/maps/$windows_id"
[[ -f "$linux_map/thumb.jpg" && -d "$linux_map/tiles" ]] || { echo "no map in $linux_map"; exit 1; }
diff -r "$linux_map" "$windows_map"
count=$(find "$windows_map/tiles" -name '*.jpg' | wc -l)

# A long path: 20 folders of 15 letters.
deep="$work"
for i in $(seq -w 1 20); do deep="$deep/папка-номер-$i"; done
mkdir -p "$deep"
cp "$pdf" "$deep/длинный путь.pdf"
(( ${#deep} > 260 ))
PLEXORA_TEST_DATA_ROOT="Z:$work/windows" "$wine_run" "$windows" convert "Z:$deep/длинный путь.pdf" | tr -d '\r' > "$work/deep.json"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); assert m["name"]=="длинный путь" and m["tile_count"]>0, m' "$work/deep.json"

rm -rf "$work"
echo "Windows conversion matches Linux: $count tiles and the thumbnail byte for byte"
