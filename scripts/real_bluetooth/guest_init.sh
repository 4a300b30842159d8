#!/bin/bash
# Process 1 of the test machine that scripts/real_bluetooth.sh boots, once
# guest_mounts.sh has mounted its folders: brings up Linux's Bluetooth stack
# (the kernel's modules, a system D-Bus, btvirt's linked emulated
# controllers, bluetoothd), serves the simulated headsets as
# peers on controllers of their own and pairs them with the host adapter,
# runs the command, writes its status for the host and powers off. Every
# path ends in the power-off, so the host never waits for its time-out.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
RUN_FILE=""

power_off() {
  sync
  echo o > /proc/sysrq-trigger
  sleep 30
}

boot() {
  local word
  for word in $(cat /proc/cmdline); do
    case "$word" in
      quenza.run=*) RUN_FILE="${word#quenza.run=}" ;;
    esac
  done
  hostname quenza-test
  ip link set lo up
}

elapsed() { cut -d' ' -f1 /proc/uptime; }

wait_for() {  # seconds, then a command that succeeds when ready
  local limit="$1"
  shift
  local tries=$((limit * 10))
  while ! "$@" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

adapters_listed() {
  [ "$(busctl --system tree org.bluez 2>/dev/null | grep -cE '/org/bluez/hci[0-9]+$')" -ge "$1" ]
}

stack_up() {
  # CONTROLLERS and HOST_ADAPTER: the controllers the served headsets need.
  eval "$("$BUILD/device/bluetooth_peers" --layout)" || { echo "guest: the peers' layout failed"; return 1; }
  echo "guest: $CONTROLLERS emulated controllers"
  modprobe -a bluetooth hci_vhci rfcomm || return 1
  # Every controller's HCI traffic, for reading a run afterwards (QUENZA_VM_BTMON=1).
  [ -z "${BTMON:-}" ] || btmon -w /var/log/btmon.snoop > /dev/null 2>&1 &
  mkdir -p /run/dbus
  dbus-daemon --system --fork || return 1
  btvirt "-l$CONTROLLERS" > "$RESULTS/btvirt.log" 2>&1 &
  wait_for 30 test -e "/sys/class/bluetooth/hci$((CONTROLLERS - 1))" || { echo "guest: btvirt made no controllers"; return 1; }
  # Both sides of every link are this one bluetoothd: browsing back a host
  # that has just paired only holds the links open (and on btvirt can hang
  # them), so it is off unless the run asks for it. It also decides whether
  # bluetoothd reads the services of an LE link it did not make itself.
  printf '[General]\nReverseServiceDiscovery = %s\n' "${REVERSE_DISCOVERY:-false}" > /run/bluetooth-main.conf
  # --compat opens the local SDP socket, where each peer registers its
  # record for its own controller; -E offers ConnectDevice.
  /usr/libexec/bluetooth/bluetoothd -n -d -E --compat -f /run/bluetooth-main.conf > "$RESULTS/bluetoothd.log" 2>&1 &
  # The first controller never answers its reset; every other one is listed.
  wait_for 60 adapters_listed $((CONTROLLERS - 1)) || { echo "guest: bluetoothd did not list the controllers"; return 1; }
  echo "guest: Bluetooth stack up at $(elapsed) s"
}

peers_up() {
  "$BUILD/device/bluetooth_peers" --map "$RESULTS/peers.json" \
    --config-out "$RESULTS/headsets.json" --control /run/quenza-peers.sock > "$RESULTS/peers.log" 2>&1 &
  wait_for 30 test -e "$RESULTS/peers.json" || { echo "guest: the peers did not start"; cat "$RESULTS/peers.log"; return 1; }
  /usr/bin/python3 - "$RESULTS/peers.json" <<'PY'
import json, sys
for headset in json.load(open(sys.argv[1])):
    if headset["configured"] != headset["address"]:
        print(f"headset {headset['configured']} is {headset['address']}")
PY
  /usr/bin/python3 "$ROOT/scripts/real_bluetooth/pair_peers.py" "$HOST_ADAPTER" "$RESULTS/peers.json" "$RESULTS/paired" \
    > "$RESULTS/pairing.log" 2>&1 &
  wait_for 90 test -e "$RESULTS/paired" || { echo "guest: pairing did not finish"; cat "$RESULTS/pairing.log"; return 1; }
  cat "$RESULTS/pairing.log"
  echo "guest: headsets served and paired at $(elapsed) s"
}

run_command() {
  cd "$WORKDIR" || return 1
  export HOME=/root QUENZA_BLUETOOTH=bluez QUENZA_SIM_CONFIG="$RESULTS/headsets.json"
  export QUENZA_PEERS_CONTROL=/run/quenza-peers.sock QUENZA_REAL_BLUETOOTH_MAP="$RESULTS/peers.json"
  export QUENZA_REAL_BLUETOOTH_SCRIPTS="$ROOT/scripts/real_bluetooth"
  timeout -k 10 "$COMMAND_TIMEOUT" "${COMMAND[@]}" < /dev/null
}

main() {
  boot || return 1
  # shellcheck source=/dev/null
  source "$RUN_FILE" || return 1
  echo "guest: up at $(elapsed) s, $(uname -r), $(nproc) CPUs"
  stack_up || return 1
  peers_up || return 1
  local status=0
  run_command || status=$?
  echo "guest: command ended with status $status at $(elapsed) s"
  [ ! -e /var/log/btmon.snoop ] || cp /var/log/btmon.snoop "$RESULTS/btmon.snoop"
  return "$status"
}

status=0
main || status=$?
if [ -n "$RUN_FILE" ] && [ -n "${RESULTS:-}" ] && [ -d "$RESULTS" ]; then
  echo "$status" > "$RESULTS/status"
fi
power_off
