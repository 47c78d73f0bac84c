#!/usr/bin/env bash
# Signs a release's packages with the maintainer's minisign key and writes the
# update manifest (latest.json) that the app reads from its update URL.
#
# usage: publish-update.sh [options] PACKAGE... VERSION NOTES
#   PACKAGE   a file users download: an AppImage, a Windows setup program or
#             .msi, or a ZIP archive holding one (what the app can install);
#             a release for Linux and Windows names each of its packages
#   VERSION   the release's semantic version, e.g. 0.2.0
#   NOTES     the release notes shown in the update offer, e.g. "$(cat notes.md)"
# options:
#   -k, --key FILE        minisign secret key (default: $PLEXORA_MINISIGN_KEY,
#                         else minisign's own ~/.minisign/minisign.key); minisign
#                         asks for its password itself
#   -u, --base-url URL    https address of the folder the packages are served
#                         from (default: $PLEXORA_UPDATE_BASE_URL)
#   -p, --platform KEY    the platform entry of a single PACKAGE (default: what
#                         the package is: linux-x86_64 for an AppImage,
#                         windows-x86_64-nsis for a setup program,
#                         windows-x86_64-msi for an .msi)
#   -o, --output FILE     the manifest to write (default: latest.json beside
#                         the first PACKAGE)
#
# Writes PACKAGE.minisig beside each package and the manifest, and prints the
# manifest's path. Upload the packages to the base URL and latest.json to the
# address the app is built with (PLEXORA_UPDATE_URL).
set -euo pipefail

usage() {
  sed -n '5,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit "${1:-2}"
}
die() {
  echo "publish-update.sh: $*" >&2
  exit 1
}

key="${PLEXORA_MINISIGN_KEY:-$HOME/.minisign/minisign.key}"
base_url="${PLEXORA_UPDATE_BASE_URL:-}"
platform=""
output=""
arguments=()
while (($#)); do
  case "$1" in
    -k | --key) (($# >= 2)) || usage; key=$2; shift 2 ;;
    -u | --base-url) (($# >= 2)) || usage; base_url=$2; shift 2 ;;
    -p | --platform) (($# >= 2)) || usage; platform=$2; shift 2 ;;
    -o | --output) (($# >= 2)) || usage; output=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    --) shift; arguments+=("$@"); break ;;
    -*) usage ;;
    *) arguments+=("$1"); shift ;;
  esac
done
((${#arguments[@]} >= 3)) || usage
packages=("${arguments[@]:0:${#arguments[@]}-2}")
version=${arguments[-2]}
notes=${arguments[-1]}

# The same rules as the app's version reader: MAJOR.MINOR.PATCH without
# leading zeros, then an optional -pre-release and +build.
number='(0|[1-9][0-9]*)'
identifiers='[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*'
[[ "$version" =~ ^$number\.$number\.$number(-$identifiers)?(\+$identifiers)?$ ]] ||
  die "VERSION must be a semantic version such as 1.2.3 (got '$version')"
[[ -z "$platform" || "$platform" =~ ^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$ ]] ||
  die "the platform key must look like linux-x86_64 or windows-x86_64-nsis (got '$platform')"
[[ -z "$platform" || ${#packages[@]} -eq 1 ]] ||
  die "--platform names the entry of a single package; several are each listed by what they are"
[[ "$base_url" =~ ^https://[^/?#@[:space:]]+(/[^?#[:space:]]*)?$ ]] ||
  die "the base URL must be an https address without query or fragment (--base-url or PLEXORA_UPDATE_BASE_URL)"
[[ -f "$key" ]] || die "no minisign secret key at $key (--key or PLEXORA_MINISIGN_KEY)"

# The platform entry for a package's first bytes (hex), or nothing for what
# the app cannot install.
platform_for_magic() {
  case "$1" in
    7f454c46*) echo linux-x86_64 ;;             # ELF: an AppImage
    4d5a*) echo windows-x86_64-nsis ;;          # MZ: a Windows setup program
    d0cf11e0a1b11ae1) echo windows-x86_64-msi ;; # compound file: a Windows Installer package
  esac
}

# What the one package inside a ZIP archive is, by the app's own rules: no
# name that climbs out, exactly one file that is a package.
zip_contents_magic() {
  python3 - "$1" <<'PY'
import sys
import zipfile

try:
    archive = zipfile.ZipFile(sys.argv[1])
    starts = []
    for info in archive.infolist():
        name = info.filename.replace("\\", "/")
        if name.startswith("/") or name[1:2] == ":" or ".." in name.split("/"):
            sys.exit(f"its name {info.filename!r} leaves its folder")
        if info.is_dir():
            continue
        with archive.open(info) as entry:
            head = entry.read(8)
        if head[:4] == b"\x7fELF" or head[:2] == b"MZ" or head == bytes.fromhex("d0cf11e0a1b11ae1"):
            starts.append(head.hex())
except (zipfile.BadZipFile, RuntimeError, NotImplementedError, OSError) as error:
    sys.exit(f"it cannot be read: {error}")
if len(starts) != 1:
    sys.exit("it holds no package" if not starts else "it holds more than one package")
print(starts[0])
PY
}

entries=()  # platform key, then file, for each package
for package in "${packages[@]}"; do
  [[ -f "$package" && -s "$package" ]] || die "no package at $package"
  name=$(basename -- "$package")
  # Appended to the base URL as it is: only characters a URL path takes unescaped.
  [[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || die "the package name '$name' may hold only letters, digits and . _ + -"
  # The app recognises a package by its first bytes and refuses anything else,
  # after every user has downloaded it: refuse it here instead.
  magic=$(head -c 8 -- "$package" | od -An -tx1 | tr -d ' \n')
  if [[ "$magic" == 504b0304* || "$magic" == 504b0506* ]]; then
    magic=$(zip_contents_magic "$package" 2>&1) || die "the ZIP archive $name cannot be installed by the app: $magic"
  fi
  kind=$(platform_for_magic "$magic")
  [[ -n "$kind" ]] ||
    die "$name is not a package the app can install (an AppImage, a setup program, an .msi, or a ZIP holding one); a .deb is updated through the system's package manager"
  entry_key=${platform:-$kind}
  for ((i = 0; i < ${#entries[@]}; i += 2)); do
    [[ "${entries[i]}" != "$entry_key" ]] || die "two packages for $entry_key: ${entries[i + 1]} and $package"
  done
  entries+=("$entry_key" "$package")
done

[[ -n "$output" ]] || output="$(dirname -- "${packages[0]}")/latest.json"

# minisign reads the key's password from the terminal itself. The manifest
# carries each signature file's whole text in base64.
listed=()
for ((i = 0; i < ${#entries[@]}; i += 2)); do
  package=${entries[i + 1]}
  minisign -S -s "$key" -m "$package" -x "$package.minisig" >&2 || die "minisign could not sign $package"
  listed+=("${entries[i]}" "${base_url%/}/$(basename -- "$package")" "$(base64 -w0 -- "$package.minisig")")
done
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)

temporary="$output.tmp.$$"
trap 'rm -f "$temporary"' EXIT
python3 - "$version" "$notes" "$pub_date" "${listed[@]}" >"$temporary" <<'PY'
import json
import sys

version, notes, pub_date = sys.argv[1:4]
listed = sys.argv[4:]
platforms = {
    listed[i]: {"url": listed[i + 1], "signature": listed[i + 2]} for i in range(0, len(listed), 3)
}
manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
json.dump(manifest, sys.stdout, ensure_ascii=False, indent=2)
sys.stdout.write("\n")
PY
mv -f -- "$temporary" "$output"
trap - EXIT
echo "$output"
