#!/usr/bin/env python3
"""An independent LSL consumer (pylsl over the same liblsl) reads the outlets
that the device library opens for each simulated model: the full description
(name, type, rate, source id, manufacturer, every channel's label, unit and
type) for a KR28, a Tolvar and a Pexa, and for the KR28, replaying known
frames, every sample. Last, as a user who never ran the set-up would have it
installed (no QUENZA_LIBLSL, nothing under HOME, liblsl beside
libquenza_device.so), a Tolvar streams through the liblsl found there.

    lsl_consumer_test.py <lsl_outlet_driver> <liblsl.so> <libquenza_device.so>

Everything stays on loopback in a temporary HOME; every wait is bounded.
"""

import contextlib
import http.server
import json
import os
import queue
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

ADDRESS = "AA:BB:CC:DD:EE:71"
TOLVAR_ADDRESS = "AA:BB:CC:DD:EE:72"
PEXA_ADDRESS = "AA:BB:CC:DD:EE:73"
STREAM_NAME = "QuenzaConsumerCheck"
MANUFACTURER = "VeltranaStream"
FRAMES = 5000  # ten seconds at 500 frames per second
EEG_CHANNELS = 12
MICROVOLTS_PER_COUNT = 0.023842
MOTION = [(f"{kind}{axis}", unit, "IMU") for kind, unit in (("accel", "m/s\u00b2"), ("gyro", "\u00b0/s"))
          for axis in "XYZ"]


def eeg(count):
    return [(f"eeg{n}", "microvolts", "EEG") for n in range(1, count + 1)]


# (label, unit, type) of every channel in sample order, as each model's
# protocol describes its stream.
KR28_CHANNELS = eeg(EEG_CHANNELS) + [("ref", "bit", "AUX"), ("drl", "bit", "AUX"),
                                     ("lslCumulativeCounter", "unitless", "AUX"),
                                     ("csvCumulativeCounter", "unitless", "AUX")]
TOLVAR_CHANNELS = eeg(6) + [("eventMarker", "unitless", "Event"), ("ref", "bit", "EEG"), ("drl", "bit", "EEG")] + \
    MOTION + [("rrInterval", "milliseconds", "HeartRate"), ("contactMic1", "microvolts", "Audio"),
              ("contactMic2", "microvolts", "Audio"), ("timestampOffset", "unitless", "Time")]
PEXA_CHANNELS = eeg(12) + [("eventMarker", "unitless", "Event"), ("ref", "bit", "EEG"), ("drl", "bit", "EEG")] + \
    MOTION + [("timestampOffset", "unitless", "Time")]
LABELS = [label for label, _, _ in KR28_CHANNELS]
UNITS = [unit for _, unit, _ in KR28_CHANNELS]
TYPES = [kind for _, _, kind in KR28_CHANNELS]

# model, address, protocol, nominal rate, channels
MODELS = [("KR28", ADDRESS, "ProtocolKR28", 500.0, KR28_CHANNELS),
          ("Tolvar", TOLVAR_ADDRESS, "ProtocolTolvar", 125.0, TOLVAR_CHANNELS),
          ("Pexa", PEXA_ADDRESS, "ProtocolPEXA", 125.0, PEXA_CHANNELS)]


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def raw_count(frame, channel):
    return float((channel * 100 + frame % 1000) * (1 if frame % 2 == 0 else -1))


def kr28_frame(frame):
    """A KR28 data frame written from its layout, with its checksum."""
    body = bytearray([0xAA, 0xEF, 60, frame % 256])
    body += struct.pack("<ff", float(frame), -0.5 * frame)
    for channel in range(1, EEG_CHANNELS + 1):
        body += struct.pack("<f", raw_count(frame, channel))
    body.append(0)  # feature status
    return bytes(body) + struct.pack("<H", sum(body) & 0xFFFF)


def expected_sample(frame):
    # The library scales in float32; one product of two float32 values
    # rounded once to float32 is exactly what f32(a * b) gives in double.
    channels = [f32(f32(raw_count(frame, n)) * f32(MICROVOLTS_PER_COUNT)) for n in range(1, EEG_CHANNELS + 1)]
    return channels + [f32(frame), f32(-0.5 * frame)]


