#!/usr/bin/env bash
# Builds the Linux release bundle, signs it with minisign and writes the
# update manifest for the update host.
#
#   scripts/release.sh --key FILE --base-url URL [options]
#
#   --key FILE       the minisign secret key (else $TALLYFIN_SIGNING_KEY_FILE);
#                    it must lie outside this repository
#   --base-url URL   the HTTPS folder on the update host that will serve the bundle
#   --out DIR        where to write the bundle, its signature and
#                    updates/latest.json (default: dist/release)
#   --version V      the version the program was built with (default: the
#                    project version in CMakeLists.txt)
#   --binary PATH    a program already built (default: build it with
#                    scripts/build.sh release and take build/release/src/shell/amazon-tallyfin)
#   --notes TEXT     the release notes shown with the update
#
# A secret key protected by a password makes minisign ask for it; set
# $TALLYFIN_SIGNING_PASSWORD_FILE to a file holding the password to sign
# without a prompt.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

key=${TALLYFIN_SIGNING_KEY_FILE:-}
base_url=""
out="$repo/dist/release"
version=""
binary=""
notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

fail() { echo "release: $*" >&2; exit 1; }
[ -n "$key" ] || fail "no signing key: pass --key FILE or set TALLYFIN_SIGNING_KEY_FILE"
[ -f "$key" ] || fail "the signing key $key does not exist"
key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
case "$key" in
  "$repo"/*) fail "the signing key must not lie inside the repository ($key)" ;;
esac
case "$base_url" in
  https://*) ;;
  *) fail "--base-url must be an HTTPS address (got '${base_url}')" ;;
esac
command -v minisign >/dev/null || fail "minisign is not installed (scripts/setup.sh installs it)"

if [ -z "$version" ]; then
  version=$(sed -n 's/^project(tallyfin VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
fi
[ -n "$version" ] || fail "no version"
if [ -z "$binary" ]; then
  bash "$repo/scripts/build.sh" release
  binary="$repo/build/release/src/shell/amazon-tallyfin"
fi
[ -x "$binary" ] || fail "the program $binary is not there"

case "$(uname -m)" in
  x86_64) target=linux-x86_64 ;;
  aarch64) target=linux-aarch64 ;;
  *) fail "no update target for $(uname -m)" ;;
esac

# The bundle: one folder holding the program, its version and its icons.
folder=rivezezer-tallyfin
name="$folder-$version-$target.tar.gz"
mkdir -p "$out/updates"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$folder/icons"
install -m 0755 "$binary" "$stage/$folder/amazon-tallyfin"
strip --strip-all "$stage/$folder/amazon-tallyfin"
printf '%s\n' "$version" > "$stage/$folder/VERSION"
for icon in 32x32.png 128x128.png 128x128@2x.png; do
  install -m 0644 "$repo/icons/$icon" "$stage/$folder/icons/$icon"
done
# The same inputs give the same bytes: fixed order, owners and times.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  -C "$stage" -cf - "$folder" | gzip -n -9 > "$out/$name"

# The signature: pre-hashed minisign, the trusted comment naming what it is.
sign=(minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig"
      -t "Rivezezer Tallyfin $version $target")
if [ -n "${TALLYFIN_SIGNING_PASSWORD_FILE:-}" ]; then
  "${sign[@]}" < "$TALLYFIN_SIGNING_PASSWORD_FILE" >/dev/null
else
  "${sign[@]}" >/dev/null
fi

# The manifest, with the signature file's text in base64.
VERSION="$version" NOTES="$notes" TARGET="$target" URL="$base_url/$name" \
SIG="$out/$name.minisig" OUT="$out/updates/latest.json" node -e '
  const fs = require("fs");
  const env = process.env;
  const manifest = {
    version: env.VERSION,
    notes: env.NOTES,
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: {
      [env.TARGET]: { url: env.URL, signature: fs.readFileSync(env.SIG).toString("base64") },
    },
  };
  fs.writeFileSync(env.OUT, JSON.stringify(manifest, null, 2) + "\n");
'
echo "$out/$name"
echo "$out/updates/latest.json"
