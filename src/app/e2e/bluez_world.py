"""The BlueZ test world of the suite: BlueZoo on a private dbus-daemon with the
headsets of a simulator description paired, and those headsets served over
UNIX sockets for RFCOMM (build/device/device_api/e2e/bluez_world_driver).
Ended with the test on every path."""

import contextlib
import os
import select
import signal
import subprocess
import time

from quenza_app import BUILD

DRIVER = os.path.join(BUILD, "device", "device_api", "e2e", "bluez_world_driver")
READY_SECONDS = 60


@contextlib.contextmanager
def bluez_world(sim_config):
    """Yields the variables that lead the application into the world."""
    if not os.access(DRIVER, os.X_OK):
        raise AssertionError(f"{DRIVER} is not built: build the C++ tests first")
    driver = subprocess.Popen([DRIVER, sim_config], stdout=subprocess.PIPE)
    try:
        text = b""
        deadline = time.monotonic() + READY_SECONDS
        # Read straight from the pipe: a buffered reader would keep lines that select cannot see.
        while b"ready\n" not in text:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([driver.stdout], [], [], left)[0]:
                raise AssertionError(f"the BlueZ test world was not ready within {READY_SECONDS} s")
            piece = os.read(driver.stdout.fileno(), 4096)
            if not piece:
                raise AssertionError(f"the BlueZ test world ended at its start (status {driver.wait()})")
            text += piece
        variables = dict(line.partition("=")[::2] for line in text.decode().splitlines() if "=" in line)
        yield variables
    finally:
        driver.send_signal(signal.SIGTERM)
        try:
            driver.wait(timeout=20)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
        driver.stdout.close()
