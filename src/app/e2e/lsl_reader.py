"""An independent LSL consumer of the application's outlet (pylsl over the
same liblsl, imported once the suite has pointed PYLSL_LIB at it)."""

import threading
import time

from headsets import channel_list as channels  # noqa: F401 (the library check's reader)

COUNTER = 14       # lslCumulativeCounter
CSV_COUNTER = 15   # csvCumulativeCounter: above 0 while a recording runs


def pylsl():
    import pylsl as module  # after conftest set PYLSL_LIB and LSLAPICFG
    return module


def resolve(source_id, seconds=20.0):
    found = pylsl().resolve_byprop("source_id", source_id, minimum=1, timeout=seconds)
    assert len(found) == 1, f"{len(found)} LSL streams with source id {source_id}"
    return found[0]


class Collector:
    """Pulls every sample of an inlet on a thread of its own until stopped."""

    def __init__(self, info):
        self.inlet = pylsl().StreamInlet(info, max_buflen=360, recover=False)
        self.inlet.open_stream(timeout=10.0)
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            chunk, _ = self.inlet.pull_chunk(timeout=0.2, max_samples=1024)
            self.samples.extend(chunk)

    def wait_for(self, count, seconds):
        deadline = time.monotonic() + seconds
        while len(self.samples) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return len(self.samples) >= count

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        try:
            self.inlet.close_stream()
        except Exception:  # the outlet may be gone with its headset
            pass
        return self.samples
