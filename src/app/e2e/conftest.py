"""Fixtures of the end-to-end suite: a replay file made once, and one fresh
application run per test in its own HOME, whose output is kept beside the
screenshots."""

import http.server
import os
import random
import shutil
import sys
import tempfile
import threading

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from headsets import Manifest, write_replay, write_sim_config  # noqa: E402
from quenza_app import LIBLSL, RESULTS, Home, QuenzaApp  # noqa: E402
from saved_devices import storage  # noqa: E402



def pytest_configure(config):
    # Selenium's own WebKitGTK class still uses the old way of naming its server.
    config.addinivalue_line("filterwarnings", "ignore:setting remote_server_addr:DeprecationWarning")
    if not os.environ.get("DISPLAY"):
        raise pytest.UsageError("the suite drives a real window: run it under xvfb-run -a")


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    report = yield
    if report.when == "call":
        item.call_failed = report.failed
    return report


@pytest.fixture(scope="session")
def replay():
    folder = tempfile.mkdtemp(prefix="quenza-e2e-replay-")
    yield write_replay(os.path.join(folder, "kr28-frames.bin"))
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def launch(request, replay):
    """launch(devices=None, flags=None, env=None) starts the application with
    these headsets saved (none: a first start); every run ends with the test."""
    runs = []

    def start(devices=None, flags=None, env=None, program=None, home=None):
        home = home or Home(request.node.name)
        if devices is not None:
            # As a first start leaves them: the page makes the recordings
            # folder; the library makes only its last level.
            os.makedirs(home.recordings, exist_ok=True)
            os.makedirs(home.app_data, exist_ok=True)
            with open(os.path.join(home.app_data, "storage.json"), "w") as out:
                out.write(storage(home.recordings, *devices))
        config = write_sim_config(home.path, replay)
        name = request.node.name.removeprefix("test_")
        app = QuenzaApp(home, config, name if not runs else f"{name}-{len(runs) + 1}", env,
                        **({"program": program} if program else {}))
        runs.append(app)
        return app.start(feature_flags=flags)

    yield start
    for app in runs:
        if getattr(request.node, "call_failed", False) and app.driver is not None:
            try:
                app.screenshot("failure")
            except Exception as error:  # the window may be gone already
                print(f"no failure screenshot: {error}")
        app.stop()
        os.makedirs(RESULTS, exist_ok=True)
        if os.path.exists(app.output_path):
            shutil.copyfile(app.output_path, os.path.join(RESULTS, f"{app.name}-output.txt"))
        app.home.remove()


@pytest.fixture(scope="session", autouse=True)
def loopback_only(tmp_path_factory):
    """The firmware manifest on loopback, and liblsl (in the application and in
    pylsl) kept to this machine in a session of its own."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    config = tmp_path_factory.mktemp("lsl") / "lsl_api.cfg"
    config.write_text("[ports]\nIPv6 = disable\n"
                      "[multicast]\nResolveScope = machine\nListenAddress = 127.0.0.1\n"
                      f"[lab]\nKnownPeers = {{127.0.0.1}}\nSessionID = quenza-e2e-{random.getrandbits(64):x}\n")
    saved = {k: os.environ.get(k) for k in ("LSLAPICFG", "PYLSL_LIB", "QUENZA_FIRMWARE_MANIFEST_BASE")}
    os.environ.update({"LSLAPICFG": str(config), "PYLSL_LIB": LIBLSL,
                       "QUENZA_FIRMWARE_MANIFEST_BASE": f"http://127.0.0.1:{server.server_port}/bucket"})
    yield
    server.shutdown()
    for key, value in saved.items():
        if value is None:
            os.environ.pop(key, None)
        else:
            os.environ[key] = value
