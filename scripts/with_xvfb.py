#!/usr/bin/env python3
"""Runs a command under a private Xvfb and exits with the command's status.

    python3 scripts/with_xvfb.py [--screen 1280x800x24] COMMAND [ARG...]

`xvfb-run -a` picks its display by looking for a free lock file and only then
starts the server, so two started at once (CTest runs tests in parallel) can
pick the same number: one server fails, its command talks to the other test's
server and loses it when that test ends. Here the server picks the number
itself (-displayfd), which it claims atomically, and reports it back. And
the server does not reset when its last client leaves: during a reset it
refuses connections, so a test that closes its window and opens the display
again at once fails now and then.

The server gets a random MIT-MAGIC-COOKIE-1, as xvfb-run gives it. The
server, the command and whatever the command started in its process group
end with the wrapper, and its temporary folder goes, on every path: a
wrapper killed outright (SIGKILL, CTest's time-out) leaves a watcher, a child
that sees the wrapper's end and does that clean-up. The lines the server
prints for each display number it finds taken, on its way to a free one, are
left out: they say nothing wrong."""

import argparse
import ctypes
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

START_TIMEOUT_S = 30
PR_SET_PDEATHSIG = 1
GROUP_GRACE_S = 2
# What the server says of a display number that is taken before it tries the next.
TAKEN_DISPLAY = re.compile(r"_XSERVTrans\w+: (\.\.\.SocketCreateListener\(\) failed|server already running)\n?")


def _die_with_parent():
    # A wrapper killed outright (CTest's time-out) must not leave its server
    # or its command behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def is_taken_display_line(line):
    return TAKEN_DISPLAY.fullmatch(line) is not None


def _pass_server_errors(stream):
    """Copies the server's standard error to ours, but for its taken-display lines."""
    for line in iter(stream.readline, ""):
        if not is_taken_display_line(line):
            sys.stderr.write(line)
            sys.stderr.flush()
    stream.close()


def _start_watcher(folder):
    """Forks the watcher; returns its pid and the pipe's write end, over which it is told
    the command's process group ("group N") and, at a clean end, "done". When
    the pipe closes without "done", the wrapper died: it ends that group and
    removes the folder."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid != 0:
        os.close(read_end)
        return pid, write_end
    try:
        os.close(write_end)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)  # a Ctrl+C meant for the wrapper
        quiet = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):  # nothing of the wrapper's output is kept open by it
            os.dup2(quiet, fd)
        told = b""
        while chunk := os.read(read_end, 256):
            told += chunk
        lines = told.decode().split()
        if "done" not in lines:
            groups = [int(lines[i + 1]) for i, word in enumerate(lines[:-1]) if word == "group"]
            for group in groups:
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        os._exit(0)


def _end_group(group):
    """Ends what is left of the command's process group: SIGTERM, then SIGKILL."""
    if group is None:
        return
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(group, sent)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + GROUP_GRACE_S
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                return
            time.sleep(0.02)


def _add_cookie(authority, display, cookie):
    open(authority, "a").close()  # xauth warns about a file it has to create
    subprocess.run(["xauth", "-q", "-f", authority, "add", display, "MIT-MAGIC-COOKIE-1", cookie],
                   check=True, stdin=subprocess.DEVNULL)


def _read_display(read_end, server):
    """The number the server writes to its display fd once it listens."""
    os.set_blocking(read_end, False)
    received = b""
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        try:
            chunk = os.read(read_end, 32)
        except BlockingIOError:
            chunk = None
        if chunk:
            received += chunk
            if received.endswith(b"\n"):
                return received.strip().decode()
        elif chunk == b"" or server.poll() is not None:
            raise RuntimeError(f"Xvfb ended before it listened (status {server.poll()})")
        time.sleep(0.02)
    raise RuntimeError(f"Xvfb did not listen within {START_TIMEOUT_S} s")


def _end(process, grace_s=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--screen", default="1280x1024x24", help="WIDTHxHEIGHTxDEPTH of screen 0")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if not args.command:
        parser.error("no command given")

    folder = tempfile.mkdtemp(prefix="quenza-xvfb-")
    watcher_pid, watcher = _start_watcher(folder)
    server = command = errors = None
    forwarded = []

    def forward(signum, _frame):
        forwarded.append(signum)
        if command is not None and command.poll() is None:
            try:
                os.killpg(command.pid, signum)
            except ProcessLookupError:
                pass

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        cookie = secrets.token_hex(16)
        server_authority = os.path.join(folder, "server.auth")
        # The server loads every cookie in its file whatever display it names;
        # the number is not known until it has started.
        _add_cookie(server_authority, ":0", cookie)
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-auth", server_authority, "-nolisten", "tcp",
             "-noreset", "-screen", "0", args.screen],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, errors="replace", preexec_fn=_die_with_parent)
        os.close(write_end)
        errors = threading.Thread(target=_pass_server_errors, args=(server.stderr,), daemon=True)
        errors.start()
        try:
            display = ":" + _read_display(read_end, server)
        finally:
            os.close(read_end)
        client_authority = os.path.join(folder, "client.auth")
        _add_cookie(client_authority, display, cookie)
        environment = dict(os.environ, DISPLAY=display, XAUTHORITY=client_authority)
        if forwarded:
            return 128 + forwarded[0]
        # A group of its own, so that what it starts in the background ends with it.
        command = subprocess.Popen(args.command, env=environment, process_group=0, preexec_fn=_die_with_parent)
        os.write(watcher, f"group {command.pid}\n".encode())
        status = command.wait()
        return status if status >= 0 else 128 - status
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        print(f"with_xvfb: {error}", file=sys.stderr)
        return 125
    finally:
        _end(command)
        _end_group(command.pid if command is not None else None)
        _end(server)
        if errors is not None:
            errors.join(timeout=5)
        shutil.rmtree(folder, ignore_errors=True)
        os.write(watcher, b"done\n")
        os.close(watcher)
        os.waitpid(watcher_pid, 0)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
