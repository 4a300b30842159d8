"""What a user does on the data screens: attach from a card, read the screen,
record a session, detach through the sidebar."""

import glob
import os
import re
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quenza_app import wait_for

ATTACH_SECONDS = 30  # the device list refresh that shows "Attached" runs every 5 s


def attach(app, address, mode="Raw Mode"):
    """Points at the device's card and picks the mode; the data screen opens."""
    def choose():
        card = app.card(address, 1)
        # Away and back: a pointer already resting on the card does not hover it anew.
        app.hover(app.driver.find_element(By.CSS_SELECTOR, '[data-testid="add-device-tile"]'))
        app.hover(card)
        button = card.find_element(By.XPATH, f'.//button[normalize-space()="{mode}"]')
        if not button.is_displayed() or not button.is_enabled():
            return None
        button.click()
        return button
    wait_for(choose, 20, f"the {mode} choice on the card of {address}")
    # The device list is unmounted once the data screen takes its place.
    wait_for(lambda: not app.driver.find_elements(By.CSS_SELECTOR, '[data-testid="add-device-tile"]'), 20,
             "the data screen in place of the device list")


def wait_attached(app, seconds=ATTACH_SECONDS):
    return app.wait_text("Attached", seconds, exact=True)


def channel_values(app):
    """The twelve EEG channel values the raw data screen shows, in µV."""
    cells = app.driver.execute_script("""
        return [...document.querySelectorAll('*')]
            .filter((e) => e.children.length === 0 && /^Channel \\d+$/.test(e.textContent.trim()))
            .map((e) => [e.textContent.trim(), e.parentElement.textContent.slice(e.textContent.length).trim()]);""")
    assert [label for label, _ in cells] == [f"Channel {n}" for n in range(1, 13)], f"the EEG channel grid: {cells}"
    values = [re.fullmatch(r"(-?\d+\.\d\d)\s*µV", text) for _, text in cells]
    assert all(values), f"the EEG channel values: {cells}"
    return [float(v.group(1)) for v in values]


def session_log(app):
    """The session activity log's lines; the view is switched back afterwards."""
    app.click("View Logs")
    app.wait_text("Session Activity", exact=True)
    lines = wait_for(lambda: [e.get_attribute("textContent") for e in
                              app.driver.find_elements(By.CSS_SELECTOR, '[data-testid="log-item"]')], 5,
                     "entries in the session log")
    app.click("View Brain Waves")
    return lines


def start_recording(app, session_name):
    field = wait_for(lambda: app.driver.find_element(By.ID, "sessionName"), 10, "the session name field")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    field.send_keys(session_name)
    wait_for(lambda: field.get_attribute("value") == session_name, 5, "the session name typed")
    app.click("Start Recording", ATTACH_SECONDS)
    app.wait_text("Recording", 10, exact=True)
    return time.monotonic()


def stop_recording(app):
    app.click("Stop Recording")
    app.wait_text("Start Recording", 10, exact=True)


def detach(app):
    """The sidebar's headset button, then the Detach dialog; back on the device list."""
    app.press_css('[aria-label="Devices"]')
    dialog = app.dialog("Detach Device")
    app.press(lambda: dialog.find_element(By.XPATH, './/button[normalize-space()="Detach Device"]'), 10,
              "Detach Device")
    app.wait_text("Add New Device", ATTACH_SECONDS)


def recordings(folder, cleaned_name):
    """The session's files: the cleaned name, "_" and a 16-digit hexadecimal tag."""
    pattern = re.compile(re.escape(cleaned_name) + r"_[0-9a-f]{16}\.csv")
    return sorted(p for p in glob.glob(os.path.join(glob.escape(folder), "*")) if pattern.fullmatch(os.path.basename(p)))
