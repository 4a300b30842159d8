#!/usr/bin/env bash
# Builds and starts Quenza. Without a Bluetooth adapter the simulated headsets
# are used.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -f "$ROOT/ui/package.json" ]; then
  npm --prefix "$ROOT/ui" run build
fi
cmake --build "$ROOT/build" -j "$(nproc)"

if [ ! -x "$ROOT/build/src/quenza" ]; then
  echo "The Quenza application is not built yet: this checkout holds the device library"
  echo "and its tests only. Run scripts/test.sh to build and test what exists."
  exit 1
fi

if [ -z "${QUENZA_BLUETOOTH:-}" ] && ! ls /sys/class/bluetooth/hci* >/dev/null 2>&1; then
  export QUENZA_BLUETOOTH=sim
fi
exec "$ROOT/build/src/quenza" "$@"
