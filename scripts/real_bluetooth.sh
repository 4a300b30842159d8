#!/usr/bin/env bash
# Boots a virtual machine with Linux's own Bluetooth stack (Debian's kernel,
# bluetoothd, btvirt's emulated controllers), serves the headsets of
# QUENZA_SIM_CONFIG (default: one KR28, one Tolvar, one Pexa) there as real
# peers paired with the host adapter, runs COMMAND inside as root (default:
# the real-Bluetooth test suite) and exits with its status.
#
#   scripts/real_bluetooth.sh [COMMAND...]
#
# Inside, the machine sees of the host only, read only, /usr (its programs
# and their Python packages), the checkout and the build, at their host
# paths, and one folder it writes: /results, a folder made for the run
# ($TMPDIR/quenza-real-bluetooth.*/results, removed afterwards; kept with
# QUENZA_VM_KEEP=1), shared mapped, so that the guest's root cannot make a
# set-user-ID or device file on the host. COMMAND runs in the current folder
# when the checkout or the build holds it, else in the checkout, with
# QUENZA_BLUETOOTH=bluez, QUENZA_SIM_CONFIG naming the served headsets under
# their real addresses (a line "headset <configured address> is <real
# address>" says each one that differs; the configuration given is copied in)
# and QUENZA_PEERS_CONTROL the peers' control socket. The machine has no
# network but loopback and shares no host Bluetooth.
#
# Without COMMAND and QUENZA_SIM_CONFIG it runs the suite and, on a second
# machine (booted at the same time with 4 CPUs or more, else after the
# first), its dual-mode case, unless QUENZA_REAL_BLUETOOTH_DUAL_MODE=0: one
# dual-mode KR28 (real_bluetooth/dual_mode_headset.json) and bluetoothd with
# its default ReverseServiceDiscovery, which reads the services of an LE link
# that bluetoothd did not make itself. The second machine's output follows
# the first's; the status is the first failure's.
#
# QUENZA_BUILD_DIR (default build/) is the build whose programs it runs;
# QUENZA_VM_TIMEOUT (default 1200 s) bounds the whole machine;
# QUENZA_VM_REVERSE_DISCOVERY (default false) is bluetoothd's
# ReverseServiceDiscovery; QUENZA_VM_BTMON=1 keeps every controller's HCI
# traffic (btmon) in the results folder, which QUENZA_VM_KEEP=1 keeps.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${QUENZA_BUILD_DIR:-$ROOT/build}")"
HOST_TMP="$(realpath "${TMPDIR:-/tmp}")"
VM_TIMEOUT="${QUENZA_VM_TIMEOUT:-1200}"

fail() { echo "real_bluetooth: $*" >&2; exit 1; }

for tool in qemu-system-x86_64 btvirt virtme-mkinitramfs busybox; do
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

# The suite on one machine and its dual-mode case on a second, at the same
# time where there are CPUs for both (each machine has two), else after it;
# the initrd and the programs are ready by now, for both.
if [ "$#" -eq 0 ] && [ -z "${QUENZA_SIM_CONFIG:-}" ]; then
  dual_mode() {
    QUENZA_SIM_CONFIG="$ROOT/scripts/real_bluetooth/dual_mode_headset.json" QUENZA_VM_REVERSE_DISCOVERY=true \
      bash "$ROOT/scripts/real_bluetooth.sh" "$BUILD/device/real_bluetooth_tests" --gtest_filter='RealStackDualMode.*'
  }
  status=0
  DUAL_LOG=""
  DUAL_PID=""
  if [ "${QUENZA_REAL_BLUETOOTH_DUAL_MODE:-1}" != 0 ] && [ "$(nproc)" -ge 4 ]; then
    DUAL_LOG="$(mktemp "$HOST_TMP/quenza-real-bluetooth-dual-mode.XXXXXX")"
    dual_mode > "$DUAL_LOG" 2>&1 &
    DUAL_PID=$!
    trap '[ -z "$DUAL_PID" ] || kill "$DUAL_PID" 2>/dev/null; rm -f "$DUAL_LOG"' EXIT
    trap 'exit 130' INT TERM
  fi
  bash "$ROOT/scripts/real_bluetooth.sh" "$BUILD/device/real_bluetooth_tests" || status=$?
  dual_status=0
  if [ -n "$DUAL_PID" ]; then
    wait "$DUAL_PID" || dual_status=$?
    DUAL_PID=""
    echo "real_bluetooth: ---- the dual-mode machine, run beside the first"
    cat "$DUAL_LOG"
  elif [ "${QUENZA_REAL_BLUETOOTH_DUAL_MODE:-1}" != 0 ]; then
    dual_mode || dual_status=$?
  fi
  [ "$status" != 0 ] || status=$dual_status
  exit "$status"
fi

