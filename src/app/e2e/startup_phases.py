#!/usr/bin/env python3
"""Where launch time goes: starts the application with simulated headsets a few
times with QUENZA_STARTUP_TIMING set and prints, for each phase, the median
time from the launch to its end: the shell's own marks, the start of WebKit's
processes, the page's navigation and paint timings, and the device card seen by
the driver. Prints its figures; asserts none.

    python3 scripts/with_xvfb.py --screen 1280x800x24 python3 src/app/e2e/startup_phases.py [--runs 5]
"""

import argparse
import os
import re
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headsets import KR28, write_replay  # noqa: E402
from measure import process_name  # noqa: E402
from quenza_app import wait_for  # noqa: E402
from session import finish, loopback_only, start_app  # noqa: E402

MARK = re.compile(r"^\[startup\] [0-9.]+ ms (.*) \(at ([0-9.]+)\)$")
TICKS = os.sysconf("SC_CLK_TCK")
# Page timings as epoch milliseconds; navigation entries are relative to timeOrigin.
PAGE_TIMINGS = """
const origin = performance.timeOrigin;
const out = {};
const nav = performance.getEntriesByType('navigation')[0];
if (nav) for (const key of ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'])
  out['page ' + key] = origin + nav[key];
for (const entry of performance.getEntriesByType('mark')) out['page mark ' + entry.name] ??= origin + entry.startTime;
for (const entry of performance.getEntriesByType('paint')) out['page ' + entry.name] = origin + entry.startTime;
for (const entry of performance.getEntriesByType('resource'))
  out['page resource ' + entry.name.replace(/^.*\\//, '') + ' loaded'] = origin + entry.responseEnd;
return out;
"""


def process_started_at(pid):
    """A process's start as epoch seconds, to a clock tick."""
    with open(f"/proc/{pid}/stat") as source:
        start_ticks = int(source.read().rsplit(")", 1)[1].split()[19])
    return time.time() - (time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / TICKS)


def one_run(replay, run):
    app = start_app(f"phases-{run}", replay, devices=[KR28], env={"QUENZA_STARTUP_TIMING": "1"})
    try:
        wait_for(lambda: app.card(KR28, 0).is_displayed(), 30, "the device list", interval=0.01)
        shown = time.time()
        launched = app.launched_at()
        phases = {"device card seen by the driver": shown}
        for pid in app.process_tree():
            if pid != app.pid:
                phases[f"{process_name(pid)} process started"] = process_started_at(pid)
        phases["quenza process started"] = process_started_at(app.pid)
        for name, at in app.driver.execute_script(PAGE_TIMINGS).items():
            phases[name] = at / 1000
        for line in app.output().splitlines():
            found = MARK.match(line)
            if found and found.group(1) not in phases:
                phases[found.group(1)] = float(found.group(2))
        return {name: (at - launched) * 1000 for name, at in phases.items()}
    finally:
        finish(app)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="start-ups to time")
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quenza-phases-")
    replay = write_replay(os.path.join(folder, "kr28-frames.bin"), 500 * 60)
    runs = []
    with loopback_only():
        for run in range(arguments.runs):
            runs.append(one_run(replay, run))
    os.remove(replay)
    os.rmdir(folder)
    names = {name for phases in runs for name in phases}
    rows = [(statistics.median(p[name] for p in runs if name in p), name,
             sum(name in p for p in runs)) for name in names]
    print(f"{'ms after launch (median)':>24}  phase")
    for at, name, seen in sorted(rows):
        print(f"{at:24.1f}  {name}" + ("" if seen == len(runs) else f"   (in {seen} of {len(runs)} runs)"))


if __name__ == "__main__":
    main()
