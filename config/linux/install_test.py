"""The installed application: `cmake --install` into a temporary prefix puts
the program, its library and liblsl in the version's own folder with the
launcher bin/quenza leading there, and the desktop entry, the icons and the
AppStream metainfo in place; the entry and the metainfo pass their validators,
and the installed program, started on its own, shows its page in its window.
What the install copies from the build is built with the program, the one
target scripts/run.sh builds.
Run under scripts/with_xvfb.py with QUENZA_BUILD_DIR naming the build folder."""

import configparser
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "src", "app", "e2e"))
import x11_window  # noqa: E402

BUILD = os.environ.get("QUENZA_BUILD_DIR", os.path.join(ROOT, "build"))
IDENTITY = open(os.path.join(ROOT, "config", "app_identity.hpp")).read()


def identity(name):
    return re.search(rf'{name} = "([^"]*)"', IDENTITY).group(1)


APP_ID = identity("IDENTIFIER")
NAME = identity("PRODUCT_NAME")
VERSION = identity("VERSION")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# The configured identifier has two parts; AppStream asks for three and warns.
ACCEPTED_APPSTREAM_ISSUES = {"cid-desktopapp-is-not-rdns"}


@pytest.fixture(scope="module")
def prefix():
    folder = tempfile.mkdtemp(prefix="quenza-install-")
    try:
        subprocess.run(["cmake", "--install", BUILD, "--prefix", folder], check=True, capture_output=True, text=True,
                       timeout=120)
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def installed_from_the_build():
    """The build-tree files the install rules copy (the program, its library, the icons, ...)."""
    found = set()
    for folder, _, files in os.walk(BUILD):
        if "cmake_install.cmake" in files:
            with open(os.path.join(folder, "cmake_install.cmake")) as rules:
                for listed in re.findall(r'file\(INSTALL [^\n]* FILES ((?:"[^"]*" ?)+)\)', rules.read()):
                    found.update(path for path in re.findall(r'"([^"]*)"', listed) if path.startswith(BUILD + os.sep))
    return found


def ninja_paths(*arguments):
    """The build-tree files a ninja tool names: `-t targets all` every file the
    build makes, `-t graph TARGET` every file on the way to TARGET."""
    listed = subprocess.run(["ninja", "-C", BUILD, *arguments], capture_output=True, text=True, timeout=60,
                            check=True).stdout
    if arguments[1] == "graph":
        paths = re.findall(r'^"0x[0-9a-f]+" \[label="([^"]+)"', listed, re.MULTILINE)
    else:
        paths = [line.rsplit(": ", 1)[0] for line in listed.splitlines() if line]
    return {os.path.normpath(os.path.join(BUILD, path)) for path in paths}


def test_what_run_sh_builds_is_everything_the_install_takes_from_the_build():
    # `cmake --install` right after scripts/run.sh finds every file it copies:
    # each one the build makes is made on the way to what run.sh builds.
    with open(os.path.join(ROOT, "scripts", "run.sh")) as script:
        targets = re.search(r"--target ([\w ]+)", script.read()).group(1).split()
    made_by_the_build = ninja_paths("-t", "targets", "all")
    needed = set().union(*(ninja_paths("-t", "graph", target) for target in targets))
    missing = sorted(installed_from_the_build() & made_by_the_build - needed)
    assert not missing, f"built only by other targets than {targets}: {missing}"


def png_size(path):
    with open(path, "rb") as png:
        head = png.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def desktop_entry(prefix):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop"))
    return parser["Desktop Entry"]


def tree(prefix):
    """The installed version's folder (cmake/install_layout.cmake)."""
    return os.path.join(prefix, "lib", "quenza", VERSION)


