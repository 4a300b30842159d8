#!/usr/bin/env bash
# Boots a virtual machine with Linux's own Bluetooth stack (Debian's kernel,
# bluetoothd, btvirt's emulated controllers), serves the headsets of
# QUENZA_SIM_CONFIG (default: one KR28, one Tolvar, one Pexa) there as real
# peers paired with the host adapter, runs COMMAND inside as root (default:
# the real-Bluetooth test suite) and exits with its status.
#
#   scripts/real_bluetooth.sh [COMMAND...]
#
# Inside, the checkout and the build are at their host paths, the host's
# temporary folder is shared both ways at its own path, QUENZA_BLUETOOTH=bluez,
# QUENZA_SIM_CONFIG names the served headsets under their real addresses
# (a line "headset <configured address> is <real address>" says each one that
# differs) and QUENZA_PEERS_CONTROL the peers' control socket. The machine has
# no network but loopback and shares no host Bluetooth.
#
# Without COMMAND and QUENZA_SIM_CONFIG it runs the suite; with
# QUENZA_REAL_BLUETOOTH_DUAL_MODE=1 also its dual-mode case, on a second
# machine that serves one dual-mode KR28 (real_bluetooth/dual_mode_headset.json)
# and runs bluetoothd with its default ReverseServiceDiscovery, which reads the
# services of an LE link that bluetoothd did not make itself. That case is not
# in the test command yet: its metric attach by the cached identifier can find
# no services on the kernel's LE link (1 run in 4 here).
#
# QUENZA_BUILD_DIR (default build/) is the build whose programs it runs;
# QUENZA_VM_TIMEOUT (default 1200 s) bounds the whole machine;
# QUENZA_VM_REVERSE_DISCOVERY (default false) is bluetoothd's
# ReverseServiceDiscovery.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${QUENZA_BUILD_DIR:-$ROOT/build}")"
HOST_TMP="$(realpath "${TMPDIR:-/tmp}")"
VM_TIMEOUT="${QUENZA_VM_TIMEOUT:-1200}"

fail() { echo "real_bluetooth: $*" >&2; exit 1; }

if [ "$#" -eq 0 ] && [ -z "${QUENZA_SIM_CONFIG:-}" ]; then
  status=0
  bash "$ROOT/scripts/real_bluetooth.sh" "$BUILD/device/real_bluetooth_tests" || status=$?
  if [ "${QUENZA_REAL_BLUETOOTH_DUAL_MODE:-}" = 1 ]; then
    QUENZA_SIM_CONFIG="$ROOT/scripts/real_bluetooth/dual_mode_headset.json" QUENZA_VM_REVERSE_DISCOVERY=true \
      bash "$ROOT/scripts/real_bluetooth.sh" "$BUILD/device/real_bluetooth_tests" --gtest_filter='RealStackDualMode.*' ||
      status=$?
  fi
  exit "$status"
fi

for tool in qemu-system-x86_64 btvirt virtme-mkinitramfs; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -x /usr/libexec/bluetooth/bluetoothd ] || fail "bluetoothd is missing (scripts/setup.sh installs it)"

# The newest Debian kernel whose modules are installed.
KERNEL_VERSION="$(ls /lib/modules | sort -V | while read -r version; do
  [ -e "/boot/vmlinuz-$version" ] && [ -e "/lib/modules/$version/kernel/drivers/bluetooth/hci_vhci.ko" ] && echo "$version"
done | tail -n 1)"
[ -n "$KERNEL_VERSION" ] || fail "no kernel with Bluetooth modules in /boot (linux-image-amd64)"

