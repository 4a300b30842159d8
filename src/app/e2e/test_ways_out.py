"""Every way out of the application during a KR28 recording runs the same
clean-up first: the window's close, the process plug-in's exit and restart,
and SIGTERM, SIGINT and SIGHUP. The recording ends with its file whole, every
row the library counted is in it, the headset is told to leave raw mode, and
the process ends with status 0 (the signal's own status for a signal)."""

import json
import os
import signal

import pytest

from headsets import KR28, KR28_RATE
from lsl_reader import CSV_COUNTER, Collector, pylsl, resolve
from quenza_app import wait_for
from recording_file import check_against_stream, check_kr28_rows
from screens import attach, recordings, start_recording, wait_attached
from test_shutdown import CLEAN_UP

LEAVE_RAW_MODE = "Sending disable_raw_mode command..."
# The first line of every start of the program.
STARTED = "Starting automatic update check..."


class CollectorUntilLost(Collector):
    """Keeps what arrived before the outlet went with the process."""

    def _run(self):
        try:
            super()._run()
        except pylsl().util.LostError:
            pass


def send_to_shell(app, command, args=None):
    """Posts a command as the page's bridge does, once this script has been
    answered (the command ends the process that answers it)."""
    app.driver.execute_script("""
        const message = arguments[0];
        setTimeout(() => window.webkit.messageHandlers.ipc.postMessage(message).catch(() => {}), 200);""",
                              json.dumps({"cmd": command, "args": args or {}}))


WAYS_OUT = {
    "window-close": (lambda app: app.request_window_close(), 0),
    "exit": (lambda app: send_to_shell(app, "plugin:process|exit", {"code": 0}), 0),
    "SIGTERM": (lambda app: os.kill(app.pid, signal.SIGTERM), 128 + signal.SIGTERM),
    "SIGINT": (lambda app: os.kill(app.pid, signal.SIGINT), 128 + signal.SIGINT),
    "SIGHUP": (lambda app: os.kill(app.pid, signal.SIGHUP), 128 + signal.SIGHUP),
    "restart": (lambda app: send_to_shell(app, "plugin:process|restart"), None),
}


def in_order(wanted, lines):
    at = 0
    for line in lines:
        if at < len(wanted) and line == wanted[at]:
            at += 1
    return at == len(wanted)


def files_open(pid):
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return []
    found = []
    for name in names:
        try:
            found.append(os.readlink(f"/proc/{pid}/fd/{name}"))
        except OSError:
            pass
    return found


@pytest.mark.parametrize("way", list(WAYS_OUT))
def test_every_way_out_stops_the_recording_and_detaches_first(launch, way):
    leave, status = WAYS_OUT[way]
    # The library's log on the output, where its leave-raw-mode line is read.
    app = launch(devices=[KR28], env={"LOG_MODE": "console"})
    attach(app, KR28)
    wait_attached(app)
    collector = CollectorUntilLost(resolve(KR28))
    try:
        start_recording(app, f"way out {way}")
        assert collector.wait_for(2 * KR28_RATE, 20), "the outlet sent too little"
        wait_for(lambda: any(s[CSV_COUNTER] > KR28_RATE for s in collector.samples), 20, "a second of recorded rows")
        pid = app.pid
        leave(app)
        if status is None:
            # The same process runs the program anew: its second start line.
            wait_for(lambda: app.output().count(STARTED) >= 2, 60, "the program to start again")
        else:
            assert app.wait_for_exit(60) == status, app.output()[-3000:]
    finally:
        samples = collector.stop()
    output = app.output()
    before_next_start = output.split(STARTED)[1] if status is None else output
    lines = [line.strip() for line in before_next_start.splitlines()]
    assert in_order(CLEAN_UP, lines), f"the clean-up lines: {[line for line in lines if line in CLEAN_UP]}"
    assert any(LEAVE_RAW_MODE in line for line in lines[lines.index(CLEAN_UP[0]):]), "raw mode was never left"

    files = recordings(app.home.recordings, f"way_out_{way}")
    assert len(files) == 1, os.listdir(app.home.recordings)
    assert not [f for f in files_open(pid) if f == files[0]], "the recording is still open"
    first, rows = check_kr28_rows(files[0])
    after = check_against_stream(samples, first, rows)
    assert all(s[CSV_COUNTER] == 0.0 for s in after), "rows the library counted are missing from the file"

    if status is None:
        os.kill(pid, signal.SIGTERM)
        assert app.wait_for_exit(60) == 128 + signal.SIGTERM, app.output()[-3000:]
