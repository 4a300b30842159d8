#!/usr/bin/env bash
# Builds a web interface (`npm run build` in FOLDER, default ui/) unless its
# build output is there and was built from the sources as they are now.
#
#     scripts/build_interface.sh [FOLDER]
#
# A digest of every file of the folder (its node_modules only through npm's
# record of what it installed; dist and test results left out) is kept with
# npm's caches (node_modules/.cache/, outside the output the application
# embeds) after a build that succeeded. Contents are compared, not times: a
# checkout that rewrites files unchanged, or puts older ones back, gives the
# answer their contents give.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FOLDER="$(cd "${1:-$ROOT/ui}" && pwd)"
STAMP="$FOLDER/node_modules/.cache/quenza-interface-sources.sha256"

sources_digest() {
  cd "$FOLDER"
  {
    find . \( -path ./node_modules -o -path ./dist -o -path ./test-results \) -prune -o -type f -print0 |
      LC_ALL=C sort -z | xargs -0 -r sha256sum
    if [ -f node_modules/.package-lock.json ]; then
      sha256sum node_modules/.package-lock.json
    fi
  } | sha256sum | cut -d ' ' -f 1
}

digest="$(sources_digest)"
if [ -f "$FOLDER/dist/index.html" ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$digest" ]; then
  echo "build_interface: ${FOLDER#"$ROOT"/} is built from its sources as they are"
  exit 0
fi
rm -f "$STAMP"
npm --prefix "$FOLDER" run build
if [ ! -f "$FOLDER/dist/index.html" ]; then
  echo "build_interface: the build left no ${FOLDER#"$ROOT"/}/dist/index.html" >&2
  exit 1
fi
mkdir -p "$(dirname "$STAMP")"
echo "$digest" >"$STAMP"
