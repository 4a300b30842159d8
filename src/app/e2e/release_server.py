"""A release server on loopback for the updater: the manifest and the package
(signed by the caller, releases.MinisignKey), served by openssl s_server over
HTTPS with a certificate of its own, as the updater's own test does."""

import json
import os
import socket
import subprocess
import time


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ReleaseServer:
    """openssl s_server -HTTP serves each file of its folder as a whole HTTP response."""

    def __init__(self, folder):
        self.folder = folder
        self.www = os.path.join(folder, "www")
        os.makedirs(self.www, exist_ok=True)
        self.ca_file = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", key, "-out", self.ca_file], check=True, capture_output=True)
        self.port = _free_port()
        self._process = subprocess.Popen(["openssl", "s_server", "-quiet", "-HTTP", "-accept",
                                          f"127.0.0.1:{self.port}", "-cert", self.ca_file, "-key", key],
                                         cwd=self.www, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("openssl s_server did not start")

    def url(self, name):
        return f"https://localhost:{self.port}/{name}"

    def serve(self, name, body, content_type="application/octet-stream"):
        with open(os.path.join(self.www, name), "wb") as out:
            out.write(f"HTTP/1.0 200 OK\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n"
                      .encode() + body)

    def publish(self, version, package, signature, name):
        """Offers `package` (bytes) as `version` under the file name `name`."""
        self.serve(name, package)
        manifest = {"version": version, "notes": "Fixes from the test release", "pub_date": "2026-12-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.url(name), "signature": signature}}}
        self.serve("latest.json", json.dumps(manifest).encode(), "application/json")

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