# The run's own folder: the machine's root (read only) and its results.
RUN_DIR="$(mktemp -d "$HOST_TMP/quenza-real-bluetooth.XXXXXX")"
RESULTS="$RUN_DIR/results"
GUEST_ROOT="$RUN_DIR/root"
GUEST_RESULTS=/results
QEMU_PID=""
finish() {
  if [ -n "$QEMU_PID" ] && kill -0 "$QEMU_PID" 2>/dev/null; then
    kill "$QEMU_PID" 2>/dev/null || true
    sleep 1
    kill -9 "$QEMU_PID" 2>/dev/null || true
  fi
  if [ -n "${QUENZA_VM_KEEP:-}" ]; then
    echo "real_bluetooth: the run's logs and files are kept in $RESULTS" >&2
  else
    rm -rf "$RUN_DIR"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM
mkdir "$RESULTS" "$GUEST_ROOT"
# The mapped share keeps the guest's modes in user extended attributes.
python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.quenza", b"1")' "$RESULTS" 2>/dev/null ||
  fail "$HOST_TMP keeps no user extended attributes: set TMPDIR to a folder on a file system that does"

inside() {  # path, folder: whether the folder holds the path
  case "$1/" in "$2"/*) return 0 ;; *) return 1 ;; esac
}

# The host folders the machine sees, each at its host path, all read only:
# a tag per line, then the path.
SHARES="usr /usr
checkout $ROOT"
inside "$BUILD" "$ROOT" || SHARES="$SHARES
build $BUILD"
FSDEVS=()
while read -r tag path; do
  FSDEVS+=(-fsdev "local,id=$tag,path=$path,security_model=none,readonly=on,multidevs=remap"
    -device "virtio-9p-pci,fsdev=$tag,mount_tag=$tag")
  echo "$tag ro $path"
  mkdir -p "$GUEST_ROOT$path"
done <<< "$SHARES" > "$GUEST_ROOT/shares"
# The one folder the machine writes, mapped: the guest's owners, modes and
# special files are kept in extended attributes of plain files the host's
# user owns.
FSDEVS+=(-fsdev "local,id=results,path=$RESULTS,security_model=mapped-xattr,multidevs=remap"
  -device "virtio-9p-pci,fsdev=results,mount_tag=results")
echo "results rw $GUEST_RESULTS" >> "$GUEST_ROOT/shares"

# The machine's root: mount points, the merged /usr's links, a static busybox
# for guest_mounts.sh, and of /etc only what the machine's programs read
# (users and groups, host names and services, the loader's cache, D-Bus's and
# bluetoothd's policies, Python's site set-up, the alternatives' links) and a
# machine identifier of its own.
(
  cd "$GUEST_ROOT"
  mkdir -p usr etc proc sys dev run tmp root var/lib/bluetooth var/log var/tmp ".$GUEST_RESULTS"
  for link in bin sbin lib lib64; do
    [ -L "/$link" ] || fail "/$link is not a link into /usr: the machine needs a merged /usr"
    cp -P "/$link" "$link"
  done
  ln -s /run var/run
  for entry in passwd group nsswitch.conf hostname hosts host.conf gai.conf protocols services networks \
      ld.so.cache ld.so.conf ld.so.conf.d alternatives dbus-1 bluetooth localtime mtab; do
    [ ! -e "/etc/$entry" ] && [ ! -L "/etc/$entry" ] || cp -a "/etc/$entry" etc/
  done
  cp -a /etc/python3* etc/
  tr -d - < /proc/sys/kernel/random/uuid > etc/machine-id
  cp "$(command -v busybox)" busybox
  cp "$ROOT/scripts/real_bluetooth/guest_mounts.sh" init
)

WORKDIR="$PWD"
inside "$WORKDIR" "$ROOT" || inside "$WORKDIR" "$BUILD" || WORKDIR="$ROOT"
COMMAND=("$@")
[ "${#COMMAND[@]}" -gt 0 ] || COMMAND=("$BUILD/device/real_bluetooth_tests")
{
  printf 'ROOT=%q\nBUILD=%q\nRESULTS=%q\nWORKDIR=%q\n' "$ROOT" "$BUILD" "$GUEST_RESULTS" "$WORKDIR"
  printf 'COMMAND_TIMEOUT=%q\n' "$((VM_TIMEOUT - 120))"
  printf 'REVERSE_DISCOVERY=%q\n' "${QUENZA_VM_REVERSE_DISCOVERY:-false}"
  printf 'BTMON=%q\n' "${QUENZA_VM_BTMON:-}"
  if [ -n "${QUENZA_SIM_CONFIG:-}" ]; then
    cp "$QUENZA_SIM_CONFIG" "$RESULTS/configured.json"
    printf 'export QUENZA_SIM_CONFIG=%q\n' "$GUEST_RESULTS/configured.json"
  fi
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
  -fsdev "local,id=root,path=$GUEST_ROOT,security_model=none,readonly=on" \
  -device virtio-9p-pci,fsdev=root,mount_tag=/dev/root \
  "${FSDEVS[@]}" \
  -display none -vga none -monitor none -nodefaults -no-reboot -nic none \
  -serial stdio \
  -append "console=ttyS0 root=/dev/root ro init=/init panic=-1 quiet loglevel=3 quenza.run=$GUEST_RESULTS/run quenza.init=$ROOT/scripts/real_bluetooth/guest_init.sh" \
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
