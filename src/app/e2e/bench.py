#!/usr/bin/env python3
"""Benchmark of the whole application with simulated headsets: time from
launch to the device list shown, beside the same time for the launch floor
(build/bench/launch_floor: one GTK window with one WebKit view showing a
static card, hooked up for automation as the application is) in alternating
runs, with their ratio, and the CPU time all their processes took until then
(on a busy machine the steadier figure of the two); and CPU and memory of all its processes on the
device list, while a KR28 streams at 500 Hz into the visible raw data screen
with LSL and a recording on, and while a KR28 in metric mode feeds the visible
metric screen with a recording on. Prints its figures; asserts none. Memory is
given four ways: PSS (shared pages split between the processes that map them,
so it moves with whatever else runs), distinct resident (every page the
processes hold counted once, whoever else maps it too: the figure the memory
target is judged on; needs root, "n/a" otherwise), private, and dirty (what the
processes wrote themselves).

    python3 scripts/with_xvfb.py --screen 1280x800x24 python3 src/app/e2e/bench.py [--runs 5] [--seconds 30]
        [--only launch,list,raw,metric] [--floor PATH]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headsets import KR28, write_replay  # noqa: E402
from lsl_reader import Collector, resolve  # noqa: E402
from measure import cpu_and_memory, cpu_seconds, distinct_resident_mib  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from quenza_app import BUILD, process_tree, wait_for  # noqa: E402
from screens import attach, channel_values, start_recording, stop_recording, wait_attached  # noqa: E402
from session import finish, loopback_only, start_app  # noqa: E402

SETTLE_SECONDS = 5
SCENARIOS = ("launch", "list", "raw", "metric")
FLOOR = os.path.join(BUILD, "bench", "launch_floor")


def time_launch(name, replay, shown, program=None):
    """Seconds from the program's start to `shown(app)` holding, and the CPU
    seconds its processes took until then."""
    app = start_app(name, replay, devices=[KR28], program=program)
    try:
        wait_for(lambda: shown(app), 30, f"the card of {name}", interval=0.01)
        return time.time() - app.launched_at(), cpu_seconds(process_tree(app.pid))
    finally:
        finish(app)


def card_shown(app):
    return app.card(KR28, 0).is_displayed()


def floor_card_shown(app):
    return app.driver.find_element(By.CSS_SELECTOR, '[data-testid="device-card"]').is_displayed()


def figures(times):
    return (f"median {statistics.median(times) * 1000:.0f} ms, min {min(times) * 1000:.0f} ms, "
            f"max {max(times) * 1000:.0f} ms over {len(times)} runs")


def launch_to_device_list(replay, runs, floor):
    """The application's and the floor's launches, alternating which goes first."""
    launches, floor_launches = [], []
    for run in range(runs):
        pair = [lambda: launches.append(time_launch(f"bench-start-{run}", replay, card_shown)),
                lambda: floor_launches.append(time_launch(f"bench-floor-{run}", replay, floor_card_shown, floor))]
        for launch in pair if run % 2 == 0 else reversed(pair):
            launch()
    for index, (shown, floored, against) in enumerate((
            ("launch to device list shown", "launch floor (one WebKit view, a static card)", "launch against the floor"),
            ("CPU time of all processes to device list shown", "CPU time of the launch floor's processes",
             "launch CPU time against the floor"))):
        times = [launch[index] for launch in launches]
        floor_times = [launch[index] for launch in floor_launches]
        print(f"{shown}: {figures(times)}")
        print(f"{floored}: {figures(floor_times)}")
        ratios = sorted(a / f for a, f in zip(times, floor_times))
        print(f"{against}: {statistics.median(times) / statistics.median(floor_times):.2f}x of the medians; "
              f"per pair min {ratios[0]:.2f}x median {statistics.median(ratios):.2f}x max {ratios[-1]:.2f}x")


def report(label, app, seconds):
    cpu, pss, each = cpu_and_memory(app.pid, seconds)
    distinct = distinct_resident_mib(process_tree(app.pid))
    distinct_text = "n/a" if distinct is None else f"{distinct:.1f}"
    parts = ", ".join(f"{name} {c:.1f} % {p:.0f}/{v:.0f}/{d:.0f} MiB" for name, (c, p, v, d) in sorted(each.items()))
    private = sum(v for _, _, v, _ in each.values())
    dirty = sum(d for _, _, _, d in each.values())
    print(f"{label:<52} {cpu:6.1f} % of one core {pss:7.1f} MiB PSS {distinct_text:>6} distinct resident "
          f"{private:6.1f} private {dirty:6.1f} dirty   (PSS/private/dirty: {parts})")


def load(replay, seconds, only):
    app = start_app("bench-load", replay, devices=[KR28])
    try:
        app.card(KR28)
        if "list" in only:
            time.sleep(SETTLE_SECONDS)
            report("device list, nothing attached", app, seconds)
        if "raw" not in only:
            return
        attach(app, KR28)
        wait_attached(app)
        wait_for(lambda: channel_values(app), 30, "live EEG values")
        collector = Collector(resolve(KR28))
        start_recording(app, "bench")
        time.sleep(SETTLE_SECONDS)
        report("KR28 500 Hz, raw data screen, LSL read, recording", app, seconds)
        stop_recording(app)
        received = len(collector.stop())
        print(f"LSL samples read meanwhile: {received}")
    finally:
        finish(app)


def metric(replay, seconds):
    app = start_app("bench-metric", replay, devices=[KR28])
    try:
        attach(app, KR28, "Metric Mode")
        wait_for(lambda: [e for e in app.driver.find_elements(By.CSS_SELECTOR, '[data-testid="focus-value"]')
                          if e.text.strip()], 60, "a focus value on the metric screen")
        start_recording(app, "bench")
        time.sleep(SETTLE_SECONDS)
        report("KR28 metric mode, metric screen, recording", app, seconds)
        stop_recording(app)
    finally:
        finish(app)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="start-ups to time")
    parser.add_argument("--seconds", type=float, default=30, help="length of each CPU measurement")
    parser.add_argument("--only", default=",".join(SCENARIOS),
                        help="comma-separated scenarios to run: launch, list (the device list), raw, metric")
    parser.add_argument("--floor", default=FLOOR, help="the launch floor program")
    arguments = parser.parse_args()
    only = set(arguments.only.split(","))
    if only - set(SCENARIOS):
        parser.error(f"unknown scenarios: {', '.join(sorted(only - set(SCENARIOS)))}")
    folder = tempfile.mkdtemp(prefix="quenza-bench-")
    replay = write_replay(os.path.join(folder, "kr28-frames.bin"),
                          int((arguments.seconds + 90) * 500))
    with loopback_only():
        if "launch" in only:
            launch_to_device_list(replay, arguments.runs, arguments.floor)
        if only & {"list", "raw"}:
            load(replay, arguments.seconds, only)
        if "metric" in only:
            metric(replay, arguments.seconds)
    os.remove(replay)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
