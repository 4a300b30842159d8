#!/usr/bin/env python3
"""A newcomer's first session, as the README walks it: the built-in simulated
headsets, Add New Device, a KR28 in raw mode, a short recording. Saves the
README's screenshots and prints what the recording and the LSL stream hold.

    python3 scripts/with_xvfb.py --screen 1280x800x24 python3 src/app/e2e/first_session.py [FOLDER]

FOLDER: where the screenshots go (default docs/screenshots)."""

import csv
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from selenium.webdriver.common.by import By  # noqa: E402

from headsets import ROOT  # noqa: E402
from quenza_app import Home, QuenzaApp, wait_for  # noqa: E402
from screens import attach, detach, start_recording, stop_recording, wait_attached  # noqa: E402
from session import finish, loopback_only  # noqa: E402

KR28 = "00:1A:7D:DA:71:01"  # the built-in set's KR28
KR28_NAME = "KR28-7101 (simulated)"


def lsl_stream(source_id):
    import pylsl
    found = pylsl.resolve_byprop("source_id", source_id, timeout=20)
    assert found, f"no LSL stream with source_id {source_id}"
    info = pylsl.StreamInlet(found[0]).info()
    channel = info.desc().child("channels").child("channel")
    channels = []
    while not channel.empty():
        channels.append(tuple(channel.child_value(k) for k in ("label", "unit", "type")))
        channel = channel.next_sibling()
    return info, channels


def main(folder):
    os.makedirs(folder, exist_ok=True)
    shots = []

    def shot(app, name):
        shots.append((app.screenshot(name), os.path.join(folder, f"{name}.png")))

    with loopback_only():
        # No headset file: the built-in KR28, Tolvar and Pexa, as scripts/run.sh shows them.
        app = QuenzaApp(Home("first-session"), "", "first-session").start()
        try:
            app.wait_text("Add New Device")
            shot(app, "first-start")
            app.press_css('[data-testid="add-device-tile"]')
            app.dialog("Add New Device")
            app.click("Select Device")
            app.press_xpath(f'//li[contains(., "({KR28})")]')
            shot(app, "add-device")
            app.click("Add Device")
            app.wait_text(f"Successfully added device: {KR28_NAME}")
            app.wait_toasts_gone()
            app.hover(app.card(KR28))
            wait_for(lambda: app.card(KR28).find_element(By.XPATH, './/button[normalize-space()="Raw Mode"]')
                     .is_displayed(), 10, "the card's modes")
            shot(app, "device-list")
            attach(app, KR28)
            wait_attached(app)
            info, channels = lsl_stream(KR28)
            time.sleep(3)  # the traces fill the screen
            start_recording(app, "first session")
            time.sleep(5)
            shot(app, "raw-data-kr28")
            stop_recording(app)
            detach(app)
            files = sorted(os.listdir(app.home.recordings))
            print(f"recordings folder {app.home.recordings}: {files}")
            with open(os.path.join(app.home.recordings, files[0]), newline="") as recording:
                rows = list(csv.reader(recording))
            print("columns:", rows[0])
            print("first row:", rows[1])
            print(f"{len(rows) - 1} rows")
            print(f"LSL stream: name {info.name()!r}, type {info.type()!r}, {info.channel_count()} channels at "
                  f"{info.nominal_srate()} Hz, format {info.channel_format()}, source_id {info.source_id()!r}")
            for label, unit, kind in channels:
                print(f"  {label:20s} {unit:12s} {kind}")
        finally:
            finish(app)
    for taken, kept in shots:
        shutil.copyfile(taken, kept)
        print(f"screenshot {kept}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "screenshots"))
