"""The simulated headsets of the suite: their description file and the replay
of known KR28 frames, whose values the LSL and CSV checks compare against."""

import json
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
# The frame writer of the library's LSL consumer check: one encoder of the
# KR28 layout for both.
sys.path.insert(0, os.path.join(ROOT, "device", "device_api", "e2e"))
from lsl_consumer_test import (KR28_CHANNELS, LABELS, PEXA_CHANNELS, TOLVAR_CHANNELS, TYPES, Manifest,  # noqa: E402
                               channel_list, expected_sample, kr28_frame)

KR28 = "00:1A:7D:DA:71:01"
KR28_DROPPING = "00:1A:7D:DA:71:02"
TOLVAR = "00:1A:7D:DA:72:01"
PEXA = "00:1A:7D:DA:73:01"
NAMES = {KR28: "KR28-7101", KR28_DROPPING: "KR28-7102", TOLVAR: "Tolvar-7201", PEXA: "Pexa-7301"}
# (label, unit, type) of each stream channel, in sample order.
CHANNELS = {KR28: KR28_CHANNELS, KR28_DROPPING: KR28_CHANNELS, TOLVAR: TOLVAR_CHANNELS, PEXA: PEXA_CHANNELS}
KR28_RATE = 500
REPLAY_FRAMES = 60 * KR28_RATE  # a minute of frames: longer than any step streams
LINK_DROP_MS = 20000  # after the attach and the start of a recording, also on a slow machine

# Manifest: the published KR28 firmware description ("2.1.0", what the
# simulated KR28 runs), served on loopback.
__all__ = ["CHANNELS", "LABELS", "TYPES", "Manifest", "channel_list", "expected_sample", "write_replay", "write_sim_config"]


def write_replay(path, frames=REPLAY_FRAMES):
    with open(path, "wb") as out:
        for frame in range(frames):
            out.write(kr28_frame(frame))
    return path


def write_sim_config(folder, replay, battery=80, firmware="2.1.0"):
    """KR28 replaying `replay`, a KR28 whose link drops, a Tolvar and a Pexa."""
    devices = [
        {"address": KR28, "name": NAMES[KR28], "model": "KR28", "battery": battery, "firmware": firmware,
         "replay": replay},
        {"address": KR28_DROPPING, "name": NAMES[KR28_DROPPING], "model": "KR28", "replay": replay,
         "faults": {"linkDropAfterMs": LINK_DROP_MS}},
        {"address": TOLVAR, "name": NAMES[TOLVAR], "model": "Tolvar", "battery": 64},
        {"address": PEXA, "name": NAMES[PEXA], "model": "Pexa", "battery": 55},
    ]
    path = os.path.join(folder, "headsets.json")
    with open(path, "w") as out:
        json.dump({"authorization": "granted", "devices": devices}, out, indent=2)
    return path
