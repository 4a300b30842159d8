#!/usr/bin/env bash
# Builds and starts Quenza. The application picks the Bluetooth backend itself
# (QUENZA_BLUETOOTH=bluez or sim overrides): BlueZ when org.bluez answers on the
# system bus with an adapter, else the simulated headsets; it prints which and why.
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

exec "$ROOT/build/src/quenza" "$@"
