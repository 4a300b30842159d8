"""The application over the BlueZ backend, chosen by default because BlueZ
answers with an adapter: BlueZoo knows the paired headsets, the headsets
answer over sockets (RFCOMM) and as GATT applications (BLE). A KR28 in raw
mode is listed, attached, recorded for 10 s and detached, and the recording
holds every row; in metric mode its focus reaches the screen."""

import time

from selenium.webdriver.common.by import By

from bluez_world import bluez_world
from headsets import KR28, KR28_RATE, NAMES, write_sim_config
from quenza_app import Home, wait_for
from recording_file import check_kr28_rows
from screens import attach, detach, recordings, start_recording, stop_recording, wait_attached
from session import finish, start_app


def test_a_kr28_over_bluez_is_listed_attached_recorded_and_detached(replay):
    home = Home("bluez-kr28")
    app = None
    try:
        with bluez_world(write_sim_config(home.path, replay)) as world:
            # Unset, the backend is chosen by what answers on the system bus.
            app = start_app("bluez-kr28", replay, devices=[KR28], home=home, env=dict(world, QUENZA_BLUETOOTH=""))
            app.wait_text(NAMES[KR28], 20)
            assert "Bluetooth backend: bluez (org.bluez answers with" in app.output(), app.output()
            app.screenshot("bluez-1-listed")
            attach(app, KR28)
            wait_attached(app)
            started = start_recording(app, "over bluez")
            app.wait_text("Started recording", 10)
            time.sleep(max(0.0, 10 - (time.monotonic() - started)))
            stop_recording(app)
            app.wait_text("Stopped recording", 10)
            app.screenshot("bluez-2-recorded")
            detach(app)
            files = recordings(app.home.recordings, "over_bluez")
            assert len(files) == 1, f"recordings: {files}"
            first, rows = check_kr28_rows(files[0])
            assert 9 * KR28_RATE <= rows <= 12 * KR28_RATE, f"{rows} rows for 10 s at {KR28_RATE} Hz"
    finally:
        if app is not None:
            finish(app)
        else:
            home.remove()


def test_a_kr28_over_bluez_in_metric_mode_shows_its_focus(replay):
    """Metric mode over BlueZ's GATT API: the KR28 is a GATT application on its
    own BlueZoo adapter, found by its advertisement, and its focus records
    reach the metric screen."""
    home = Home("bluez-kr28-metric")
    app = None
    try:
        with bluez_world(write_sim_config(home.path, replay)) as world:
            app = start_app("bluez-kr28-metric", replay, devices=[KR28], home=home,
                            env=dict(world, QUENZA_BLUETOOTH=""))
            app.wait_text(NAMES[KR28], 20)
            attach(app, KR28, "Metric Mode")
            focus = wait_for(lambda: [e.text for e in app.driver.find_elements(By.CSS_SELECTOR,
                                                                                '[data-testid="focus-value"]')
                                      if e.text.strip()], 60, "a focus value on the metric screen")
            value = int(focus[0])
            # The simulated KR28's focus swings between 0.2 and 0.8.
            assert 20 <= value <= 80, f"focus {value}"
            app.screenshot("bluez-3-metric-focus")
    finally:
        if app is not None:
            finish(app)
        else:
            home.remove()
