"""Release packages for the update tests, made the way a deployment makes
them: scripts/release.sh of the build under test, and of a second build of
another version (the next release), signed with a minisign key made for the
run; an installed tree is such a package unpacked into a prefix."""

import base64
import hashlib
import os
import re
import subprocess

from headsets import ROOT
from quenza_app import BUILD, RESULTS

NEXT_VERSION = "1.2.0"
PLATFORM = "linux-x86_64"
RELEASE_SCRIPT = os.path.join(ROOT, "scripts", "release.sh")
# The next release's build: as small as the package allows (no tests, no
# benchmarks, no optimisation); kept inside the build under test, so a second
# run builds nothing again.
NEXT_BUILD = os.path.join(BUILD, "update-test-release")
NEXT_BUILD_SECONDS = 40 * 60


def package_name(version):
    return f"quenza-{version}-{PLATFORM}.tar.gz"


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


class MinisignKey:
    """A minisign key pair without a password, in `folder`."""

    def __init__(self, folder):
        self.public = os.path.join(folder, "release.pub")
        self.secret = os.path.join(folder, "release.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public, "-s", self.secret], check=True,
                       capture_output=True, timeout=30)

    def pubkey(self):
        """The configuration's form: base64 of the whole public-key file."""
        with open(self.public, "rb") as source:
            return base64.b64encode(source.read()).decode()

    def sign(self, package, version, name):
        """The manifest's form of a signature over `package` whose trusted
        comment names `version` and the file `name`."""
        signature = package + ".test-minisig"
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", package, "-x", signature,
                        "-t", f"timestamp:1700000000\tfile:{name}\tversion:{version}"],
                       check=True, capture_output=True, timeout=30)
        return signature_text(signature)


def signature_text(path):
    """A .minisig file as the manifest carries it: base64 of the whole file."""
    with open(path, "rb") as source:
        return base64.b64encode(source.read()).decode()


def make_release(build, outdir, key, prefix="/opt/quenza"):
    """scripts/release.sh of `build` into `outdir`, signed with `key`;
    answers the package's path."""
    env = dict(os.environ, QUENZA_BUILD_DIR=build, QUENZA_RELEASE_PREFIX=prefix)
    made = subprocess.run(["bash", RELEASE_SCRIPT, outdir, key.secret], env=env, capture_output=True, text=True,
                          timeout=NEXT_BUILD_SECONDS)
    assert made.returncode == 0, made.stdout[-3000:] + made.stderr[-3000:]
    found = re.search(r"^release: (\S+\.tar\.gz) \(", made.stdout, re.MULTILINE)
    assert found, made.stdout
    return found.group(1)


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        found = re.search(rf"^{name}:[A-Z]+=(.*)$", cache.read(), re.MULTILINE)
    return found.group(1) if found else ""


def configure_next_build():
    """The next release's build folder, configured as version NEXT_VERSION with
    the compilers (and compiler cache) and the build-speed options (unity
    build, linker) of the build under test."""
    command = ["cmake", "-S", ROOT, "-B", NEXT_BUILD, "-G", cached(BUILD, "CMAKE_GENERATOR"),
               "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0", "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0",
               f"-DQUENZA_VERSION={NEXT_VERSION}", "-DQUENZA_BUILD_TESTS=OFF", "-DQUENZA_BUILD_BENCH=OFF"]
    for name in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER",
                 "QUENZA_UNITY_BUILD", "QUENZA_LINKER", "QUENZA_LIBLSL_PATH", "QUENZA_UI_DIST"):
        if cached(BUILD, name):
            command.append(f"-D{name}={cached(BUILD, name)}")
    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, "update-test-release-configure.txt"), "w") as log:
        subprocess.run(command, check=True, stdout=log, stderr=subprocess.STDOUT, timeout=300)
    return NEXT_BUILD


def unpack(package, prefix):
    """Installs a release package the way its reader is told to: unpacked into the prefix."""
    os.makedirs(prefix, exist_ok=True)
    subprocess.run(["tar", "-xzf", package, "-C", prefix], check=True, timeout=120)


def picture(prefix):
    """Every entry under `prefix`: a link's target, a file's mode and digest."""
    entries = {}
    for folder, folders, files in os.walk(prefix):
        for name in folders + files:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, prefix)
            if os.path.islink(path):
                entries[key] = "link to " + os.readlink(path)
            elif os.path.isdir(path):
                entries[key] = "folder"
            else:
                entries[key] = f"file {os.stat(path).st_mode:o} {sha256(path)}"
    return entries
