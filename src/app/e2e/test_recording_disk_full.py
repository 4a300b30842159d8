"""A recordings folder on a small file system that fills: the stop still ends
the recording, rows are lost, and the screen says what the library says and
nothing else."""

import re

import pytest

from headsets import KR28
from quenza_app import Home, wait_for
from screens import attach, detach, start_recording, wait_attached
from small_disk import CannotMount, fill, mount_tmpfs, unmount

# A KR28 in raw mode writes this much in about a second.
DISK_KIB = 64
WRITE_FAILED = "Failed to write to the recording file: No space left on device"
ROWS_LOST = "Stopped recording; rows that could not be written to the recording file: "
# What the screens say of a stop they take for a failure.
FAILURES = ["Failed to stop recording", "stop_recording returned false"]


@pytest.fixture
def recordings_disk():
    """A HOME whose recordings folder is a small tmpfs. Asked for before
    `launch`, so the application has ended before the unmount."""
    home = Home("disk-full")
    try:
        mount_tmpfs(home.recordings, DISK_KIB)
    except CannotMount as error:
        home.remove()
        pytest.skip(f"no small file system for the recordings folder: {error}")
    try:
        yield home
    finally:
        unmount(home.recordings)
        home.remove()


def start_again(app):
    """Starts a new recording. The record button takes a click only once the
    last stop's handling has ended, failure message and all."""
    def attempt():
        if app.visible("Stop Recording", exact=True):
            return True
        app.click("Start Recording", 2)
        return wait_for(lambda: app.visible("Stop Recording", exact=True), 2, "the recording to start")
    wait_for(attempt, 20, "a new recording")


# Raw mode fills the folder by itself; the few rows of metric mode would take
# minutes, so there the folder is full before the recording starts.
@pytest.mark.parametrize("mode, full_before_start", [("Raw Mode", False), ("Metric Mode", True)], ids=["raw", "metric"])
def test_a_stop_that_lost_rows_shows_the_librarys_notice_and_the_recording_stopped(recordings_disk, launch, mode,
                                                                                     full_before_start):
    app = launch(devices=[KR28], home=recordings_disk)
    attach(app, KR28, mode)
    wait_attached(app)
    if full_before_start:
        fill(recordings_disk.recordings)
    start_recording(app, "disk full")
    app.wait_text(WRITE_FAILED, 30)
    app.watch_texts(FAILURES)
    app.click("Stop Recording")
    app.wait_text(ROWS_LOST, 20)
    lost = re.search(re.escape(ROWS_LOST) + r"(\d+)", app.body_text())
    assert lost and int(lost.group(1)) > 0, app.body_text()
    app.wait_text("Start Recording", 10, exact=True)
    wait_attached(app, 10)
    app.screenshot("stopped-with-rows-lost")
    start_again(app)
    assert app.seen_texts() == [], f"the screen called the stop a failure: {app.body_text()}"
    assert not any(failure in app.body_text() for failure in FAILURES), app.body_text()
    detach(app)
