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
