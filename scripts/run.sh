#!/usr/bin/env bash
# Builds and starts Quenza. Without a Bluetooth adapter the simulated headsets
# are used.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
# The interface first: the application embeds its build output, and CMake
# only defines the application when that output exists.
if [ -f "$ROOT/ui/package.json" ]; then
  npm --prefix "$ROOT/ui" run build
fi
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j "$(nproc)"

if [ ! -x "$ROOT/build/src/quenza" ]; then
  echo "build/src/quenza was not built: the web interface's build output (ui/dist) is missing."
  exit 1
fi

if [ -z "${QUENZA_BLUETOOTH:-}" ] && ! ls /sys/class/bluetooth/hci* >/dev/null 2>&1; then
  export QUENZA_BLUETOOTH=sim
fi
exec "$ROOT/build/src/quenza" "$@"
