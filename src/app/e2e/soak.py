#!/usr/bin/env python3
"""Soak of the whole application: one KR28 streams at 500 Hz into the visible
raw data screen with LSL read by pylsl and a recording running. At the end the
file holds one row per packet the library decoded for the recording (its own
loss summary) and per sample the outlet sent, and the memory of all processes
stayed flat. Prints its figures; exits non-zero when a check fails.

    python3 scripts/with_xvfb.py --screen 1280x800x24 python3 src/app/e2e/soak.py [--minutes 60]
"""

import argparse
import glob
import os
import re
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headsets import KR28, KR28_RATE, write_replay  # noqa: E402
from lsl_reader import Collector, resolve  # noqa: E402
from measure import cpu_and_memory, dirty_mib, private_mib  # noqa: E402
from quenza_app import process_tree  # noqa: E402
from recording_file import check_against_stream, check_kr28_rows  # noqa: E402
from screens import attach, recordings, start_recording, stop_recording, wait_attached  # noqa: E402
from session import finish, loopback_only, start_app  # noqa: E402

SAMPLE_SECONDS = 10
WARM_UP_SECONDS = 20  # the page's first batches and caches settle
# Flat: the last quarter's mean of the dirty memory of all processes (what they
# wrote themselves) within this much of the first quarter's. Private memory also
# counts the library pages no other program maps: it jumps when another program
# with the same libraries starts or ends beside the soak.
ALLOWED_GROWTH_MIB = 24
SUMMARY = re.compile(r"Packet Loss Summary \(Recording Session\): Expected=(\d+), Received=(\d+), Lost=(-?\d+)")


def decoded_for_recording(home):
    """The library's own count of the packets decoded for the recording, from its loss summary in the log."""
    found = []
    for path in glob.glob(os.path.join(home.state, "Veltrana", "*.log")):
        with open(path, errors="replace") as source:
            found += SUMMARY.findall(source.read())
    assert len(found) == 1, f"loss summaries in the log: {found}"
    return int(found[0][1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=2, help="length of the recording")
    arguments = parser.parse_args()
    seconds = arguments.minutes * 60
    folder = tempfile.mkdtemp(prefix="quenza-soak-")
    replay = write_replay(os.path.join(folder, "kr28-frames.bin"), int((seconds + 120) * KR28_RATE))
    failures = []
    with loopback_only():
        app = start_app("soak", replay, devices=[KR28], savePacketLossPerRecording=True)
        try:
            attach(app, KR28)
            wait_attached(app)
            collector = Collector(resolve(KR28))
            started = start_recording(app, "soak")
            memory = []
            while time.monotonic() - started < seconds:
                cpu, pss, _ = cpu_and_memory(app.pid, min(SAMPLE_SECONDS, seconds - (time.monotonic() - started)))
                pids = process_tree(app.pid)
                private, dirty = private_mib(pids), dirty_mib(pids)
                memory.append((time.monotonic() - started, cpu, dirty))
                print(f"{memory[-1][0]:7.0f} s  {cpu:6.1f} % of one core  {pss:7.1f} MiB PSS  {private:7.1f} MiB private"
                      f"  {dirty:7.1f} MiB dirty", flush=True)
            stop_recording(app)
            time.sleep(1)
            samples = collector.stop()
            app.screenshot("soak-end")
            decoded = decoded_for_recording(app.home)
            files = recordings(app.home.recordings, "soak")
            first, rows = check_kr28_rows(files[0])
            check_against_stream(samples, first, rows)
        finally:
            finish(app)
    os.remove(replay)
    os.rmdir(folder)

    print(f"rows recorded {rows}, packets decoded for the recording {decoded}, "
          f"{rows / seconds:.1f} rows/s over {seconds:.0f} s")
    if rows != decoded:
        failures.append(f"{rows} rows but {decoded} packets decoded")
    settled = [m for m in memory if m[0] >= WARM_UP_SECONDS] or memory
    quarter = max(1, len(settled) // 4)
    early = statistics.mean(p for _, _, p in settled[:quarter])
    late = statistics.mean(p for _, _, p in settled[-quarter:])
    hours = max((settled[-1][0] - settled[0][0]) / 3600, 1e-9)
    print(f"dirty memory first quarter {early:.1f} MiB, last quarter {late:.1f} MiB, change {late - early:+.1f} MiB "
          f"({(late - early) / hours:+.1f} MiB/h); CPU mean {statistics.mean(c for _, c, _ in memory):.1f} % of one core")
    if late - early > ALLOWED_GROWTH_MIB:
        failures.append(f"memory grew by {late - early:.1f} MiB")
    for failure in failures:
        print(f"FAIL: {failure}")
    print("soak: every check held" if not failures else "soak: failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
