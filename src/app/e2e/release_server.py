"""A release server on loopback for the updater: a minisign key made for the
run (libsodium), a signed manifest, and openssl s_server serving it over HTTPS
with a certificate of its own, as the updater's own test does."""

import base64
import ctypes
import ctypes.util
import hashlib
import json
import os
import socket
import subprocess
import time

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
_sodium.sodium_init()
PUBLIC_KEY_BYTES, SECRET_KEY_BYTES, SIGNATURE_BYTES = 32, 64, 64


def _b64(data):
    return base64.b64encode(data).decode()


class SigningKey:
    """A minisign key pair; the secret half stays in this process."""

    def __init__(self):
        self._public = ctypes.create_string_buffer(PUBLIC_KEY_BYTES)
        self._secret = ctypes.create_string_buffer(SECRET_KEY_BYTES)
        _sodium.crypto_sign_keypair(self._public, self._secret)
        self.key_id = os.urandom(8)

    def _sign(self, message):
        signature = ctypes.create_string_buffer(SIGNATURE_BYTES)
        _sodium.crypto_sign_detached(signature, None, message, ctypes.c_ulonglong(len(message)), self._secret)
        return signature.raw

    def pubkey(self):
        """The configuration's form: base64 of the whole public-key file."""
        raw = b"Ed" + self.key_id + self._public.raw
        return _b64(f"untrusted comment: minisign public key\n{_b64(raw)}\n".encode())

    def signature(self, package, version):
        """The manifest's form: base64 of the whole signature file, prehashed
        ("ED"); the trusted comment names the release and its file, as
        ReleaseServer.publish serves it."""
        signature = self._sign(hashlib.blake2b(package, digest_size=64).digest())
        comment = f"timestamp:1700000000\tfile:{package_name(version)}\tversion:{version}"
        global_signature = self._sign(signature + comment.encode())
        text = (f"untrusted comment: signature from minisign secret key\n{_b64(b'ED' + self.key_id + signature)}\n"
                f"trusted comment: {comment}\n{_b64(global_signature)}\n")
        return _b64(text.encode())


def package_name(version):
    return f"quenza-{version}"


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

    def publish(self, version, package, signature):
        self.serve(package_name(version), package)
        manifest = {"version": version, "notes": "Fixes from the test release", "pub_date": "2026-12-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.url(package_name(version)), "signature": signature}}}
        self.serve("latest.json", json.dumps(manifest).encode(), "application/json")

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
