"""What every run of the application here needs, for the suite and the
benchmarks alike: loopback-only surroundings and a started application with
its headsets saved."""

import contextlib
import http.server
import os
import random
import shutil
import tempfile
import threading

from headsets import Manifest, write_sim_config
from quenza_app import LIBLSL, RESULTS, Home, QuenzaApp
from saved_devices import storage


@contextlib.contextmanager
def loopback_only():
    """The firmware manifest on loopback, and liblsl (in the application, in
    pylsl and in mne-lsl) kept to this machine in a session of its own."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    folder = tempfile.mkdtemp(prefix="quenza-e2e-lsl-")
    config = os.path.join(folder, "lsl_api.cfg")
    with open(config, "w") as out:
        out.write("[ports]\nIPv6 = disable\n"
                  "[multicast]\nResolveScope = machine\nListenAddress = 127.0.0.1\n"
                  f"[lab]\nKnownPeers = {{127.0.0.1}}\nSessionID = quenza-e2e-{random.getrandbits(64):x}\n")
    saved = {k: os.environ.get(k) for k in ("LSLAPICFG", "PYLSL_LIB", "MNE_LSL_LIB", "QUENZA_FIRMWARE_MANIFEST_BASE")}
    os.environ.update({"LSLAPICFG": config, "PYLSL_LIB": LIBLSL, "MNE_LSL_LIB": LIBLSL,
                       "QUENZA_FIRMWARE_MANIFEST_BASE": f"http://127.0.0.1:{server.server_port}/bucket"})
    try:
        yield
    finally:
        server.shutdown()
        shutil.rmtree(folder, ignore_errors=True)
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


def start_app(name, replay, devices=None, flags=None, env=None, program=None, home=None, **options):
    """Starts the application with these headsets saved (none: a first start);
    `options` go into every saved headset."""
    home = home or Home(name)
    if devices is not None:
        # As a first start leaves them: the page makes the recordings folder;
        # the library makes only its last level.
        os.makedirs(home.recordings, exist_ok=True)
        os.makedirs(home.app_data, exist_ok=True)
        with open(os.path.join(home.app_data, "storage.json"), "w") as out:
            out.write(storage(home.recordings, *devices, **options))
    config = write_sim_config(home.path, replay)
    app = QuenzaApp(home, config, name, env, **({"program": program} if program else {}))
    try:
        return app.start(feature_flags=flags)
    except BaseException:
        finish(app)  # a start that failed half way leaves nothing running
        raise


def finish(app):
    """Ends the run, keeps its output beside the screenshots and removes its HOME."""
    app.stop()
    os.makedirs(RESULTS, exist_ok=True)
    if os.path.exists(app.output_path):
        shutil.copyfile(app.output_path, os.path.join(RESULTS, f"{app.name}-output.txt"))
    app.home.remove()
