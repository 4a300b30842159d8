#!/usr/bin/python3
"""Inside the test machine: names the peers' controllers as their headsets,
makes them discoverable, registers an agent that accepts every request (the
peers and the host share one bluetoothd, so one agent answers for both sides),
and pairs the host adapter with every RFCOMM headset as a user would. Writes
DONE_FILE once every headset is paired and its link closed again, then keeps
the agent until SIGTERM.

    pair_peers.py HOST_ADAPTER MAP_FILE DONE_FILE
"""
import json
import signal
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
AGENT_PATH = "/com/quenza/agent"
PAIR_SECONDS = 30


class Agent(dbus.service.Object):
    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Release(self):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        return "0000"

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        return dbus.UInt32(0)

    @dbus.service.method("org.bluez.Agent1", in_signature="ouq", out_signature="")
    def DisplayPasskey(self, device, passkey, entered):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def DisplayPinCode(self, device, pincode):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Cancel(self):
        pass


def properties(bus, path):
    return dbus.Interface(bus.get_object(BLUEZ, path), "org.freedesktop.DBus.Properties")


def device_path(adapter, address):
    return f"/org/bluez/{adapter}/dev_" + address.replace(":", "_")


def objects(bus):
    manager = dbus.Interface(bus.get_object(BLUEZ, "/"), "org.freedesktop.DBus.ObjectManager")
    return manager.GetManagedObjects()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)


def main():
    host, map_file, done_file = sys.argv[1:4]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    Agent(bus, AGENT_PATH)
    agents = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.AgentManager1")
    agents.RegisterAgent(AGENT_PATH, "NoInputNoOutput")
    agents.RequestDefaultAgent(AGENT_PATH)

    headsets = json.load(open(map_file))
    for headset in headsets:
        for key in ("adapter", "le_adapter"):
            if key in headset:
                adapter = properties(bus, f"/org/bluez/{headset[key]}")
                adapter.Set("org.bluez.Adapter1", "Powered", dbus.Boolean(True))
                adapter.Set("org.bluez.Adapter1", "Alias", headset["name"])
        adapter = properties(bus, f"/org/bluez/{headset['adapter']}")
        adapter.Set("org.bluez.Adapter1", "Pairable", dbus.Boolean(True))
        adapter.Set("org.bluez.Adapter1", "Discoverable", dbus.Boolean(True))

    host_path = f"/org/bluez/{host}"
    properties(bus, host_path).Set("org.bluez.Adapter1", "Powered", dbus.Boolean(True))
    host_adapter = dbus.Interface(bus.get_object(BLUEZ, host_path), "org.bluez.Adapter1")
    host_adapter.SetDiscoveryFilter({"Transport": "bredr"})
    host_adapter.StartDiscovery()
    wanted = [device_path(host, headset["address"]) for headset in headsets]
    wait_for(lambda: all(path in objects(bus) for path in wanted), PAIR_SECONDS, "the headsets were not found")
    host_adapter.StopDiscovery()

    for headset, path in zip(headsets, wanted):
        started = time.monotonic()
        device = dbus.Interface(bus.get_object(BLUEZ, path), "org.bluez.Device1")
        outcome = {}
        device.Pair(reply_handler=lambda: outcome.setdefault("ok", True),
                    error_handler=lambda error: outcome.setdefault("error", str(error)), timeout=PAIR_SECONDS)
        # Bonded is enough: Pair's reply also waits for bluetoothd's own
        # service browse, which on these controllers can take until its time-out.
        wait_for(lambda: "error" in outcome or bool(properties(bus, path).Get("org.bluez.Device1", "Paired")),
                 PAIR_SECONDS + 5, f"pairing {headset['address']} did not end")
        if "error" in outcome:
            raise RuntimeError(f"pairing {headset['address']} failed: {outcome['error']}")
        properties(bus, path).Set("org.bluez.Device1", "Trusted", dbus.Boolean(True))
        print(f"pair_peers: {headset['name']} ({headset['address']}) paired in "
              f"{time.monotonic() - started:.2f} s", flush=True)
    # Paired and idle, as a headset is before it is attached: the links the
    # pairing opened are closed, so an attach starts a link of its own.
    for path in wanted:
        dbus.Interface(bus.get_object(BLUEZ, path), "org.bluez.Device1").Disconnect()
    wait_for(lambda: not any(properties(bus, path).Get("org.bluez.Device1", "Connected") for path in wanted),
             PAIR_SECONDS, "the pairing links did not close")
    open(done_file, "w").write("paired\n")

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
