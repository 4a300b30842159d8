"""The update dialog against a release server on loopback. The application
runs installed: scripts/release.sh's package of the build under test,
unpacked into a prefix of the test's own and started through PREFIX/bin/quenza.
The offered release is scripts/release.sh's package of a second build, of
version 1.2.0, whose program and device library both differ. A signed package
installs the whole application and the restart runs the new program with the
new library; a tampered one, an old one relabelled as newer and an old one
signed as the new version are refused, and none of them changes a byte of the
installation."""

import os
import subprocess

import pytest

from quenza_app import BUILD, RESULTS, Home, wait_for
from release_server import ReleaseServer
from releases import (NEXT_VERSION, MinisignKey, configure_next_build, make_release, package_name, picture, sha256,
                      signature_text, unpack)

RUNNING_VERSION = "1.1.3"


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    """The release key and the two builds' packages: (key, build under test's, next release's)."""
    folder = str(tmp_path_factory.mktemp("releases"))
    key = MinisignKey(folder)
    running = make_release(BUILD, os.path.join(folder, "running"), key)
    following = make_release(configure_next_build(), os.path.join(folder, "next"), key)
    return key, running, following


def installed_prefix(releases, tmp_path):
    """The build under test installed from its own package, as a user installs it."""
    key, _, _ = releases
    prefix = str(tmp_path / "prefix")
    unpack(make_release(BUILD, str(tmp_path / "package"), key, prefix=prefix), prefix)
    return prefix


def launch_installed(launch, server, key, prefix, name):
    app = launch(home=Home(name), program=os.path.join(prefix, "bin", "quenza"), env={
        "QUENZA_UPDATE_ENDPOINT": server.url("latest.json"), "QUENZA_UPDATE_PUBKEY": key.pubkey(),
        "QUENZA_UPDATE_CA_FILE": server.ca_file})
    app.wait_ready()
    return app


def launcher_answer(prefix):
    """What a start through the launcher runs, as the desktop entry starts it."""
    entry = os.path.join(prefix, "share", "applications", "com.quenza.desktop")
    program = next(line.split("=", 1)[1].strip() for line in open(entry) if line.startswith("Exec="))
    assert program == os.path.join(prefix, "bin", "quenza")
    return subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30).stdout


def read(path):
    with open(path, "rb") as source:
        return source.read()