class Manifest(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"version": "2.1.0"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 4:
        fail("usage: lsl_consumer_test.py <lsl_outlet_driver> <liblsl.so> <libquenza_device.so>")
    driver, liblsl, device_library = sys.argv[1:]
    if not os.path.exists(liblsl):
        fail(f"liblsl not found at {liblsl}; run scripts/setup.sh")

    home = tempfile.mkdtemp(prefix="quenza-lsl-")
    try:
        run(driver, os.path.realpath(liblsl), home)
        check_installed_layout(driver, device_library, os.path.realpath(liblsl), home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run(driver, liblsl, home):
    # liblsl reads its configuration once, at its first use: both processes
    # get the same loopback-only file and a session of their own.
    config = os.path.join(home, "lsl_api.cfg")
    with open(config, "w") as out:
        out.write("[ports]\nIPv6 = disable\n"
                  "[multicast]\nResolveScope = machine\nListenAddress = 127.0.0.1\n"
                  f"[lab]\nKnownPeers = {{127.0.0.1}}\nSessionID = quenza-consumer-{random.getrandbits(64):x}\n")
    os.environ["LSLAPICFG"] = config
    os.environ["PYLSL_LIB"] = liblsl
    import pylsl  # after the environment is set

    loaded = os.path.realpath(pylsl.lib.lib._name)
    if loaded != liblsl:
        fail(f"pylsl loaded {loaded}, not the library's liblsl {liblsl}")

    replay = os.path.join(home, "replay.bin")
    with open(replay, "wb") as out:
        for frame in range(FRAMES):
            out.write(kr28_frame(frame))
    sim = os.path.join(home, "sim.json")
    with open(sim, "w") as out:
        json.dump({"devices": [
            {"address": ADDRESS, "name": "KR28 consumer", "model": "KR28", "replay": replay, "speed": 1},
            {"address": TOLVAR_ADDRESS, "name": "Tolvar consumer", "model": "Tolvar"},
            {"address": PEXA_ADDRESS, "name": "Pexa consumer", "model": "Pexa"}]}, out)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, HOME=home, TZ="UTC", QUENZA_BLUETOOTH="sim", QUENZA_SIM_CONFIG=sim,
               QUENZA_LIBLSL=liblsl, QUENZA_FIRMWARE_MANIFEST_BASE=f"http://127.0.0.1:{server.server_port}/bucket")
    env.pop("XDG_DATA_HOME", None)
    env.pop("XDG_STATE_HOME", None)
    try:
        for model, address, protocol, rate, channels in MODELS:
            options = {"protocol": protocol, "enableLsl": True, "lslStreamName": STREAM_NAME,
                       "enableInterpolation": False}
            with attached(driver, env, address, options) as output:
                try:
                    inlet = check_description(pylsl, model, address, rate, channels)
                    if model == "KR28":
                        check_samples(inlet)
                    else:
                        check_some_samples(inlet, len(channels))
                    inlet.close_stream()
                except pylsl.util.LostError:
                    time.sleep(1)
                    fail(f"the {model} stream was lost; the driver's output:\n{''.join(output[-60:])}")
    finally:
        server.shutdown()


def check_installed_layout(driver, device_library, liblsl, home):
    """libquenza_device.so and a link to liblsl in one folder, found by the
    loader ahead of the driver's run path; a HOME without the set-up."""
    installed = os.path.join(home, "installed")
    os.makedirs(installed)
    shutil.copy(device_library, installed)
    os.symlink(liblsl, os.path.join(installed, "liblsl.so"))
    user = os.path.join(home, "user")
    os.makedirs(user)
    env = dict(os.environ, HOME=user, TZ="UTC", LOG_MODE="console", QUENZA_BLUETOOTH="sim",
               QUENZA_SIM_CONFIG=os.path.join(home, "sim.json"), LD_LIBRARY_PATH=installed)
    for name in ("QUENZA_LIBLSL", "QUENZA_DEPS_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    options = {"protocol": "ProtocolTolvar", "enableLsl": True, "lslStreamName": STREAM_NAME}
    wanted = f"liblsl loaded from {installed}/liblsl.so (beside libquenza_device.so)"
    with attached(driver, env, TOLVAR_ADDRESS, options) as output:
        import pylsl
        inlet = check_description(pylsl, "Tolvar (installed)", TOLVAR_ADDRESS, 125.0, TOLVAR_CHANNELS)
        check_some_samples(inlet, len(TOLVAR_CHANNELS))
        inlet.close_stream()
        if not any(wanted in line for line in output):
            fail(f"no line '{wanted}'; the driver's output:\n{''.join(output[-60:])}")
    print(wanted, flush=True)
    print("PASS", flush=True)


@contextlib.contextmanager
def attached(driver, env, address, options):
    """The driver attached to one headset; detached, and ended, on the way out."""
    process = subprocess.Popen([driver, address, json.dumps(options)], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()
    output = []

    def read_output():
        for line in process.stdout:
            output.append(line)
            if line.startswith("driver: "):
                lines.put(line[len("driver: "):].strip())
        lines.put(None)

    threading.Thread(target=read_output, daemon=True).start()

    def expect_line(wanted, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            if line == wanted:
                return
        fail(f"the driver never said '{wanted}'; its output:\n{''.join(output[-60:])}")

    try:
        expect_line("connected", 60)
        yield output
        process.stdin.write("detach\n")
        process.stdin.flush()
        expect_line("detached", 30)
        if process.wait(timeout=30) != 0:
            fail(f"the driver exited with {process.returncode}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def channel_list(inlet):
    """The labels and types of the stream's channels, from its full description."""
    table = channel_table(inlet.info(timeout=10.0))
    return [label for label, _, _ in table], [kind for _, _, kind in table]


def channel_table(full):
    """(label, unit, type) of every channel of a full description; a missing child reads as ""."""
    channel = full.desc().child("channels").child("channel")
    table = []
    while not channel.empty():
        table.append(tuple(channel.child_value(key) for key in ("label", "unit", "type")))
        channel = channel.next_sibling("channel")
    return table


def check_description(pylsl, model, address, rate, channels):
    """The stream of `address` as resolved and as its inlet's full description tells; the open inlet."""
    found = pylsl.resolve_byprop("source_id", address, minimum=1, timeout=20.0)
    if len(found) != 1:
        fail(f"{model}: resolved {len(found)} streams with source id {address}")
    info = found[0]
    checks = [("name", info.name(), STREAM_NAME), ("type", info.type(), "EEG"),
              ("channel count", info.channel_count(), len(channels)), ("nominal rate", info.nominal_srate(), rate),
              ("source id", info.source_id(), address), ("channel format", info.channel_format(), pylsl.cf_float32)]
    inlet = pylsl.StreamInlet(info, max_buflen=360, recover=False)
    inlet.open_stream(timeout=10.0)
    full = inlet.info(timeout=10.0)
    checks.append(("manufacturer", full.desc().child_value("manufacturer"), MANUFACTURER))
    for what, got, wanted in checks:
        if got != wanted:
            fail(f"{model} {what}: {got!r}, expected {wanted!r}")
    table = channel_table(full)
    print(f"{model}: {full.name()!r} {full.type()} {full.nominal_srate()} Hz, source id {full.source_id()}, "
          f"manufacturer {full.desc().child_value('manufacturer')!r}", flush=True)
    for number, (label, unit, kind) in enumerate(table, 1):
        print(f"  {number:2d} {label:22s} {unit:12s} {kind}", flush=True)
    if table != channels:
        fail(f"{model} channels {table}, expected {channels}")
    return inlet


def check_some_samples(inlet, channel_count, wanted=50):
    received = 0
    deadline = time.monotonic() + 20
    while received < wanted and time.monotonic() < deadline:
        sample, _ = inlet.pull_sample(timeout=3.0)
        if sample is None:
            break
        if len(sample) != channel_count:
            fail(f"a sample of {len(sample)} values, the stream has {channel_count} channels")
        received += 1
    if received < wanted:
        fail(f"only {received} samples in 20 s")


def check_samples(inlet):
    samples = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        sample, stamp = inlet.pull_sample(timeout=3.0)
        if sample is None:
            break  # the replay is over
        samples.append((sample, stamp))
        if sample[12] == FRAMES - 1:
            break

    if len(samples) < FRAMES // 2:
        fail(f"only {len(samples)} samples received; the inlet opened late or samples were lost")
    first = int(samples[0][0][12])
    last_stamp = 0.0
    for k, (sample, stamp) in enumerate(samples):
        frame = first + k
        wanted = expected_sample(frame)
        if sample[:14] != wanted:
            fail(f"sample {k} (frame {frame}): {sample[:14]} != {wanted}")
        if sample[14] != samples[0][0][14] + k or sample[15] != 0.0:
            fail(f"sample {k}: counters {sample[14:]}")
        if stamp <= last_stamp:
            fail(f"sample {k}: time stamp {stamp} after {last_stamp}")
        last_stamp = stamp
    if first + len(samples) != FRAMES:
        fail(f"samples end at frame {first + len(samples) - 1}, the replay at {FRAMES - 1}")
    print(f"received frames {first} to {FRAMES - 1} in order, {len(samples)} samples", flush=True)


if __name__ == "__main__":
    main()
