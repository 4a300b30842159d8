"""The real application under the suite's X server, driven through
WebKitWebDriver: a private HOME and XDG folders, simulated headsets, its output
and exit status kept, and helpers that act on the window as a user would."""

import json
import os
import shutil
import signal
import socket
import stat
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.action_chains import ActionChains

import x11_window
from headsets import ROOT

BUILD = os.environ.get("QUENZA_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "src", "quenza")
RESULTS = os.environ.get("QUENZA_E2E_RESULTS", os.path.join(BUILD, "e2e-results"))
LIBLSL = os.environ.get("QUENZA_LIBLSL") or os.path.expanduser("~/.cache/quenza/liblsl/liblsl.so")
WINDOW_TITLE = "Quenza"
FEATURE_FLAGS_KEY = "veltrana_feature_flags"

# Runs the program, keeps its output, its process id and its exit status: the
# driver starts the program as its own child, so the suite cannot wait for it.
WRAPPER = """#!/bin/sh
date +%s.%N >"$QUENZA_E2E_STARTED"
"$QUENZA_E2E_PROGRAM" "$@" >>"$QUENZA_E2E_OUTPUT" 2>&1 &
child=$!
echo "$child" >"$QUENZA_E2E_PID"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
echo "$status" >"$QUENZA_E2E_STATUS"
exit "$status"
"""


SESSION_SECONDS = 60
SESSION_ATTEMPTS = 2


class SessionNotStarted(Exception):
    """WebKitWebDriver did not answer the new session in time."""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, seconds, what, interval=0.1):
    """The first truthy answer of `condition` within `seconds`, else a failure naming `what`."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            answer = condition()
            if answer:
                return answer
        except (AssertionError, StaleElementReferenceException, WebDriverException) as error:
            last_error = error
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}"
                                 + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def xpath_text(text):
    """An XPath literal for `text`, whatever quotes it holds."""
    if "'" not in text:
        return f"'{text}'"
    return "concat('" + text.replace("'", "',\"'\",'") + "')"


class Home:
    """A private HOME with its XDG folders, and where the application puts its files."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"quenza-e2e-{name}-")
        self.data = os.path.join(self.path, ".local", "share")
        self.state = os.path.join(self.path, ".local", "state")
        self.config = os.path.join(self.path, ".config")
        self.cache = os.path.join(self.path, ".cache")
        self.runtime = os.path.join(self.path, "run")
        for folder in (self.data, self.state, self.config, self.cache, self.runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.runtime, stat.S_IRWXU)
        self.app_data = os.path.join(self.data, "com.quenza")
        self.recordings = os.path.join(self.path, "Desktop", "Quenza", "Recordings")

    def environment(self):
        return {"HOME": self.path, "XDG_DATA_HOME": self.data, "XDG_STATE_HOME": self.state,
                "XDG_CONFIG_HOME": self.config, "XDG_CACHE_HOME": self.cache, "XDG_RUNTIME_DIR": self.runtime}

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class QuenzaApp:
    """One run of the application: start(), act through the helpers, close() or stop()."""

    def __init__(self, home, sim_config, name, extra_env=None, program=PROGRAM):
        self.home = home
        self.name = name
        self.program = program
        self.output_path = os.path.join(home.path, "quenza-output.txt")
        self.pid_path = os.path.join(home.path, "quenza.pid")
        self.status_path = os.path.join(home.path, "quenza.status")
        self.started_path = os.path.join(home.path, "quenza.started")
        self.wrapper = os.path.join(home.path, "quenza-wrapper.sh")
        with open(self.wrapper, "w") as out:
            out.write(WRAPPER)
        os.chmod(self.wrapper, 0o755)
        self.env = dict(os.environ)
        for variable in ("QUENZA_SIM_CONFIG", "LOG_MODE"):
            self.env.pop(variable, None)
        self.env.update(home.environment())
        self.env.update({"TZ": "UTC", "QUENZA_BLUETOOTH": "sim", "QUENZA_SIM_CONFIG": sim_config,
                         "QUENZA_LIBLSL": LIBLSL, "QUENZA_E2E_PROGRAM": program,
                         "QUENZA_E2E_OUTPUT": self.output_path, "QUENZA_E2E_PID": self.pid_path,
                         "QUENZA_E2E_STATUS": self.status_path, "QUENZA_E2E_STARTED": self.started_path})
        self.env.update(extra_env or {})
        self.driver = None
        self.screenshots = []

    # --- life cycle ---------------------------------------------------------

    def start(self, feature_flags=None):
        if not os.access(self.program, os.X_OK):
            raise AssertionError(f"{self.program} is not built: build the application first")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = self.wrapper
        options.add_argument("--automation")
        # The session's browser is the application, which names itself after the product.
        options.set_capability("browserName", WINDOW_TITLE)
        # A refused navigation would otherwise hold a command for 300 s.
        options.timeouts = {"pageLoad": 20000, "script": 20000, "implicit": 0}
        # The program may miss the session: WebKitWebDriver picks the port the
        # program must bind for it, and another test can take it first ("Failed
        # to start remote inspector server"); the driver then waits forever.
        # Such a start is ended and made once more.
        for attempt in range(1, SESSION_ATTEMPTS + 1):
            try:
                self.driver = self._new_session(options)
                break
            except (SessionNotStarted, WebDriverException) as error:
                self.stop()
                if attempt == SESSION_ATTEMPTS:
                    raise AssertionError(f"no WebDriver session after {attempt} starts: {error}") from error
                print(f"{self.name}: start {attempt} got no session ({error}); starting again")
                for left in (self.pid_path, self.status_path, self.started_path):
                    if os.path.exists(left):
                        os.remove(left)
        if feature_flags is not None:
            self.set_feature_flags(feature_flags)
        return self

    def _new_session(self, options):
        """A driver with the program started, within SESSION_SECONDS."""
        service = webdriver.WebKitGTKService(executable_path=shutil.which("WebKitWebDriver") or "WebKitWebDriver",
                                             port=free_port(), env=self.env,
                                             log_output=os.path.join(self.home.path, "webdriver.txt"))
        outcome = {}

        def create():
            try:
                outcome["driver"] = webdriver.WebKitGTK(options=options, service=service)
            except BaseException as error:  # handed to the waiting thread
                outcome["error"] = error
        creator = threading.Thread(target=create, daemon=True)
        timed_out = True
        try:
            creator.start()
            creator.join(SESSION_SECONDS)
            timed_out = creator.is_alive()
        finally:
            if "driver" not in outcome:
                service.stop()  # the request still waiting fails with the driver gone
        if timed_out:
            creator.join(10)
            raise SessionNotStarted(f"no session within {SESSION_SECONDS} s")
        if "error" in outcome:
            raise outcome["error"]
        return outcome["driver"]

    def set_feature_flags(self, flags):
        """Stores the flags where the page reads them and loads the page again."""
        self.driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", FEATURE_FLAGS_KEY,
                                   json.dumps(flags))
        self.driver.refresh()
        self.wait_ready()

    def wait_ready(self, seconds=20):
        """The page has loaded and drawn its frame."""
        wait_for(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!document.querySelector('main, section')"),
            seconds, "the page to load")

    @property
    def pid(self):
        with open(self.pid_path) as source:
            return int(source.read().strip())

    def launched_at(self):
        """The wall-clock time at which the program was started, in seconds."""
        with open(self.started_path) as source:
            return float(source.read().strip())

    def exit_status(self):
        try:
            with open(self.status_path) as source:
                return int(source.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    def output(self):
        try:
            with open(self.output_path, errors="replace") as source:
                return source.read()
        except FileNotFoundError:
            return ""

    def request_window_close(self):
        """The window manager's close request, as the title bar's close button sends it."""
        asked = x11_window.request_close(self.env.get("DISPLAY", ":0"), WINDOW_TITLE)
        assert asked >= 1, "no window titled Quenza to close"

    def wait_for_exit(self, seconds=60):
        return wait_for(lambda: self.exit_status() is not None, seconds, "the application to exit") and self.exit_status()

    def stop(self):
        """Ends whatever is still running of this run; safe to call twice."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the session may already be gone with its window
                pass
            self.driver = None
        try:
            pid = self.pid
        except (FileNotFoundError, ValueError):
            return
        deadline = time.monotonic() + 20
        while self.exit_status() is None and time.monotonic() < deadline:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                break
            time.sleep(0.2)
        # What would not end when asked (the application, WebKit's processes
        # below it) is killed: nothing of a run outlives its test.
        for left in process_tree(pid):
            try:
                os.kill(left, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # --- the window -----------------------------------------------------------

    def screenshot(self, step):
        os.makedirs(RESULTS, exist_ok=True)
        path = os.path.join(RESULTS, f"{self.name}-{step}.png")
        # The window as the X server shows it (WebDriver's own screenshot of
        # the view does not answer under Xvfb).
        x11_window.save_window_picture(self.env.get("DISPLAY", ":0"), WINDOW_TITLE, path)
        self.screenshots.append(path)
        return path

    def visible(self, text, exact=False):
        """Displayed elements holding `text` (exact: as their whole text)."""
        test = f"normalize-space(.)={xpath_text(text)}" if exact else f"contains(., {xpath_text(text)})"
        return [e for e in self.driver.find_elements(By.XPATH, f"//*[{test}]") if e.is_displayed()]

    def wait_text(self, text, seconds=20, exact=False):
        return wait_for(lambda: self.visible(text, exact), seconds, f"the text {text!r} on screen")[0]

    def wait_gone(self, text, seconds=20):
        return wait_for(lambda: not self.visible(text), seconds, f"the text {text!r} to leave the screen")

    def watch_texts(self, texts):
        """Notes, from now on, the order in which elements whose whole text is
        one of `texts` first appear; seen_texts() answers it. Short states are
        not missed between two polls."""
        self.driver.execute_script("""
            const wanted = new Set(arguments[0]);
            window.__e2eSeen = [];
            const look = () => {
                for (const e of document.querySelectorAll('span, div, p, button')) {
                    const text = e.textContent.trim();
                    if (wanted.has(text) && !window.__e2eSeen.includes(text)) window.__e2eSeen.push(text);
                }
            };
            look();
            new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
        """, list(texts))

    def seen_texts(self):
        return self.driver.execute_script("return window.__e2eSeen || []")

    def dialog(self, title, seconds=20):
        """The open dialog titled `title`."""
        def find():
            for element in self.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]'):
                if element.is_displayed() and element.find_elements(By.XPATH, f".//*[normalize-space(text())={xpath_text(title)}]"):
                    return element
            return None
        return wait_for(find, seconds, f"the dialog {title!r}")

    def wait_toasts_gone(self, seconds=10):
        """No toast on screen (each leaves 4 s after it came)."""
        wait_for(lambda: not [e for e in self.driver.find_elements(By.CSS_SELECTOR, '[role="alert"]') if e.is_displayed()],
                 seconds, "the toasts to leave")

    def body_text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def button(self, label, seconds=20):
        """The displayed, enabled button whose text is `label`."""
        def find():
            for element in self.driver.find_elements(By.XPATH, f"//button[normalize-space()={xpath_text(label)}]"):
                if element.is_displayed() and element.is_enabled() and element.get_attribute("aria-disabled") != "true":
                    return element
            return None
        return wait_for(find, seconds, f"an enabled button {label!r}")

    def click(self, label, seconds=20):
        return self.press(lambda: self.button(label, 0.5), seconds, f"the button {label!r}")

    def press(self, find, seconds=20, what="an element"):
        """Clicks what `find` answers, finding it again when the page drew it anew in between."""
        def attempt():
            element = find()
            element.click()
            return element
        return wait_for(attempt, seconds, f"a click on {what}")

    def press_css(self, selector, seconds=20):
        return self.press(lambda: self.driver.find_element(By.CSS_SELECTOR, selector), seconds, selector)

    def press_xpath(self, path, seconds=20):
        return self.press(lambda: self.driver.find_element(By.XPATH, path), seconds, path)

    def hover(self, element):
        ActionChains(self.driver).move_to_element(element).perform()

    def card(self, address, seconds=20):
        selector = f'[data-testid="device-card"][data-device-id="{address}"]'
        return wait_for(lambda: self.driver.find_element(By.CSS_SELECTOR, selector), seconds, f"the card of {address}")

    # --- processes ------------------------------------------------------------

    def process_tree(self):
        """The application's process and every process below it (WebKit's web and network processes)."""
        return process_tree(self.pid)


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as source:
                parent = int(source.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if os.path.exists(f"/proc/{pid}"):
            tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree
