#!/usr/bin/env python3
"""The private X server wrapper: parallel starts, exit status, clean-up.

    python3 scripts/with_xvfb_test.py [--wrapper "xvfb-run -a"]

--wrapper runs the parallel case against another wrapper, to compare."""
import glob
import os
import pathlib
import shlex
import signal
import subprocess
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
WRAPPER = [sys.executable, str(HERE / "with_xvfb.py")]
sys.path.insert(0, str(HERE))
import with_xvfb  # noqa: E402

# Opens its display, holds it for argv[1] seconds, then opens it again
# argv[2] times: a server that went away meanwhile (it belonged to someone
# else) or that is resetting refuses one of those opens.
PROBE = r"""
import ctypes, os, sys, time
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
def reach():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit(f"cannot open {os.environ.get('DISPLAY')}")
    x11.XCloseDisplay(display)
reach()
print(os.environ["DISPLAY"], flush=True)
time.sleep(float(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    reach()
"""


def _socket(display):
    return pathlib.Path(f"/tmp/.X11-unix/X{display.lstrip(':')}")


def _servers_started_by(parent_pid):
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)
        except OSError:
            continue
        name = fields[0].split("(", 1)[1]
        if name == "Xvfb" and int(fields[1].split()[1]) == parent_pid:
            found.append(int(stat.parent.name))
    return found


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def _folder_gone(path, timeout_s=10):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if not os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def _wait_gone(pid, timeout_s=10):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if not _alive(pid):
            return True
        time.sleep(0.05)
    return False


class WithXvfb(unittest.TestCase):
    def test_wrappers_started_together_each_keep_their_own_server(self):
        runs = [subprocess.Popen(WRAPPER + [sys.executable, "-c", PROBE, "2", "1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(6)]
        results = []
        for run in runs:
            try:
                out, err = run.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                run.kill()
                out, err = run.communicate()
            results.append((run.returncode, out.strip(), err.strip()))
        for status, _, err in results:
            self.assertEqual(status, 0, err)
        displays = [out for _, out, _ in results]
        self.assertEqual(len(set(displays)), len(displays), displays)

    def test_a_display_opened_again_right_after_its_last_client_left_opens(self):
        # A server that resets when its last client leaves refuses connections meanwhile.
        run = subprocess.run(WRAPPER + [sys.executable, "-c", PROBE, "0", "200"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_the_command_status_is_the_wrapper_status_and_the_server_is_gone_after(self):
        run = subprocess.run(WRAPPER + ["sh", "-c", "echo $DISPLAY; test -S /tmp/.X11-unix/X${DISPLAY#:}; exit 7"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 7, run.stderr)
        self.assertFalse(_socket(run.stdout.strip()).exists(), "the server still listens")

    def test_a_wrapper_killed_outright_takes_its_server_command_background_and_folder_with_it(self):
        wrapper = subprocess.Popen(
            WRAPPER + ["sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $! $$ $XAUTHORITY; exec sleep 60"],
            stdout=subprocess.PIPE, text=True)
        try:
            background_pid, command_pid, authority = wrapper.stdout.readline().split()
            servers = _servers_started_by(wrapper.pid)
            self.assertEqual(len(servers), 1)
            server_pid = servers[0]
            wrapper.send_signal(signal.SIGKILL)
            wrapper.wait(timeout=10)
            self.assertTrue(_wait_gone(server_pid), "Xvfb outlived its wrapper")
            self.assertTrue(_wait_gone(int(command_pid)), "the command outlived its wrapper")
            self.assertTrue(_wait_gone(int(background_pid)), "the command's background child outlived the wrapper")
            self.assertTrue(_folder_gone(os.path.dirname(authority)), "the wrapper's folder stayed")
        finally:
            if wrapper.poll() is None:
                wrapper.kill()
                wrapper.wait()
            wrapper.stdout.close()

    def test_a_command_that_ends_takes_its_background_child_and_the_folder_with_it(self):
        run = subprocess.run(WRAPPER + ["sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $! $XAUTHORITY"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        background_pid, authority = run.stdout.split()
        self.assertTrue(_wait_gone(int(background_pid)), "the command's background child outlived the wrapper")
        self.assertFalse(os.path.exists(os.path.dirname(authority)), "the wrapper's folder stayed")

    def test_the_servers_lines_for_taken_displays_are_left_out_and_nothing_else(self):
        cases = [
            ("_XSERVTransSocketUNIXCreateListener: ...SocketCreateListener() failed\n", True),
            ("_XSERVTransMakeAllCOTSServerListeners: server already running\n", True),
            ("_XSERVTransMakeAllCOTSServerListeners: server already running", True),
            ("(EE) Fatal server error:\n", False),
            ("(EE) Cannot establish any listening sockets - Make sure an X server isn't already running(EE)\n", False),
            ("_XSERVTransSocketUNIXCreateListener: mkdir(/tmp/.X11-unix) failed, errno = 13\n", False),
            ("The XKEYBOARD keymap compiler (xkbcomp) reports:\n", False),
        ]
        for line, left_out in cases:
            with self.subTest(line):
                self.assertEqual(with_xvfb.is_taken_display_line(line), left_out)
        # A server started while another wrapper's holds a display walks past it.
        run = subprocess.run(WRAPPER + [sys.executable] + WRAPPER[1:] + ["true"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("_XSERVTrans", run.stderr)

    def test_a_command_that_cannot_start_fails_the_run(self):
        run = subprocess.run(WRAPPER + ["/nonexistent/command"], capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--wrapper":
        WRAPPER = shlex.split(sys.argv[2])
        del sys.argv[1:3]
    unittest.main()
