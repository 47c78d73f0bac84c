#!/usr/bin/env bash
# Signs a release package with the maintainer's minisign key and writes the
# update manifest (latest.json) that the app reads from its update URL.
#
# usage: publish-update.sh [options] PACKAGE VERSION NOTES
#   PACKAGE   the file users download: an AppImage, a Windows setup program or
#             .msi, or a ZIP archive holding one (what the app can install)
#   VERSION   the release's semantic version, e.g. 0.2.0
#   NOTES     the release notes shown in the update offer, e.g. "$(cat notes.md)"
# options:
#   -k, --key FILE        minisign secret key (default: $PLEXORA_MINISIGN_KEY,
#                         else minisign's own ~/.minisign/minisign.key); minisign
#                         asks for its password itself
#   -u, --base-url URL    https address of the folder the package is served
#                         from (default: $PLEXORA_UPDATE_BASE_URL)
#   -p, --platform KEY    the manifest's platform entry (default: linux-x86_64;
#                         e.g. windows-x86_64-nsis, windows-x86_64-msi)
#   -o, --output FILE     the manifest to write (default: latest.json beside PACKAGE)
#
# Writes PACKAGE.minisig beside the package and the manifest, and prints the
# manifest's path. Upload the package to the base URL and latest.json to the
# address the app is built with (PLEXORA_UPDATE_URL).
set -euo pipefail

usage() {
  sed -n '5,18s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit "${1:-2}"
}
die() {
  echo "publish-update.sh: $*" >&2
  exit 1
}

key="${PLEXORA_MINISIGN_KEY:-$HOME/.minisign/minisign.key}"
base_url="${PLEXORA_UPDATE_BASE_URL:-}"
platform="linux-x86_64"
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
((${#arguments[@]} == 3)) || usage
package=${arguments[0]}
version=${arguments[1]}
notes=${arguments[2]}

# The same rules as the app's version reader: MAJOR.MINOR.PATCH without
# leading zeros, then an optional -pre-release and +build.
number='(0|[1-9][0-9]*)'
identifiers='[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*'
[[ "$version" =~ ^$number\.$number\.$number(-$identifiers)?(\+$identifiers)?$ ]] ||
  die "VERSION must be a semantic version such as 1.2.3 (got '$version')"
[[ "$platform" =~ ^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$ ]] ||
  die "the platform key must look like linux-x86_64 or windows-x86_64-nsis (got '$platform')"
[[ "$base_url" =~ ^https://[^/?#@[:space:]]+(/[^?#[:space:]]*)?$ ]] ||
  die "the base URL must be an https address without query or fragment (--base-url or PLEXORA_UPDATE_BASE_URL)"
[[ -f "$key" ]] || die "no minisign secret key at $key (--key or PLEXORA_MINISIGN_KEY)"
[[ -f "$package" && -s "$package" ]] || die "no package at $package"

name=$(basename -- "$package")
# Appended to the base URL as it is: only characters a URL path takes unescaped.
[[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || die "the package name '$name' may hold only letters, digits and . _ + -"

# The app recognises a package by its first bytes and refuses anything else,
# after every user has downloaded it: refuse it here instead.
magic=$(head -c 8 -- "$package" | od -An -tx1 | tr -d ' \n')
case "$magic" in
  7f454c46*) ;;                # ELF: an AppImage
  4d5a*) ;;                    # MZ: a Windows setup program
  d0cf11e0a1b11ae1) ;;         # compound file: a Windows Installer package
  504b0304* | 504b0506*) ;;    # a ZIP archive holding one of these
  *) die "$name is not a package the app can install (an AppImage, a setup program, an .msi, or a ZIP holding one); a .deb is updated through the system's package manager" ;;
esac

[[ -n "$output" ]] || output="$(dirname -- "$package")/latest.json"
signature_file="$package.minisig"

# minisign reads the key's password from the terminal itself.
minisign -S -s "$key" -m "$package" -x "$signature_file" >&2 || die "minisign could not sign $package"

# The manifest carries the signature file's whole text in base64.
signature=$(base64 -w0 -- "$signature_file")
url="${base_url%/}/$name"
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)

temporary="$output.tmp.$$"
trap 'rm -f "$temporary"' EXIT
python3 - "$version" "$notes" "$pub_date" "$platform" "$url" "$signature" >"$temporary" <<'PY'
import json
import sys

version, notes, pub_date, platform, url, signature = sys.argv[1:]
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {platform: {"url": url, "signature": signature}},
}
json.dump(manifest, sys.stdout, ensure_ascii=False, indent=2)
sys.stdout.write("\n")
PY
mv -f -- "$temporary" "$output"
trap - EXIT
echo "$output"
