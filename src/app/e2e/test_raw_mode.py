"""A KR28 in raw mode from its card: the screen, the LSL outlet, a recording,
and a radio link that drops during a recording."""

import re
import time

from headsets import KR28, KR28_DROPPING, KR28_RATE, LABELS, LINK_DROP_MS, TOLVAR, TYPES, expected_sample
from lsl_reader import COUNTER, CSV_COUNTER, Collector, channels, resolve
from quenza_app import wait_for
from recording_file import check_against_stream, check_kr28_rows
from saved_devices import stream_name
from screens import (ATTACH_SECONDS, attach, channel_values, detach, recordings, session_log, start_recording,
                     stop_recording, wait_attached)

STALL = "The device has stopped streaming data, please detach and attach again"
QUALITY_WORDS = ("Best", "Good", "Acceptable", "Bad")


# The set-up's status lines as the session log shows them, in this order.
STATUS_WALK = ["Opening Command Channel", "Command Channel Open ✓", "Opening Data Channel", "Data Channel Open ✓",
               "Checking Connected Device Count", "Connected Device Count Ok ✓", "Checking Battery Level",
               "Battery Level Ok ✓", "Checking Firmware Version", "Sending Start Commands",
               "[Cmd] Enable Raw Mode: Ok ✓", "Device Attached", "Device Is Now Streaming Data"]


def in_order(wanted, lines):
    at = 0
    for line in lines:
        if at < len(wanted) and wanted[at] in line:
            at += 1
    return at == len(wanted)


def test_attach_shows_status_walk_live_values_quality_and_firmware(launch):
    app = launch(devices=[KR28])
    app.wait_text("KR28-7101")
    app.watch_texts(["Attaching", "Attached"])
    attach(app, KR28)
    wait_attached(app)
    assert app.seen_texts() == ["Attaching", "Attached"]
    first = wait_for(lambda: channel_values(app), ATTACH_SECONDS, "the live EEG values")
    wait_for(lambda: channel_values(app) != first, 5, "the live EEG values to change")
    # A KR28's battery is checked once at attach (its status line below); the
    # gauge shows the levels that Tolvar and Pexa headsets report.
    app.wait_text("v2.1.0", 10)
    app.wait_text("Data quality", 10)
    wait_for(lambda: any(app.visible(f"General quality: {word}") for word in QUALITY_WORDS), 10,
             "a signal quality verdict")
    app.wait_toasts_gone()
    app.screenshot("2-raw-data")
    lines = session_log(app)
    assert in_order(STATUS_WALK, lines), f"the session log: {lines}"
    app.screenshot("2-session-log")
    detach(app)


def test_an_attach_that_fails_is_told_on_the_screen(launch):
    # A Tolvar saved as a KR28 (the Add Device form saves it so with the Tolvar
    # flag off): the KR28 set-up finds no data channel 25 on it.
    app = launch(devices=[TOLVAR], protocol="ProtocolKR28")
    app.watch_texts(["Attached"])
    attach(app, TOLVAR)
    app.wait_text("Unexpected error, please detach and try again", ATTACH_SECONDS)
    app.screenshot("2-failed-attach")
    assert app.seen_texts() == []
    app.wait_text("Detached", 10, exact=True)
    detach(app)


def test_lsl_outlet_carries_the_replayed_frames(launch):
    app = launch(devices=[KR28])
    attach(app, KR28)
    wait_attached(app)
    info = resolve(KR28)
    assert (info.name(), info.type(), info.channel_count(), info.nominal_srate()) == \
        (stream_name(KR28), "EEG", len(LABELS), float(KR28_RATE))
    collector = Collector(info)
    try:
        assert channels(collector.inlet) == (LABELS, TYPES)
        assert collector.wait_for(3 * KR28_RATE, 20), f"only {len(collector.samples)} samples in 20 s"
    finally:
        samples = collector.stop()
    first = int(samples[0][12])
    for k, sample in enumerate(samples):
        assert sample[:14] == expected_sample(first + k), f"sample {k} (frame {first + k}) differs"
        assert sample[COUNTER] == samples[0][COUNTER] + k
        assert sample[CSV_COUNTER] == 0.0, "no recording runs"
    app.screenshot("3-lsl")
    detach(app)


def cleaned(name):
    return re.sub(r"\s+", "_", name).replace("/", "_")


def stream_past_recording(samples):
    """Whether a sample whose row counter is back at 0 follows one that counted rows."""
    counters = [s[CSV_COUNTER] for s in list(samples)]
    last_counted = max((i for i, c in enumerate(counters) if c > 0), default=None)
    return last_counted is not None and 0.0 in counters[last_counted + 1:]


def test_recording_of_ten_seconds_holds_every_frame_under_the_cleaned_name(launch):
    session = "Eyes closed  / run 2"
    app = launch(devices=[KR28])
    attach(app, KR28)
    wait_attached(app)
    collector = Collector(resolve(KR28))
    try:
        started = start_recording(app, session)
        app.wait_text("Started recording", 10)
        app.screenshot("4-recording")
        time.sleep(max(0.0, 10 - (time.monotonic() - started)))
        stop_recording(app)
        app.wait_text("Stopped recording", 10)
        # The stream has gone past the recording's last row: a sample that no
        # longer counts rows after one that did.
        wait_for(lambda: stream_past_recording(collector.samples), 10, "the stream past the recording's end")
    finally:
        samples = collector.stop()
    files = recordings(app.home.recordings, cleaned(session))
    assert len(files) == 1, f"recordings: {files}"
    first, rows = check_kr28_rows(files[0])
    assert 9 * KR28_RATE <= rows <= 12 * KR28_RATE, f"{rows} rows for 10 s at {KR28_RATE} Hz"
    after = check_against_stream(samples, first, rows)
    assert all(s[CSV_COUNTER] == 0.0 for s in after), "the outlet counted rows after the recording stopped"
    detach(app)


def test_link_drop_during_a_recording_keeps_the_rows_and_the_headset_attaches_again(launch):
    app = launch(devices=[KR28_DROPPING])
    attach(app, KR28_DROPPING)
    wait_attached(app)
    collector = Collector(resolve(KR28_DROPPING))
    try:
        start_recording(app, "link drop")
        app.wait_text(STALL, LINK_DROP_MS / 1000 + 15)
        app.screenshot("5-link-dropped")
    finally:
        samples = collector.stop()
    detach(app)
    files = recordings(app.home.recordings, "link_drop")
    assert len(files) == 1, files
    first, rows = check_kr28_rows(files[0])
    assert check_against_stream(samples, first, rows) == [], "the outlet sent packets the file does not hold"
    assert first + rows <= LINK_DROP_MS * KR28_RATE // 1000, "rows after the link dropped"

    attach(app, KR28_DROPPING)
    wait_attached(app)
    wait_for(lambda: channel_values(app), ATTACH_SECONDS, "live EEG values after attaching again")
    app.screenshot("5-attached-again")
    detach(app)
