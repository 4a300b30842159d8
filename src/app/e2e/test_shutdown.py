"""Closing the window while a recording runs: the clean-up lines, exit status
0, every process of the application gone, the file whole, no stray files."""

import os

from headsets import KR28
from lsl_reader import pylsl
from quenza_app import wait_for
from recording_file import check_kr28_rows
from screens import attach, recordings, start_recording, wait_attached

def recorded_lines(folder, name):
    """The lines in the recording named `name` so far (0 before it exists)."""
    files = recordings(folder, name)
    if len(files) != 1:
        return 0
    with open(files[0], errors="replace") as source:
        return sum(1 for _ in source)


CLEAN_UP = [
    "Window close requested, performing device cleanup...",
    "Cleaning up device: KR28-7101 (status: recording)",
    "Stopped recording for device: KR28-7101",
    "Successfully disconnected device: KR28-7101",
    "Device cleanup completed, allowing window to close",
]


def test_closing_the_window_detaches_stops_and_exits_cleanly(launch):
    app = launch(devices=[KR28])
    attach(app, KR28)
    wait_attached(app)
    start_recording(app, "closing time")
    wait_for(lambda: recorded_lines(app.home.recordings, "closing_time") > 20, 20, "rows in the recording")
    tree = wait_for(lambda: (found := app.process_tree()) and len(found) >= 3 and found, 20,
                    "the application with WebKit's web and network processes")
    app.screenshot("8-before-close")

    app.request_window_close()
    assert app.wait_for_exit(60) == 0, app.output()[-3000:]
    lines = [line.strip() for line in app.output().splitlines()]
    found = [line for line in lines if line in CLEAN_UP]
    assert found == CLEAN_UP, f"clean-up lines: {found}"
    wait_for(lambda: not [pid for pid in tree if os.path.exists(f"/proc/{pid}")], 20,
             "every process of the application to end")

    files = recordings(app.home.recordings, "closing_time")
    assert len(files) == 1 and os.listdir(app.home.recordings) == [os.path.basename(files[0])]
    check_kr28_rows(files[0])
    assert sorted(n for n in os.listdir(app.home.app_data) if n != "webview") == ["storage.json", "user_config.json"]
    assert pylsl().resolve_byprop("source_id", KR28, minimum=1, timeout=2.0) == [], "the LSL outlet outlived the app"
