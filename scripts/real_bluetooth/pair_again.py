#!/usr/bin/python3
"""Inside the test machine: what a user does for a headset that forgot its
pairing with this computer. The host adapter forgets the headset, finds it
again and pairs with it (the agent of pair_peers.py, still running, answers),
trusts it and closes the pairing's link. Exits 0 once the headset is paired
and idle.

    pair_again.py HOST_ADAPTER ADDRESS
"""
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib

from pair_peers import BLUEZ, PAIR_SECONDS, device_path, objects, properties, wait_for


DEBUGFS = "/sys/kernel/debug"
# Long enough for the headset's kernel to have answered its own confirmation.
HOST_CONFIRM_DELAY_MS = 1000


def set_auto_accept_delay(host, milliseconds):
    """The host kernel's delay before it confirms a Just Works pairing itself.
    btvirt's controller keeps "started an authentication" for good once it
    has (btdev never clears it), and a headset that forgot its pairing
    started one (its serial port's, refused). In the next pairing btvirt
    sends the Authentication Complete only to the side whose confirmation it
    handles last when that side has the flag: if that is the headset, the
    host waits for it forever (no encryption, no service browse, no reply
    to Pair). The host has the flag too, so confirming after the headset
    makes btvirt answer the host, whichever order the kernels would take."""
    if not os.path.ismount(DEBUGFS):
        subprocess.run(["mount", "-t", "debugfs", "debugfs", DEBUGFS], check=True)
    with open(f"{DEBUGFS}/bluetooth/{host}/auto_accept_delay", "w") as delay:
        delay.write(str(milliseconds))


def main():
    host, address = sys.argv[1:3]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    host_adapter = dbus.Interface(bus.get_object(BLUEZ, f"/org/bluez/{host}"), "org.bluez.Adapter1")
    path = device_path(host, address)
    if path in objects(bus):
        host_adapter.RemoveDevice(path)
    wait_for(lambda: path not in objects(bus), PAIR_SECONDS, "the headset was not removed")
    host_adapter.SetDiscoveryFilter({"Transport": "bredr"})
    host_adapter.StartDiscovery()
    wait_for(lambda: path in objects(bus), PAIR_SECONDS, "the headset was not found")
    host_adapter.StopDiscovery()

    device = dbus.Interface(bus.get_object(BLUEZ, path), "org.bluez.Device1")
    started = time.monotonic()
    outcome = {}
    set_auto_accept_delay(host, HOST_CONFIRM_DELAY_MS)
    try:
        device.Pair(reply_handler=lambda: outcome.setdefault("ok", True),
                    error_handler=lambda error: outcome.setdefault("error", str(error)), timeout=PAIR_SECONDS)
        # Pair's reply follows bluetoothd's browse of the headset's services; a
        # Disconnect asked before it is left unanswered.
        wait_for(lambda: outcome, PAIR_SECONDS + 5, f"pairing {address} did not end")
    finally:
        set_auto_accept_delay(host, 0)
    if not properties(bus, path).Get("org.bluez.Device1", "Paired"):
        raise RuntimeError(f"pairing {address} failed: {outcome.get('error')}")
    properties(bus, path).Set("org.bluez.Device1", "Trusted", dbus.Boolean(True))
    print(f"pair_again: {address} paired in {time.monotonic() - started:.2f} s ({outcome})", flush=True)
    device.Disconnect(timeout=PAIR_SECONDS)
    wait_for(lambda: not properties(bus, path).Get("org.bluez.Device1", "Connected"), PAIR_SECONDS,
             "the pairing link did not close")
    print(f"pair_again: {address} paired again", flush=True)


if __name__ == "__main__":
    main()
