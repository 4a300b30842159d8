"""A KR28 in metric mode over Bluetooth Low Energy, and a Tolvar behind the feature flag."""

import re

from selenium.webdriver.common.by import By

from headsets import KR28, TOLVAR
from quenza_app import wait_for
from screens import ATTACH_SECONDS, attach, detach, wait_attached


def metric_reading(app):
    """(focus value, focus bar width, contact levels, packet count) as the metric screen shows them."""
    focus = app.driver.find_element(By.CSS_SELECTOR, '[data-testid="focus-value"]').text
    width = app.driver.find_element(By.CSS_SELECTOR, '[data-testid="focus-fill"]').get_attribute("style")
    levels = re.findall(r"(\d)/5", app.body_text())
    packets = re.search(r"([\d,]+) packets", app.body_text())
    return focus, width, tuple(levels), int(packets.group(1).replace(",", "")) if packets else 0


def test_metric_mode_updates_focus_and_contact_levels(launch):
    app = launch(devices=[KR28])
    attach(app, KR28, "Metric Mode")
    wait_attached(app)
    app.wait_text("Sensor contact quality", ATTACH_SECONDS)
    first = wait_for(lambda: (lambda r: r if r[3] > 0 and len(r[2]) == 2 else None)(metric_reading(app)),
                     ATTACH_SECONDS, "focus packets and both contact levels")
    focus, width, _, _ = first
    assert re.fullmatch(r"\d{1,3}", focus) and f"width: {focus}%" in width, first
    wait_for(lambda: metric_reading(app)[3] > first[3], 10, "more focus packets")
    app.screenshot("6-metric")
    detach(app)


def test_tolvar_shows_its_battery_level(launch):
    app = launch(devices=[TOLVAR], flags={"tolvar": True})
    attach(app, TOLVAR)
    wait_attached(app)
    app.wait_text("64%", ATTACH_SECONDS)
    app.wait_text("Tolvar Protocol")
    app.screenshot("7-tolvar")
    detach(app)
