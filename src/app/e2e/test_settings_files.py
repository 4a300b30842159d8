"""The shell's own files at start: a damaged settings file does not keep the
program from starting, and one HOME runs one instance."""

import json
import os
import subprocess

from headsets import KR28
from quenza_app import Home, wait_for

RESET_NOTICE = "Your settings could not be read and were reset to the defaults"


def test_a_damaged_settings_file_is_kept_aside_and_the_user_is_told(launch):
    home = Home("settings-damaged")
    os.makedirs(home.app_data)
    damaged = b'{"theme": "dark", \xff'
    with open(os.path.join(home.app_data, "user_config.json"), "wb") as out:
        out.write(damaged)
    app = launch(home=home)
    app.wait_ready()
    notice = app.wait_text(RESET_NOTICE)
    assert "user_config.json.damaged" in notice.text, notice.text
    app.screenshot("settings-reset")
    with open(os.path.join(home.app_data, "user_config.json.damaged"), "rb") as kept:
        assert kept.read() == damaged
    with open(os.path.join(home.app_data, "user_config.json")) as fresh:
        assert fresh.read() == "{}"
    assert "kept as" in app.output()


def test_a_second_start_says_quenza_is_already_running_and_leaves_the_first_alone(launch):
    app = launch(devices=[KR28])
    app.wait_text("KR28-7101")
    storage = os.path.join(app.home.app_data, "storage.json")

    def settled():
        # The first start remembers the headset it selects a moment after its card shows;
        # compare against the file once that write is done, not while it may still come.
        with open(storage) as source:
            text = source.read()
        try:
            remembered = json.loads(text)["config"]["lastSelectedDevice"]
        except (ValueError, KeyError, TypeError):
            return None
        return text if remembered == KR28 else None

    saved = wait_for(settled, 20, "the first start to remember the headset it selected")
    second = subprocess.Popen([app.program], env=app.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = second.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        output, _ = second.communicate()
        raise AssertionError(f"the second start kept running: {output[-2000:]}")
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()
    assert second.returncode == 0, output
    assert "Quenza is already running" in output
    assert app.exit_status() is None, "the first instance ended"
    app.wait_text("KR28-7101")
    with open(storage) as source:
        assert source.read() == saved
