#!/usr/bin/env bash
# Builds everything from scratch where needed and runs every test: the C++
# tests (plain and under AddressSanitizer + UndefinedBehaviorSanitizer, and
# ThreadSanitizer), the fuzz targets for a bounded time, the web interface's
# unit and browser tests, the real-Bluetooth machine and the end-to-end
# suite. Exits non-zero when anything fails.
#
# Two lanes run side by side: the sanitizer trees (built and tested, their
# output in build-logs/sanitizers.log, printed when the lane ends) beside
# everything else. A lane that fails ends the other at once; nothing is left
# running. Each step prints its elapsed seconds, the run a table at the end.
#   scripts/test.sh                 both lanes
#   scripts/test.sh --lane main     the lane without the sanitizer trees
#   scripts/test.sh --lane sanitizers
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_SECONDS="${QUENZA_FUZZ_SECONDS:-60}"
JOBS="$(nproc)"
# Most tests wait on streams and time-outs rather than compute: two per core
# keep the cores busy and halve the wall time on a small machine; the
# sanitizer tests wait still more of their time: eight at once on a small
# machine, two per core on a big one, where the other lane's build and
# tests run beside them (four per core there stretched time-outs past their
# tests' margins).
TEST_JOBS=$((JOBS * 2))
SANITIZER_TEST_JOBS=$((JOBS * 2 > 8 ? JOBS * 2 : 8))
[ "$SANITIZER_TEST_JOBS" -le $((JOBS * 4)) ] || SANITIZER_TEST_JOBS=$((JOBS * 4))
# The end-to-end suite in this many parts, each under its own X server.
E2E_SHARDS="${QUENZA_E2E_SHARDS:-3}"
LOGS="$ROOT/build-logs"
# Compiling yields the cores to the tests of both lanes, whose time-outs and
# emulated machine want them when they ask; the sanitizer trees' builds yield
# to the other lane's build as well, which is on the way to the end-to-end
# suite and the emulated machine. Both lanes are in one session (each its own
# process group), since where the kernel groups each session (autogroup)
# niceness weighs only inside it.
BUILD_NICENESS=10
SANITIZER_BUILD_NICENESS=19
LANE=""
if [ "${1:-}" = "--lane" ]; then
  LANE="${2:?--lane main|sanitizers}"
fi

export TZ=UTC

STEP_NAME=""
STEP_START=0
STEP_TIMES=()
step_done() {
  if [ -n "$STEP_NAME" ]; then
    local took=$((SECONDS - STEP_START))
    printf '==== %ss: %s\n' "$took" "$STEP_NAME"
    STEP_TIMES+=("$(printf '%6ss  %s' "$took" "$STEP_NAME")")
  fi
  STEP_NAME=""
}
step() {
  step_done
  STEP_NAME="$*"
  STEP_START=$SECONDS
  printf '\n==== %s ====\n' "$*"
}
print_step_times() {
  step_done
  printf '\n==== step times (%s lane) ====\n' "$1"
  printf '%s\n' "${STEP_TIMES[@]}"
}

# Line tables are all a sanitizer's or a crash's stack trace needs, and take a
# quarter less time to compile than full debug information.
LINE_TABLES=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
# A tree built from scratch: the library's layers as unity builds, the test
# programs with precompiled headers, mold as the linker (cmake/build_speed.cmake).
FAST_BUILD=(-DQUENZA_UNITY_BUILD=ON -DQUENZA_TEST_PCH=ON)
if command -v mold >/dev/null 2>&1; then
  FAST_BUILD+=(-DQUENZA_LINKER=mold)
fi
# The sanitizer trees compile the test programs' own code unoptimised: it
# compiles fastest, and the code under test keeps its build type's flags.
SANITIZER_TREE=("${LINE_TABLES[@]}" "${FAST_BUILD[@]}" -DQUENZA_TEST_CODE_OPTIONS=-O0
  -DQUENZA_BUILD_APP=OFF -DQUENZA_BUILD_BENCH=OFF)