def offer(server, releases, case):
    """Publishes what the case serves as version 1.2.0."""
    key, running, following = releases
    name = package_name(NEXT_VERSION)
    if case == "signed":
        server.publish(NEXT_VERSION, read(following), signature_text(following + ".minisig"), name)
    elif case == "tampered":
        served = bytearray(read(following))
        served[len(served) // 2] ^= 1
        server.publish(NEXT_VERSION, bytes(served), signature_text(following + ".minisig"), name)
    elif case == "relabelled":  # the genuine signature of the running release, offered as newer
        server.publish(NEXT_VERSION, read(running), signature_text(running + ".minisig"), name)
    else:  # "old-version": the running release's package, signed as the new version
        server.publish(NEXT_VERSION, read(running), key.sign(running, NEXT_VERSION, name), name)


@pytest.mark.parametrize("case, refusal", [
    ("signed", None),
    ("tampered", "signature"),
    ("relabelled", "the signed version 1.1.3 is not the offered version 1.2.0"),
    ("old-version", "the package holds no lib/quenza/1.2.0"),
], ids=["signed", "tampered", "relabelled", "old-version"])
def test_update_dialog_installs_only_a_signed_package_of_the_new_version(launch, releases, tmp_path, case, refusal):
    key = releases[0]
    prefix = installed_prefix(releases, tmp_path)
    server = ReleaseServer(str(tmp_path / "server"))
    try:
        offer(server, releases, case)
        app = launch_installed(launch, server, key, prefix, f"update-{case}")
        before = picture(prefix)
        app.press_css('[aria-label="Check for updates"]')
        dialog = app.dialog("Software Update")
        app.wait_text("New Version")
        app.wait_text("v1.2.0")
        app.screenshot(f"9-offered-{case}")
        app.click("Update Now")
        if refusal is None:
            app.wait_text("Update completed!", 60)
            app.screenshot("9-installed")
            trees = os.path.join(prefix, "lib", "quenza")
            assert os.readlink(os.path.join(trees, "current")) == NEXT_VERSION
            assert os.readlink(os.path.join(trees, "previous")) == RUNNING_VERSION, "kept until the new one ran"
            assert launcher_answer(prefix) == f"Quenza {NEXT_VERSION}\n"
            after = picture(prefix)
            assert {k: v for k, v in after.items() if k.startswith(f"lib/quenza/{RUNNING_VERSION}")} == \
                {k: v for k, v in before.items() if k.startswith(f"lib/quenza/{RUNNING_VERSION}")}
        else:
            app.wait_text("Failed to apply update:", 60)
            box = app.wait_text("Error checking for updates:", 10)
            assert refusal in box.text.lower(), box.text
            app.screenshot(f"9-refused-{case}")
            assert picture(prefix) == before, "the installation changed"
            assert launcher_answer(prefix) == f"Quenza {RUNNING_VERSION}\n"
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


def mapped_device_library(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if "libquenza_device" in line}


def test_restart_after_an_install_runs_the_new_program_with_the_new_library(launch, releases, tmp_path):
    key, _, following = releases
    prefix = installed_prefix(releases, tmp_path)
    trees = os.path.join(prefix, "lib", "quenza")
    server = ReleaseServer(str(tmp_path / "server"))
    try:
        server.publish(NEXT_VERSION, read(following), signature_text(following + ".minisig"), package_name(NEXT_VERSION))
        app = launch_installed(launch, server, key, prefix, "update-restart")
        old_program = os.path.join(trees, RUNNING_VERSION, "bin", "quenza")
        old_library = os.path.join(trees, RUNNING_VERSION, "lib", "libquenza_device.so")
        assert os.readlink(f"/proc/{app.pid}/exe") == old_program
        assert mapped_device_library(app.pid) == {old_library}
        before = {"program": sha256(old_program), "library": sha256(old_library)}
        # Twice before the restart: the second replaces the first, which never ran.
        for attempt in ("first", "second"):
            assert app.driver.execute_async_script(INSTALL_THROUGH_THE_BRIDGE) == "installed", attempt
        folder = os.readlink(os.path.join(trees, "current"))
        assert folder == f"{NEXT_VERSION}+2"
        assert sorted(os.listdir(trees)) == [RUNNING_VERSION, folder, "current", "previous"]
        new_program = os.path.join(trees, folder, "bin", "quenza")
        new_library = os.path.join(trees, folder, "lib", "libquenza_device.so")
        app.driver.execute_script("""setTimeout(() => window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({cmd: "plugin:process|restart", args: {}})).catch(() => {}), 200);""")
        wait_for(lambda: f"Current version: {NEXT_VERSION}" in app.output(), 60, "the new program to start")
        assert os.readlink(f"/proc/{app.pid}/exe") == new_program
        assert mapped_device_library(app.pid) == {new_library}
        after = {"program": sha256(new_program), "library": sha256(new_library)}
        assert after["program"] != before["program"] and after["library"] != before["library"]
        # Started once, the new version needs the old one no more.
        wait_for(lambda: sorted(os.listdir(trees)) == [folder, "current"], 30, "the old version's folder to go")
        assert launcher_answer(prefix) == f"Quenza {NEXT_VERSION}\n"
        record = "".join(f"{what}: {before[what]} {old} -> {after[what]} {new}\n" for what, old, new in (
            ("program", old_program, new_program), ("library", old_library, new_library)))
        os.makedirs(RESULTS, exist_ok=True)
        with open(os.path.join(RESULTS, "update-restart-hashes.txt"), "w") as out:
            out.write(record)
        print(record)
    finally:
        server.stop()


def test_a_program_beside_another_versions_library_refuses_to_start_with_one_line(releases, tmp_path):
    _, _, following = releases
    prefix = str(tmp_path / "prefix")
    unpack(releases[1], prefix)
    unpack(following, str(tmp_path / "next"))
    tree = os.path.join(prefix, "lib", "quenza", RUNNING_VERSION)
    os.replace(os.path.join(tmp_path, "next", "lib", "quenza", NEXT_VERSION, "lib", "libquenza_device.so"),
               os.path.join(tree, "lib", "libquenza_device.so"))
    for arguments in (["--version"], []):
        answer = subprocess.run([os.path.join(prefix, "bin", "quenza"), *arguments], capture_output=True, text=True,
                                timeout=30, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        assert answer.returncode == 1
        assert answer.stdout == ""
        assert answer.stderr == (f"Quenza {RUNNING_VERSION} cannot start: its device library "
                                 f"{os.path.join(tree, 'lib', 'libquenza_device.so')} is version {NEXT_VERSION}, "
                                 f"not {RUNNING_VERSION}\n")