if [ ! -x "$BUILD/device/bluetooth_peers" ] || [ ! -x "$BUILD/device/real_bluetooth_tests" ]; then
  [ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target bluetooth_peers real_bluetooth_tests
fi

INITRD="$BUILD/real-bluetooth/initrd-$KERNEL_VERSION.img"
if [ ! -s "$INITRD" ]; then
  mkdir -p "$(dirname "$INITRD")"
  virtme-mkinitramfs --mod-kversion "$KERNEL_VERSION" --outfile "$INITRD.partial"
  mv "$INITRD.partial" "$INITRD"
fi

RESULTS="$(mktemp -d "$HOST_TMP/quenza-real-bluetooth.XXXXXX")"
QEMU_PID=""
finish() {
  if [ -n "$QEMU_PID" ] && kill -0 "$QEMU_PID" 2>/dev/null; then
    kill "$QEMU_PID" 2>/dev/null || true
    sleep 1
    kill -9 "$QEMU_PID" 2>/dev/null || true
  fi
  [ -n "${QUENZA_VM_KEEP:-}" ] || rm -rf "$RESULTS"
}
trap finish EXIT
trap 'exit 130' INT TERM

COMMAND=("$@")
[ "${#COMMAND[@]}" -gt 0 ] || COMMAND=("$BUILD/device/real_bluetooth_tests")
{
  printf 'ROOT=%q\nBUILD=%q\nRESULTS=%q\nWORKDIR=%q\n' "$ROOT" "$BUILD" "$RESULTS" "$PWD"
  printf 'COMMAND_TIMEOUT=%q\n' "$((VM_TIMEOUT - 120))"
  printf 'REVERSE_DISCOVERY=%q\n' "${QUENZA_VM_REVERSE_DISCOVERY:-false}"
  [ -z "${QUENZA_SIM_CONFIG:-}" ] || printf 'export QUENZA_SIM_CONFIG=%q\n' "$(realpath "$QUENZA_SIM_CONFIG")"
  printf 'COMMAND=('
  printf '%q ' "${COMMAND[@]}"
  printf ')\n'
} > "$RESULTS/run"

ACCEL="tcg,thread=multi"
CPU="max"
if grep -qE '\b(vmx|svm)\b' /proc/cpuinfo && [ -w /dev/kvm ]; then
  ACCEL="kvm"
  CPU="host"
fi

echo "real_bluetooth: booting Linux $KERNEL_VERSION ($ACCEL)"
started=$SECONDS
timeout -k 10 "$VM_TIMEOUT" qemu-system-x86_64 \
  -accel "$ACCEL" -cpu "$CPU" -smp 2 -m 2G \
  -kernel "/boot/vmlinuz-$KERNEL_VERSION" -initrd "$INITRD" \
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=/dev/root \
  -fsdev "local,id=hosttmp,path=$HOST_TMP,security_model=none,multidevs=remap" \
  -device virtio-9p-pci,fsdev=hosttmp,mount_tag=hosttmp \
  -display none -vga none -monitor none -nodefaults -no-reboot -nic none \
  -serial stdio \
  -append "console=ttyS0 root=/dev/root ro init=$ROOT/scripts/real_bluetooth/guest_init.sh panic=-1 quiet loglevel=3 quenza.run=$RESULTS/run quenza.tmp=$HOST_TMP" \
  < /dev/null &
QEMU_PID=$!
wait "$QEMU_PID" || true
QEMU_PID=""
echo "real_bluetooth: the machine ran $((SECONDS - started)) s"

if [ ! -s "$RESULTS/status" ]; then
  for log in btvirt bluetoothd peers pairing; do
    [ -s "$RESULTS/$log.log" ] && { echo "---- $log.log (last lines)"; tail -n 40 "$RESULTS/$log.log"; }
  done
  fail "the machine ended without the command's status (time-out after ${VM_TIMEOUT} s, or the stack did not come up)"
fi
status="$(cat "$RESULTS/status")"
if [ "$status" != 0 ]; then
  for log in bluetoothd peers pairing; do
    [ -s "$RESULTS/$log.log" ] && { echo "---- $log.log (last lines)"; tail -n 60 "$RESULTS/$log.log"; }
  done
fi
exit "$status"