fuzz_targets() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${LINE_TABLES[@]}" "${FAST_BUILD[@]}" -DQUENZA_BUILD_FUZZ=ON -DQUENZA_SANITIZE=ON -DQUENZA_BUILD_TESTS=OFF \
    -DQUENZA_BUILD_APP=OFF -DQUENZA_BUILD_BENCH=OFF >/dev/null
  nice -n "$SANITIZER_BUILD_NICENESS" cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target fuzz_targets
  local target corpus
  for target in "$ROOT"/build-fuzz/fuzz/*_fuzz; do
    corpus="$ROOT/build-fuzz/corpus/$(basename "$target")"
    mkdir -p "$corpus"
    "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" 2>&1 | tail -n 5
  done
}

sanitizer_lane() {
  trap end_beside EXIT
  step "C++ unit tests under ASan + UBSan"
  cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${SANITIZER_TREE[@]}" \
    -DQUENZA_SANITIZE=ON >/dev/null
  nice -n "$SANITIZER_BUILD_NICENESS" cmake --build "$ROOT/build-asan" -j "$JOBS"
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$SANITIZER_TEST_JOBS")

  step "device library tests under ThreadSanitizer: the build"
  cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${SANITIZER_TREE[@]}" \
    -DQUENZA_TSAN=ON >/dev/null
  nice -n "$SANITIZER_BUILD_NICENESS" cmake --build "$ROOT/build-tsan" -j "$JOBS"
  step_done
  # The fuzz targets run beside the ThreadSanitizer tests, which mostly wait.
  if find "$ROOT/device" -name '*_fuzz.cpp' | grep -q .; then
    beside fuzz "fuzz targets (${FUZZ_SECONDS}s each)" fuzz_targets
  fi
  step "device library tests under ThreadSanitizer: the tests"
  (cd "$ROOT/build-tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/device/engine/lsl/liblsl.tsan.supp" \
    ctest --output-on-failure -j "$TEST_JOBS")
  step_done
  if [ -n "${BESIDE_PID[fuzz]:-}" ]; then
    join_beside fuzz
  fi
  print_step_times sanitizers
}

# beside NAME TITLE COMMAND...: a step run in the background of its lane while
# the next steps run, its output in build-logs/NAME.log; `join_beside NAME`
# waits for it, prints its output and time, and fails when it failed.
declare -A BESIDE_PID=() BESIDE_TITLE=()
beside() {
  local name=$1 title=$2
  shift 2
  mkdir -p "$LOGS"
  printf '\n==== %s: beside the next steps, its output in %s ====\n' "$title" "$LOGS/$name.log"
  (
    start=$SECONDS
    status=0
    "$@" || status=$?
    echo "$((SECONDS - start))" >"$LOGS/$name.seconds"
    exit "$status"
  ) >"$LOGS/$name.log" 2>&1 &
  BESIDE_PID[$name]=$!
  BESIDE_TITLE[$name]=$title
}
join_beside() {
  local name=$1 status=0
  wait "${BESIDE_PID[$name]}" || status=$?
  unset "BESIDE_PID[$name]"
  local took
  took="$(cat "$LOGS/$name.seconds" 2>/dev/null || echo '?')"
  printf '\n==== %s (ran beside) ====\n' "${BESIDE_TITLE[$name]}"
  cat "$LOGS/$name.log"
  printf '==== %ss: %s\n' "$took" "${BESIDE_TITLE[$name]}"
  STEP_TIMES+=("$(printf '%6ss  %s (beside)' "$took" "${BESIDE_TITLE[$name]}")")
  if [ "$status" -ne 0 ]; then
    printf '==== FAILED: %s (exit %s) ====\n' "${BESIDE_TITLE[$name]}" "$status"
    return "$status"
  fi
}
# A lane that ends early ends what it left running beside (each such job's
# children first: the X wrapper and the test machine clean up on TERM).
end_beside() {
  local pid
  for pid in "${BESIDE_PID[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}

# The end-to-end suite in E2E_SHARDS parts run at once, each under its own X
# server with its own LSL session (conftest.py); each part's output is
# printed when all have ended.
e2e_shards() {
  local pids=() shard failed=0
  mkdir -p "$LOGS"
  for shard in $(seq 1 "$E2E_SHARDS"); do
    QUENZA_E2E_SHARD="$shard/$E2E_SHARDS" python3 "$ROOT/scripts/with_xvfb.py" --screen 1280x800x24 \
      python3 -m pytest -q -p no:cacheprovider --durations=5 "$ROOT/src/app/e2e" >"$LOGS/e2e-$shard.log" 2>&1 &
    pids+=("$!")
  done
  for shard in $(seq 1 "$E2E_SHARDS"); do
    if ! wait "${pids[$((shard - 1))]}"; then
      failed=1
    fi
    printf -- '---- end-to-end part %s of %s ----\n' "$shard" "$E2E_SHARDS"
    cat "$LOGS/e2e-$shard.log"
  done
  return "$failed"
}

main_lane() {
trap end_beside EXIT
step "device library layers: no include reaches up"
python3 "$ROOT/scripts/check_layers_test.py"
python3 "$ROOT/scripts/check_layers.py"

step "private X servers for the window tests"
python3 "$ROOT/scripts/with_xvfb_test.py"

step "the test command's lanes: one session, compiling yields, a failure ends the soak beside"
python3 "$ROOT/scripts/test_lanes_test.py"

step "the real-Bluetooth machine shares only its own folders"
python3 "$ROOT/scripts/real_bluetooth_test.py"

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

# The browser tests need only the built interface: they run beside the C++ build.
if [ -f "$ROOT/ui/package.json" ]; then
  beside browser "web interface: browser tests" npm --prefix "$ROOT/ui" run test:browser
fi

step "C++ build"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" "${FAST_BUILD[@]}" >/dev/null
nice -n "$BUILD_NICENESS" cmake --build "$ROOT/build" -j "$JOBS"
step_done

if [ -f "$ROOT/ui/package.json" ]; then
  join_beside browser
fi

step "C++ tests"
(cd "$ROOT/build" && ctest --output-on-failure -j "$TEST_JOBS")

# Alone in its lane: without KVM the machine's CPUs are emulated, and its
# bluetoothd missed its D-Bus replies (30 s) beside the C++ tests on two
# cores.
step "real Bluetooth: the library over Linux's own stack (kernel RFCOMM, bluetoothd, emulated controllers) in a virtual machine, and the dual-mode case in a second one beside it"
bash "$ROOT/scripts/real_bluetooth.sh"

# The soak mostly waits on its recording: it runs beside the end-to-end parts,
# under an X server of its own.
step_done
beside soak "soak: two minutes of a KR28 recording through the whole application" \
  python3 "$ROOT/scripts/with_xvfb.py" --screen 1280x800x24 python3 "$ROOT/src/app/e2e/soak.py" --minutes 2
step "end-to-end suite: the application under Xvfb through WebKitWebDriver, LSL read with pylsl"
e2e_shards
step_done
join_beside soak
print_step_times main
}

# Each lane in a process group of its own, so that ending one ends all it started.
run_lanes() {
  mkdir -p "$LOGS"
  local sanitizer_log="$LOGS/sanitizers.log"
  # Job control gives each lane a process group of its own; neither reads
  # the terminal.
  set -m
  bash "$ROOT/scripts/test.sh" --lane sanitizers >"$sanitizer_log" 2>&1 </dev/null &
  local sanitizers=$!
  bash "$ROOT/scripts/test.sh" --lane main </dev/null &
  local main=$!
  set +m
  LANE_GROUPS="$sanitizers $main"
  trap 'end_lanes; exit 130' INT TERM
  trap end_lanes EXIT
  printf '\n==== the sanitizer trees build and run beside this lane; their output: %s ====\n' "$sanitizer_log"
  local running=("$sanitizers" "$main") finished status=0 first_failed=""
  while [ "${#running[@]}" -gt 0 ]; do
    finished=""
    wait -n -p finished "${running[@]}" || status=$?
    if [ "$status" -ne 0 ] || [ -z "$finished" ]; then
      first_failed="${finished:-unknown}"
      break
    fi
    local left=() pid
    for pid in "${running[@]}"; do
      if [ "$pid" != "$finished" ]; then left+=("$pid"); fi
    done
    running=("${left[@]}")
  done
  if [ -n "$first_failed" ]; then
    end_lanes
  fi
  printf '\n==== sanitizer lane output ====\n'
  cat "$sanitizer_log"
  if [ -n "$first_failed" ]; then
    if [ "$first_failed" = "$sanitizers" ]; then
      printf '\n==== FAILED: the sanitizer lane (exit %s; its log above, %s); the other lane was ended ====\n' \
        "$status" "$sanitizer_log"
    else
      printf '\n==== FAILED: the main lane (exit %s); the sanitizer lane was ended ====\n' "$status"
    fi
    exit "$status"
  fi
  LANE_GROUPS=""
  printf '\n==== all tests passed in %ss ====\n' "$SECONDS"
}

# Ends every lane still running, with whatever it started, and waits for them.
end_lanes() {
  local group
  for group in $LANE_GROUPS; do
    kill -TERM -- "-$group" 2>/dev/null || true
  done
  for group in $LANE_GROUPS; do
    # The X-server wrapper and the test machine clean up on TERM; what still
    # runs after a while is killed.
    for _ in $(seq 1 30); do
      kill -0 -- "-$group" 2>/dev/null || break
      sleep 1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
  done
  LANE_GROUPS=""
}

LANE_GROUPS=""
case "$LANE" in
  main) main_lane ;;
  sanitizers) sanitizer_lane ;;
  "")
    step "set-up: packages and the liblsl, Python and npm dependencies"
    bash "$ROOT/scripts/setup.sh"
    step_done
    run_lanes
    ;;
  *) echo "unknown lane $LANE (main or sanitizers)" >&2; exit 2 ;;
esac
