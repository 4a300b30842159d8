#!/usr/bin/env python3
"""The process exits with a headset still attached: the library's exit handler
stops the connection, and its closing lines are written through a logger that
still works (no sanitizer report, a clean exit status).

    exit_attached_test.py <exit_attached_driver>

Everything runs in a temporary HOME on simulated headsets; the run is bounded.
"""

import os
import shutil
import subprocess
import sys
import tempfile

TOLVAR = "00:1A:7D:DA:72:02"  # of the simulator's built-in set
RETURNING = "driver: returning from main while attached"
CLOSING_LINES = ["[INFO] Listener thread stopped.", 'driver: status {"content":"disconnected"']
SANITIZER_MARKS = ["AddressSanitizer", "LeakSanitizer", "runtime error:", "heap-use-after-free"]


def fail(message, output=""):
    print(f"FAIL: {message}\n{output[-6000:]}", flush=True)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        fail("usage: exit_attached_test.py <exit_attached_driver>")
    home = tempfile.mkdtemp(prefix="quenza-exit-")
    try:
        env = dict(os.environ, HOME=home, TZ="UTC", LOG_MODE="console", QUENZA_BLUETOOTH="sim")
        for name in ("QUENZA_SIM_CONFIG", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env.pop(name, None)
        try:
            run = subprocess.run([sys.argv[1], TOLVAR, '{"protocol":"ProtocolTolvar"}'], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=90)
        except subprocess.TimeoutExpired as expired:
            fail("the program did not end within 90 s", (expired.stdout or b"").decode(errors="replace"))
    finally:
        shutil.rmtree(home, ignore_errors=True)

    output = run.stdout
    for mark in SANITIZER_MARKS:
        if mark in output:
            fail(f"sanitizer report ({mark})", output)
    if run.returncode != 0:
        fail(f"exit status {run.returncode}", output)
    if RETURNING not in output:
        fail("the headset never attached", output)
    after = output[output.index(RETURNING):]
    for line in CLOSING_LINES:
        if line not in after:
            fail(f"no closing line '{line}' after main returned", output)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
