#!/usr/bin/env bash
# Builds everything from scratch where needed and runs every test: the C++
# tests (plain and under AddressSanitizer + UndefinedBehaviorSanitizer), the
# fuzz targets for a bounded time, and the web interface's unit and browser
# tests. Exits non-zero when anything fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_SECONDS="${QUENZA_FUZZ_SECONDS:-60}"
JOBS="$(nproc)"
# Most tests wait on streams and time-outs rather than compute: two per core
# keep the cores busy and halve the wall time on a small machine.
TEST_JOBS=$((JOBS * 2))

bash "$ROOT/scripts/setup.sh"

export TZ=UTC

step() { printf '\n==== %s ====\n' "$*"; }

# Line tables are all a sanitizer's or a crash's stack trace needs, and take a
# quarter less time to compile than full debug information.
LINE_TABLES=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

step "device library layers: no include reaches up"
python3 "$ROOT/scripts/check_layers_test.py"
python3 "$ROOT/scripts/check_layers.py"

step "private X servers for the window tests"
python3 "$ROOT/scripts/with_xvfb_test.py"

step "the web interface is built again only when its sources changed"
python3 "$ROOT/scripts/build_interface_test.py"

# The interface is built first: the application embeds its build output.
if [ -f "$ROOT/ui/package.json" ]; then
  step "web interface: unit tests and build"
  npm --prefix "$ROOT/ui" test
  npm --prefix "$ROOT/ui" run check:cycles
  npm --prefix "$ROOT/ui" run check:layers
  npm --prefix "$ROOT/ui" run build
fi
if [ -f "$ROOT/src/window/test_page/package.json" ]; then
  step "window test page build"
  npm --prefix "$ROOT/src/window/test_page" run build
fi

step "C++ build"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" >/dev/null
cmake --build "$ROOT/build" -j "$JOBS"

if [ -f "$ROOT/ui/package.json" ]; then
  step "web interface: browser tests"
  npm --prefix "$ROOT/ui" run test:browser
fi

step "C++ tests"
(cd "$ROOT/build" && ctest --output-on-failure -j "$TEST_JOBS")

step "real Bluetooth: the library over Linux's own stack (kernel RFCOMM, bluetoothd, emulated controllers) in a virtual machine"
bash "$ROOT/scripts/real_bluetooth.sh"

step "end-to-end suite: the application under Xvfb through WebKitWebDriver, LSL read with pylsl"
python3 "$ROOT/scripts/with_xvfb.py" --screen 1280x800x24 python3 -m pytest -q -p no:cacheprovider "$ROOT/src/app/e2e"
step "soak: two minutes of a KR28 recording through the whole application"
python3 "$ROOT/scripts/with_xvfb.py" --screen 1280x800x24 python3 "$ROOT/src/app/e2e/soak.py" --minutes 2

step "C++ unit tests under ASan + UBSan"
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${LINE_TABLES[@]}" \
  -DQUENZA_SANITIZE=ON -DQUENZA_BUILD_APP=OFF -DQUENZA_BUILD_BENCH=OFF >/dev/null
cmake --build "$ROOT/build-asan" -j "$JOBS"
(cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$TEST_JOBS")

step "device library tests under ThreadSanitizer"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" \
  -DQUENZA_TSAN=ON -DQUENZA_BUILD_APP=OFF -DQUENZA_BUILD_BENCH=OFF >/dev/null
cmake --build "$ROOT/build-tsan" -j "$JOBS"
(cd "$ROOT/build-tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/device/engine/lsl/liblsl.tsan.supp" ctest --output-on-failure -j "$TEST_JOBS")

if find "$ROOT/device" -name '*_fuzz.cpp' | grep -q .; then
  step "fuzz targets (${FUZZ_SECONDS}s each)"
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" \
    -DQUENZA_BUILD_FUZZ=ON -DQUENZA_SANITIZE=ON -DQUENZA_BUILD_TESTS=OFF -DQUENZA_BUILD_APP=OFF \
    -DQUENZA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target fuzz_targets
  for target in "$ROOT"/build-fuzz/fuzz/*_fuzz; do
    corpus="$ROOT/build-fuzz/corpus/$(basename "$target")"
    mkdir -p "$corpus"
    "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" 2>&1 | tail -n 5
  done
fi

step "all tests passed"
