#!/usr/bin/env bash
# Builds and starts Quenza. The application picks the Bluetooth backend itself
# (QUENZA_BLUETOOTH=bluez or sim overrides): BlueZ when org.bluez answers on the
# system bus with an adapter, else the simulated headsets; it prints which and why.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# CMake's own variable for the number of parallel jobs; every core by default.
JOBS="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
bash "$ROOT/scripts/setup.sh"
# The interface first: the application embeds its build output, and CMake
# only defines the application when that output exists. It is built again
# only when its sources changed.
if [ -f "$ROOT/ui/package.json" ]; then
  bash "$ROOT/scripts/build_interface.sh" "$ROOT/ui"
fi
if [ ! -f "$ROOT/ui/dist/index.html" ]; then
  echo "The web interface's build output (ui/dist) is missing: the application cannot be built."
  exit 1
fi
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the window needs: the program, with the device library it links,
# the interface it embeds and the icons installed with it. The test command
# builds everything else.
cmake --build "$ROOT/build" -j "$JOBS" --target quenza

exec "$ROOT/build/src/quenza" "$@"
