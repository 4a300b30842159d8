"""First start: the settings files the application and its page write, and the
device list with the simulated headsets, behind the feature flag for Tolvar."""

import json
import os

from selenium.webdriver.common.by import By

from headsets import KR28, NAMES, PEXA, TOLVAR, KR28_DROPPING
from quenza_app import wait_for


def read(path):
    with open(path, "rb") as source:
        return source.read()


def listed_choices(app):
    app.click("Select Device")
    box = wait_for(lambda: app.driver.find_element(By.CSS_SELECTOR, '[role="listbox"]'), 5, "the device choices")
    return [item.text for item in box.find_elements(By.TAG_NAME, "li")]


def add_device(app, address, protocol_label=None):
    app.press_css('[data-testid="add-device-tile"]')
    app.dialog("Add New Device")
    app.click("Select Device")
    app.press_xpath(f'//li[contains(., "({address})")]')
    if protocol_label:
        app.press_xpath('//div[normalize-space()="Protocol"]/following-sibling::button[1]')
        app.press_xpath(f'//label[normalize-space()="{protocol_label}"]')
    app.click("Add Device")
    app.wait_text(f"Successfully added device: {NAMES[address]}")
    return app.card(address)


def attach_buttons(app, address):
    """The card's attach choices as (label, enabled), after pointing at the card."""
    card = app.card(address)
    app.hover(card)
    buttons = card.find_elements(By.CSS_SELECTOR, '[data-testid="attach-layer"] button')
    return [(b.text, b.is_enabled()) for b in buttons]


def test_first_start_writes_default_settings_and_lists_the_headsets(launch):
    app = launch()
    app.wait_text("Add New Device")
    storage = os.path.join(app.home.app_data, "storage.json")
    config = os.path.join(app.home.app_data, "user_config.json")
    wait_for(lambda: os.path.exists(storage) and b"Recordings" in read(storage), 20, "the page's storage.json")
    assert read(config) == b"{}"
    default = {"config": {"saveToPath": app.home.recordings, "lastSelectedDevice": None, "lastSelectedProtocol": None},
               "devices": []}
    assert read(storage) == json.dumps(default, indent=2).encode()
    assert os.path.isdir(app.home.recordings)
    app.screenshot("1-first-start")

    # Every headset the computer knows is offered; the model is chosen only behind the flag.
    app.press_css('[data-testid="add-device-tile"]')
    app.dialog("Add New Device")
    assert listed_choices(app) == [f"{NAMES[a]} ({a})" for a in (KR28, KR28_DROPPING, TOLVAR, PEXA)]
    assert not app.visible("Protocol", exact=True)
    app.screenshot("1-add-device-dialog")
    app.press_xpath(f'//li[contains(., "({KR28})")]')
    app.click("Add Device")
    app.wait_text(f"Successfully added device: {NAMES[KR28]}")
    assert attach_buttons(app, KR28) == [("Raw Mode", True), ("Metric Mode", True)]
    saved = json.loads(read(storage))["devices"]
    assert [(d["id"], d["protocol"], d["enableLsl"]) for d in saved] == [(KR28, "ProtocolKR28", True)]

    app.set_feature_flags({"tolvar": True})
    add_device(app, TOLVAR, "Tolvar Protocol")
    add_device(app, PEXA, "PEXA Protocol")
    assert attach_buttons(app, TOLVAR) == [("Raw Mode", True)]
    assert attach_buttons(app, PEXA) == [("Raw Mode", True)]
    app.wait_toasts_gone()
    app.hover(app.driver.find_element(By.CSS_SELECTOR, "main"))
    app.screenshot("1-device-list")

    app.set_feature_flags({"tolvar": False})
    app.card(TOLVAR)
    assert attach_buttons(app, TOLVAR) == [("Raw Mode", False)]
    assert attach_buttons(app, KR28) == [("Raw Mode", True), ("Metric Mode", True)]
    saved = json.loads(read(storage))["devices"]
    assert [(d["id"], d["protocol"]) for d in saved] == [(KR28, "ProtocolKR28"), (TOLVAR, "ProtocolTolvar"),
                                                         (PEXA, "ProtocolPEXA")]
