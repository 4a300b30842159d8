"""A KR28 in metric mode over Bluetooth Low Energy, and a Tolvar behind the feature flag."""

import re

from headsets import KR28, TOLVAR
from quenza_app import wait_for
from screens import ATTACH_SECONDS, attach, detach, wait_attached


def metric_reading(app):
    """(focus value, focus bar width, contact levels, packet count) as the
    metric screen shows them, read in one go: a batch may land between two reads."""
    focus, width, text = app.driver.execute_script("""
        const q = (id) => document.querySelector(`[data-testid="${id}"]`);
        return [q("focus-value").textContent, q("focus-fill").style.width, document.body.innerText];""")
    levels = re.findall(r"(\d)/5", text)
    packets = re.search(r"([\d,]+) packets", text)
    return focus, width, tuple(levels), int(packets.group(1).replace(",", "")) if packets else 0


def test_metric_mode_updates_focus_and_contact_levels(launch):
    app = launch(devices=[KR28])
    attach(app, KR28, "Metric Mode")
    wait_attached(app)
    app.wait_text("Sensor contact quality", ATTACH_SECONDS)
    first = wait_for(lambda: (lambda r: r if r[3] > 0 and len(r[2]) == 2 else None)(metric_reading(app)),
                     ATTACH_SECONDS, "focus packets and both contact levels")
    focus, width, _, _ = first
    assert re.fullmatch(r"\d{1,3}", focus) and width == f"{focus}%", first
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
