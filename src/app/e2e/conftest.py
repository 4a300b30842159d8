"""Fixtures of the end-to-end suite: a replay file made once, and one fresh
application run per test in its own HOME, whose output is kept beside the
screenshots."""

import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from headsets import write_replay  # noqa: E402
from session import finish, loopback_only, start_app  # noqa: E402


def pytest_configure(config):
    # Selenium's own WebKitGTK class still uses the old way of naming its server.
    config.addinivalue_line("filterwarnings", "ignore:setting remote_server_addr:DeprecationWarning")
    if not os.environ.get("DISPLAY"):
        raise pytest.UsageError("the suite drives a real window: run it under scripts/with_xvfb.py")


def pytest_collection_modifyitems(config, items):
    """QUENZA_E2E_SHARD=k/n keeps the k-th of n parts of the suite, so n runs,
    each under its own X server, share it out (scripts/test.sh). A part takes
    whole files: the tests of one file may share a build folder (the update
    tests build the next release in one), which two runs at once must not.
    The files go, most tests first, to the part with the fewest so far. Each
    run has its own LSL session and a HOME per application run."""
    shard = os.environ.get("QUENZA_E2E_SHARD")
    if not shard:
        return
    index, count = (int(part) for part in shard.split("/"))
    if not 1 <= index <= count:
        raise pytest.UsageError(f"QUENZA_E2E_SHARD={shard}: want k/n with 1 <= k <= n")
    files = {}
    for item in items:
        files.setdefault(str(item.path), []).append(item)
    loads = [0] * count
    kept_files = set()
    for path, tests in sorted(files.items(), key=lambda entry: (-len(entry[1]), entry[0])):
        part = loads.index(min(loads))
        loads[part] += len(tests)
        if part == index - 1:
            kept_files.add(path)
    config.hook.pytest_deselected(items=[item for item in items if str(item.path) not in kept_files])
    items[:] = [item for item in items if str(item.path) in kept_files]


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
    """launch(devices=None, flags=None, env=None, ...) starts the application
    (see session.start_app); every run ends with the test."""
    runs = []
    name = request.node.name.removeprefix("test_")

    def start(**arguments):
        app = start_app(name if not runs else f"{name}-{len(runs) + 1}", replay, **arguments)
        runs.append(app)
        return app

    yield start
    for app in runs:
        if getattr(request.node, "call_failed", False) and app.driver is not None:
            try:
                app.screenshot("failure")
            except Exception as error:  # the window may be gone already
                print(f"no failure screenshot: {error}")
        finish(app)


@pytest.fixture(scope="session", autouse=True)
def loopback():
    with loopback_only():
        yield
