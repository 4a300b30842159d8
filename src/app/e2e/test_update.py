"""The update dialog against a release server on loopback: a signed package is
offered and installed; a tampered one, or an old one offered as a newer
version, is refused and nothing is installed; after an install the restart
runs the new program."""

import hashlib
import os
import shutil

import pytest

from quenza_app import PROGRAM, Home, wait_for
from release_server import ReleaseServer, SigningKey

# A program that says which version it is, then bytes of every value.
NEW_PROGRAM_SAYS = "Quenza 1.2.0 runs"
PACKAGE = f"#!/bin/sh\necho '{NEW_PROGRAM_SAYS}'\nexit 0\n".encode() + bytes(range(256)) * 64


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def launch_installed_copy(launch, server, key, name):
    """The updater replaces the running program: a copy runs, not the build's."""
    home = Home(name)
    program = os.path.join(home.path, "installed", "quenza")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(PROGRAM, program)
    app = launch(home=home, program=program, env={
        "QUENZA_UPDATE_ENDPOINT": server.url("latest.json"), "QUENZA_UPDATE_PUBKEY": key.pubkey(),
        "QUENZA_UPDATE_CA_FILE": server.ca_file})
    app.wait_ready()
    return app, program


OLD_PACKAGE = b"#!/bin/sh\necho 'Quenza 1.0.0'\nexit 0\n"


@pytest.mark.parametrize("case, served, installs", [
    ("signed", PACKAGE, True),
    ("tampered", PACKAGE[:-1] + bytes([PACKAGE[-1] ^ 1]), False),
    ("relabelled", OLD_PACKAGE, False),
], ids=["signed", "tampered", "relabelled"])
def test_update_dialog_installs_only_a_signed_package(launch, tmp_path, case, served, installs):
    key = SigningKey()
    server = ReleaseServer(str(tmp_path))
    try:
        # The relabelled case: the genuine signature of an old release, offered as 1.2.0.
        signature = key.signature(OLD_PACKAGE, "1.0.0") if case == "relabelled" else key.signature(PACKAGE, "1.2.0")
        server.publish("1.2.0", served, signature)
        app, program = launch_installed_copy(launch, server, key, f"update-{case}")
        before = digest(program)
        app.press_css('[aria-label="Check for updates"]')
        dialog = app.dialog("Software Update")
        app.wait_text("New Version")
        app.wait_text("v1.2.0")
        app.screenshot(f"9-offered-{case}")
        app.click("Update Now")
        if installs:
            app.wait_text("Update completed!", 30)
            app.screenshot("9-installed")
            assert digest(program) == hashlib.sha256(PACKAGE).hexdigest()
        else:
            app.wait_text("Failed to apply update:", 30)
            box = app.wait_text("Error checking for updates:", 10)
            assert ("version" if case == "relabelled" else "signature") in box.text.lower(), box.text
            app.screenshot("9-refused")
            assert digest(program) == before, "a tampered package was installed"
            assert sorted(os.listdir(os.path.dirname(program))) == ["quenza"], "a partial download was left behind"
        assert dialog.is_displayed()
    finally:
        server.stop()


# Through the page's bridge, as the update dialog calls them: check, then
# download and install the offered update.
INSTALL_THROUGH_THE_BRIDGE = """
const done = arguments[arguments.length - 1];
const post = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}));
const bridge = window.__QUENZA_IPC__;
const channel = bridge.nextId++;
bridge.callbacks.set(channel, {fn: () => {}, once: false});
post("plugin:updater|check", {})
    .then((text) => post("plugin:updater|download_and_install",
                         {onEvent: "__CHANNEL__:" + channel, rid: JSON.parse(text).rid}))
    .then(() => done("installed"), (error) => done("failed: " + error.message));
"""


def test_restart_after_an_install_runs_the_new_program_and_a_second_install_replaces_the_same_file(launch, tmp_path):
    key = SigningKey()
    server = ReleaseServer(str(tmp_path))
    try:
        server.publish("1.2.0", PACKAGE, key.signature(PACKAGE, "1.2.0"))
        app, program = launch_installed_copy(launch, server, key, "update-restart")
        folder = os.path.dirname(program)
        for attempt in ("first", "second"):
            assert app.driver.execute_async_script(INSTALL_THROUGH_THE_BRIDGE) == "installed", attempt
            assert sorted(os.listdir(folder)) == ["quenza"], f"{attempt} install: {os.listdir(folder)}"
            assert digest(program) == hashlib.sha256(PACKAGE).hexdigest(), attempt
        app.driver.execute_script("""setTimeout(() => window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({cmd: "plugin:process|restart", args: {}})).catch(() => {}), 200);""")
        wait_for(lambda: NEW_PROGRAM_SAYS in app.output(), 60, "the new program to run")
        assert app.wait_for_exit(30) == 0, app.output()[-3000:]
        assert app.output().count("Starting automatic update check...") == 1, "the old program started again"
    finally:
        server.stop()
