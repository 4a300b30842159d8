"""The update dialog against a release server on loopback: a signed package is
offered and installed; a tampered one is refused and nothing is installed."""

import hashlib
import os
import shutil

import pytest

from quenza_app import PROGRAM, Home
from release_server import ReleaseServer, SigningKey

PACKAGE = b"#!/bin/sh\necho 'Quenza 1.2.0'\n" + bytes(range(256)) * 64


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


@pytest.mark.parametrize("case, served, installs", [
    ("signed", PACKAGE, True),
    ("tampered", PACKAGE[:-1] + bytes([PACKAGE[-1] ^ 1]), False),
], ids=["signed", "tampered"])
def test_update_dialog_installs_only_a_signed_package(launch, tmp_path, case, served, installs):
    key = SigningKey()
    server = ReleaseServer(str(tmp_path))
    try:
        server.publish("1.2.0", served, key.signature(PACKAGE))
        home = Home(f"update-{case}")
        # The updater replaces the running program: a copy runs, not the build's.
        program = os.path.join(home.path, "installed", "quenza")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(PROGRAM, program)
        before = digest(program)
        app = launch(home=home, program=program, env={
            "QUENZA_UPDATE_ENDPOINT": server.url("latest.json"), "QUENZA_UPDATE_PUBKEY": key.pubkey(),
            "QUENZA_UPDATE_CA_FILE": server.ca_file})
        app.wait_ready()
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
            assert "signature" in box.text.lower(), box.text
            app.screenshot("9-refused")
            assert digest(program) == before, "a tampered package was installed"
            assert sorted(os.listdir(os.path.dirname(program))) == ["quenza"], "a partial download was left behind"
        assert dialog.is_displayed()
    finally:
        server.stop()