def test_program_library_and_liblsl_sit_in_the_versions_folder_and_the_launcher_leads_there(prefix):
    program = os.path.join(tree(prefix), "bin", "quenza")
    assert os.path.isfile(program) and not os.path.islink(program) and os.access(program, os.X_OK)
    assert os.readlink(os.path.join(prefix, "lib", "quenza", "current")) == VERSION
    launcher = os.path.join(prefix, "bin", "quenza")
    assert os.readlink(launcher) == "../lib/quenza/current/bin/quenza", "relative, so the prefix can move"
    assert os.path.realpath(launcher) == os.path.realpath(program)
    answered = subprocess.run([launcher, "--version"], capture_output=True, text=True, timeout=30)
    assert (answered.returncode, answered.stdout) == (0, f"{NAME} {VERSION}\n"), answered.stderr
    library = os.path.join(tree(prefix), "lib", "libquenza_device.so")
    assert os.path.isfile(library)
    liblsl = os.path.join(tree(prefix), "lib", "liblsl.so")
    assert os.path.isfile(liblsl) and not os.path.islink(liblsl), "a copy of liblsl, not a link to the set-up's"
    loaded = subprocess.run([sys.executable, "-c", "import ctypes, sys; "
                             "print(ctypes.CDLL(sys.argv[1]).lsl_library_version())", liblsl],
                            capture_output=True, text=True, timeout=30)
    assert loaded.returncode == 0 and int(loaded.stdout) > 0, loaded.stderr


def test_icons_come_in_every_size(prefix):
    hicolor = os.path.join(prefix, "share", "icons", "hicolor")
    for size in ICON_SIZES:
        assert png_size(os.path.join(hicolor, f"{size}x{size}", "apps", f"{APP_ID}.png")) == (size, size)
    with open(os.path.join(hicolor, "scalable", "apps", f"{APP_ID}.svg")) as svg:
        assert "<svg" in svg.read()


def test_desktop_entry_validates_and_names_the_installed_program(prefix):
    path = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
    checked = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=30)
    assert checked.returncode == 0 and not checked.stdout.strip(), checked.stdout + checked.stderr
    entry = desktop_entry(prefix)
    assert entry["Type"] == "Application"
    assert entry["Name"] == NAME
    assert entry["Icon"] == APP_ID
    assert entry["Exec"] == os.path.join(prefix, "bin", "quenza")


def test_metainfo_validates(prefix):
    path = os.path.join(prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")
    checked = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", path], capture_output=True,
                             text=True, timeout=60)
    issues = re.findall(r"^([EW]): \S+ (\S+)", checked.stdout, re.MULTILINE)
    assert issues or checked.returncode == 0, checked.stdout + checked.stderr
    assert {tag for _, tag in issues} <= ACCEPTED_APPSTREAM_ISSUES, checked.stdout
    assert f"<id>{APP_ID}</id>" in open(path).read()
    assert f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in open(path).read()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        answer = condition()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(0.1)


def end_group(process):
    """Ends the program and what it started (WebKit's processes), on every way out."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            break
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            continue
    process.wait()


@pytest.mark.parametrize("display_named_by", ["environment", "argument"])
def test_installed_program_shows_its_page_with_its_own_library(prefix, display_named_by):
    display = os.environ.get("DISPLAY")
    if not display:
        pytest.fail("needs an X server: run under scripts/with_xvfb.py")
    home = tempfile.mkdtemp(prefix="quenza-install-home-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime)
    os.chmod(runtime, stat.S_IRWXU)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "QUENZA_", "LD_")) and key != "LOG_MODE"}
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "QUENZA_BLUETOOTH": "sim", "GSETTINGS_BACKEND": "memory"})
    command = [os.path.join(prefix, "bin", "quenza")]
    if display_named_by == "argument":  # GTK's own option, for the page's processes too
        del env["DISPLAY"]
        command.append(f"--display={display}")
    output = open(os.path.join(home, "output.txt"), "w+")
    process = subprocess.Popen(command, env=env, cwd=home, stdout=output, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        # The page sets the title with the version once it runs: the embedded page is there.
        titled = f"{NAME} v{VERSION}"

        def shown():
            if process.poll() is not None:
                raise AssertionError(f"the program ended with status {process.returncode}")
            return [w for w in x11_window.windows(display) if w[0] == titled]
        window = wait_for(shown, 60, f"a window titled {titled!r}")
        assert window[0][1] == desktop_entry(prefix)["StartupWMClass"], "the desktop entry matches the window"
        with open(f"/proc/{process.pid}/maps") as maps:
            libraries = {line.split()[-1] for line in maps if "libquenza_device" in line}
        assert libraries == {os.path.join(tree(prefix), "lib", "libquenza_device.so")}
    finally:
        end_group(process)
        output.seek(0)
        print(output.read())
        output.close()
        shutil.rmtree(home, ignore_errors=True)
