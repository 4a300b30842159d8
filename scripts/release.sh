#!/usr/bin/env bash
# Makes the release package of a build: the installed application
# (cmake --install into a staging folder: program, device library, liblsl,
# desktop entry, icons, metainfo) as OUTDIR/quenza-<version>-linux-x86_64.tar.gz,
# and, given a minisign secret key, its signature (.minisig) with the trusted
# comment the updater requires. docs/updates.md tells how a release is served.
#
#   scripts/release.sh OUTDIR [SECRET_KEY]
#
# QUENZA_BUILD_DIR      the build folder (default: build/)
# QUENZA_MINISIGN_KEY   the minisign secret key file, when none is given as argument
# QUENZA_RELEASE_PREFIX the prefix the package is unpacked into (default /opt/quenza);
#                       the desktop entry names PREFIX/bin/quenza
# QUENZA_RELEASE_URL    the address the package will be served from (its folder);
#                       with a key, OUTDIR/latest.json is written, the manifest
#                       that offers it
# QUENZA_RELEASE_NOTES  the manifest's notes (optional)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUENZA_BUILD_DIR:-$ROOT/build}"
PREFIX="${QUENZA_RELEASE_PREFIX:-/opt/quenza}"
PLATFORM="linux-x86_64"

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: scripts/release.sh OUTDIR [SECRET_KEY]" >&2
  exit 2
fi
OUTDIR="$1"
KEY="${2:-${QUENZA_MINISIGN_KEY:-}}"
case "$PREFIX" in
  /*) ;;
  *) echo "release: QUENZA_RELEASE_PREFIX must be an absolute path, not $PREFIX" >&2; exit 2 ;;
esac
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "release: $BUILD is not a configured build folder (set QUENZA_BUILD_DIR)" >&2
  exit 1
fi
if [ -n "$KEY" ] && [ ! -f "$KEY" ]; then
  echo "release: no minisign secret key at $KEY" >&2
  exit 1
fi

# What the install rules install: the program (with the interface inside),
# the device library and the icons, which only a build makes.
cmake --build "$BUILD" --target quenza quenza_desktop_icons

STAGE="$(mktemp -d "${TMPDIR:-/tmp}/quenza-release-XXXXXX")"
trap 'rm -rf "$STAGE"' EXIT
DESTDIR="$STAGE/root" cmake --install "$BUILD" --prefix "$PREFIX" >"$STAGE/install.log"
TREE="$STAGE/root$PREFIX"

# The version is the one the staged program answers, beside its own library
# (it refuses to start beside another version's).
VERSION_LINE="$(env -u LD_LIBRARY_PATH "$TREE/bin/quenza" --version)"
VERSION="${VERSION_LINE##* }"
LINKED="$(find "$TREE/lib" -path '*/quenza/current' -type l -printf '%l')"
if [ "$VERSION_LINE" != "Quenza $VERSION" ] || [ "$LINKED" != "$VERSION" ]; then
  echo "release: the staged tree is not one application: '$VERSION_LINE', current -> '$LINKED'" >&2
  exit 1
fi

NAME="quenza-$VERSION-$PLATFORM.tar.gz"
mkdir -p "$OUTDIR"
PACKAGE="$OUTDIR/$NAME"
# Members relative to the prefix, in a stable order, owned by nobody in particular.
(cd "$TREE" && tar --create --gzip --file "$PACKAGE.part" --sort=name --owner=0 --group=0 --numeric-owner -- *)
mv "$PACKAGE.part" "$PACKAGE"
echo "release: $PACKAGE ($(stat -c %s "$PACKAGE") bytes, version $VERSION, for $PREFIX)"

if [ -z "$KEY" ]; then
  echo "release: no secret key given, so no signature"
  exit 0
fi
# The updater takes the trusted comment's version and file fields as signed;
# the manifest itself is not signed.
COMMENT="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$NAME" "$VERSION")"
rm -f "$PACKAGE.minisig"
minisign -S -s "$KEY" -m "$PACKAGE" -x "$PACKAGE.minisig" -t "$COMMENT" >/dev/null
echo "release: $PACKAGE.minisig"

if [ -n "${QUENZA_RELEASE_URL:-}" ]; then
  python3 - "$OUTDIR/latest.json" "$VERSION" "${QUENZA_RELEASE_URL%/}/$NAME" "$PACKAGE.minisig" \
    "${QUENZA_RELEASE_NOTES:-}" "$PLATFORM" <<'PY'
import base64, datetime, json, sys
out, version, url, signature, notes, platform = sys.argv[1:]
manifest = {"version": version, "notes": notes,
            "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": {platform: {"url": url,
                                     "signature": base64.b64encode(open(signature, "rb").read()).decode()}}}
with open(out, "w") as manifest_file:
    json.dump(manifest, manifest_file, indent=2)
    manifest_file.write("\n")
PY
  echo "release: $OUTDIR/latest.json offers it at ${QUENZA_RELEASE_URL%/}/$NAME"
fi
