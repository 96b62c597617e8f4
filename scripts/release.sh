#!/usr/bin/env bash
# Builds the Linux release bundle with the update host and key compiled in,
# signs it with minisign and writes the update manifest for the update host.
#
#   scripts/release.sh --key FILE --endpoint URL --base-url URL [options]
#
#   --key FILE       the minisign secret key (else $TALLYFIN_SIGNING_KEY_FILE);
#                    it must lie outside this repository
#   --pubkey FILE    its public key, compiled into the program (default: the
#                    .pub file beside the secret key: tallyfin.key -> tallyfin.pub)
#   --endpoint URL   the update manifest's address compiled into the program:
#                    https://<host>/updates/latest.json, on a real host
#   --base-url URL   the HTTPS folder on the update host that will serve the bundle
#   --out DIR        where to write the bundle, its signature and
#                    updates/latest.json (default: dist/release)
#   --notes TEXT     the release notes shown with the update
#   --build-dir DIR  the build folder (default: build/dist)
#   --target NAME    the program to build (default: amazon-tallyfin); the
#                    end-to-end tests build their test programs this way
#   --version V      the version that program was built with (default: the
#                    project version in CMakeLists.txt)
#
# A secret key protected by a password makes minisign ask for it; set
# $TALLYFIN_SIGNING_PASSWORD_FILE to a file holding the password to sign
# without a prompt.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

key=${TALLYFIN_SIGNING_KEY_FILE:-}
pubkey=""
endpoint=""
base_url=""
out="$repo/dist/release"
version=""
notes=""
build_dir="$repo/build/dist"
target=amazon-tallyfin
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --pubkey) pubkey=$2; shift 2 ;;
    --endpoint) endpoint=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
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
[ -n "$pubkey" ] || pubkey="${key%.key}.pub"
[ -f "$pubkey" ] || fail "no public key $pubkey: pass --pubkey FILE"
# A minisign public key file: a comment line, then the key line.
[ "$(wc -l < "$pubkey")" -eq 2 ] && head -n1 "$pubkey" | grep -q '^untrusted comment: ' &&
  tail -n1 "$pubkey" | grep -Eq '^[A-Za-z0-9+/]{56}$' ||
  fail "$pubkey is not a minisign public key"

# The endpoint: HTTPS, the manifest's fixed path, and a host that resolves
# (a name under .invalid never does).
[[ "$endpoint" =~ ^https://([A-Za-z0-9.:-]+)/updates/latest\.json$ ]] ||
  fail "--endpoint must read https://<host>/updates/latest.json (got '${endpoint}')"
host=${BASH_REMATCH[1]%:*}
host=$(printf '%s' "${host%.}" | tr 'A-Z' 'a-z')
case "$host" in
  invalid|*.invalid) fail "the endpoint's host $host can never be reached: name the real update host" ;;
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

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) fail "no update platform for $(uname -m)" ;;
esac

# Signs FILE with the trusted comment TEXT.
sign() {
  local command=(minisign -S -s "$key" -m "$1" -x "$1.minisig" -t "$2")
  if [ -n "${TALLYFIN_SIGNING_PASSWORD_FILE:-}" ]; then
    "${command[@]}" < "$TALLYFIN_SIGNING_PASSWORD_FILE" >/dev/null
  else
    "${command[@]}" >/dev/null
  fi
}

# The program trusts only the compiled-in public key: it must be the signing
# key's own, or no copy of this release could ever update. A probe signed
# before the build shows it (a password-protected key asks twice).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
printf 'probe\n' > "$stage/probe"
sign "$stage/probe" probe || fail "could not sign with $key"
minisign -V -q -p "$pubkey" -m "$stage/probe" >/dev/null 2>&1 ||
  fail "the public key $pubkey does not belong to the signing key $key"
rm -f "$stage/probe" "$stage/probe.minisig"

# The program, built with the endpoint and the public key compiled in.
if [ -f "$repo/web/package.json" ]; then
  (cd "$repo/web" && npm run --silent build >/dev/null)
fi
cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYFIN_SANITIZE=OFF \
  -DTALLYFIN_SHELL=ON -DTALLYFIN_E2E=OFF -DTALLYFIN_BENCH=OFF \
  -DTALLYFIN_UPDATE_ENDPOINT="$endpoint" \
  -DTALLYFIN_UPDATE_PUBKEY="$(base64 -w0 < "$pubkey")" >/dev/null
cmake --build "$build_dir" --target "$target" -j "${TALLYFIN_BUILD_JOBS:-$(nproc)}" >/dev/null
binary="$build_dir/src/shell/$target"
[ -x "$binary" ] || fail "the program $binary was not built"

# The bundle: one folder holding the program, its version and its icons.
folder=rivezezer-tallyfin
name="$folder-$version-$platform.tar.gz"
mkdir -p "$out/updates" "$stage/$folder/icons"
install -m 0755 "$binary" "$stage/$folder/amazon-tallyfin"
strip --strip-all "$stage/$folder/amazon-tallyfin"
printf '%s\n' "$version" > "$stage/$folder/VERSION"
for icon in 32x32.png 128x128.png 128x128@2x.png; do
  install -m 0644 "$repo/icons/$icon" "$stage/$folder/icons/$icon"
done
# The same inputs give the same bytes: fixed order, owners and times.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  -C "$stage" -cf - "$folder" | gzip -n -9 > "$out/$name"

# The signature: pre-hashed minisign, the trusted comment naming what it is
# in the form the program checks.
sign "$out/$name" "Rivezezer Tallyfin $version $platform"

# The manifest, with the signature file's text in base64.
VERSION="$version" NOTES="$notes" PLATFORM="$platform" URL="$base_url/$name" \
SIG="$out/$name.minisig" OUT="$out/updates/latest.json" node -e '
  const fs = require("fs");
  const env = process.env;
  const manifest = {
    version: env.VERSION,
    notes: env.NOTES,
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: {
      [env.PLATFORM]: { url: env.URL, signature: fs.readFileSync(env.SIG).toString("base64") },
    },
  };
  fs.writeFileSync(env.OUT, JSON.stringify(manifest, null, 2) + "\n");
'
echo "$out/$name"
echo "$out/updates/latest.json"
