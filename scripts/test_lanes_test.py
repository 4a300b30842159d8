#!/usr/bin/env python3
"""The test command's two lanes: how scripts/test.sh schedules them and ends
them. It runs on a copy of the script in a checkout of stand-ins: the build
tools, the checks, the X wrapper, the test machine and the soak record how
they ran and pass or fail as told; nothing is built.

    python3 scripts/test_lanes_test.py
"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE / "test.sh"
RUN_TIMEOUT_S = 120

# Stands in for cmake and ctest: records its niceness, session and process
# group in the lane's folder of records.
RECORDER = r"""#!/usr/bin/env python3
import json, os, sys
if sys.argv[1:2] in (["--build"], []) or os.path.basename(sys.argv[0]) == "ctest":
    tree = sys.argv[2] if sys.argv[1:2] == ["--build"] else os.getcwd()
    name = f"{os.path.basename(sys.argv[0])}-{os.path.basename(tree)}.json"
    with open(os.path.join(os.environ["FAKE_RECORDS"], name), "w") as out:
        json.dump({"nice": os.nice(0), "sid": os.getsid(0), "pgid": os.getpgid(0)}, out)
"""
# Stands in for scripts/with_xvfb.py: runs the soak, or is one end-to-end part.
XVFB = r"""import os, subprocess, sys, time
command = sys.argv[3:]
if "pytest" in command:
    time.sleep(1)
    sys.exit(1 if os.environ.get("FAKE_FAILING_PART") == os.environ["QUENZA_E2E_SHARD"] else 0)
sys.exit(subprocess.call(command))
"""
SOAK = r"""import os, sys, time
with open(os.path.join(os.environ["FAKE_RECORDS"], "soak.pid"), "w") as out:
    out.write(str(os.getpid()))
print("fake soak recording", flush=True)
time.sleep(float(os.environ.get("FAKE_SOAK_SECONDS", "2")))
print("fake soak done", flush=True)
sys.exit(1 if os.environ.get("FAKE_SOAK_FAILS") else 0)
"""


class Lanes(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="quenza-test-lanes-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.root = self.folder / "checkout"
        scripts = self.root / "scripts"
        scripts.mkdir(parents=True)
        shutil.copy(SCRIPT, scripts / "test.sh")
        for name in ("check_layers_test.py", "check_layers.py", "with_xvfb_test.py", "real_bluetooth_test.py",
                     "build_interface_test.py", "test_lanes_test.py"):
            (scripts / name).write_text("")
        (scripts / "setup.sh").write_text("true\n")
        (scripts / "real_bluetooth.sh").write_text("true\n")
        (scripts / "with_xvfb.py").write_text(XVFB)
        e2e = self.root / "src" / "app" / "e2e"
        e2e.mkdir(parents=True)
        (e2e / "soak.py").write_text(SOAK)
        for tree in ("build", "build-asan", "build-tsan"):
            (self.root / tree).mkdir()
        tools = self.folder / "bin"
        tools.mkdir()
        for name in ("cmake", "ctest"):
            (tools / name).write_text(RECORDER)
            (tools / name).chmod(0o755)
        self.records = self.folder / "records"
        self.records.mkdir()
        self.env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", FAKE_RECORDS=str(self.records))

    def run_command(self, **env):
        started = time.monotonic()
        run = subprocess.run(["bash", str(self.root / "scripts" / "test.sh")], env=dict(self.env, **env),
                             capture_output=True, text=True, timeout=RUN_TIMEOUT_S, start_new_session=True)
        return run, time.monotonic() - started

    def record(self, name):
        return json.loads((self.records / f"{name}.json").read_text())

    def test_both_lanes_share_the_session_and_compiling_yields(self):
        run, _ = self.run_command()
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        own = os.nice(0)
        main_tests, asan_tests = self.record("ctest-build"), self.record("ctest-build-asan")
        # One session: where the kernel groups each session, niceness would
        # weigh only inside a lane.
        self.assertEqual(main_tests["sid"], asan_tests["sid"])
        self.assertNotEqual(main_tests["pgid"], asan_tests["pgid"])
        self.assertEqual([main_tests["nice"], asan_tests["nice"]], [own, own])
        self.assertEqual(self.record("cmake-build")["nice"], min(own + 10, 19))
        self.assertEqual(self.record("cmake-build-asan")["nice"], 19)
        self.assertEqual(self.record("cmake-build-tsan")["nice"], 19)

    def test_a_failing_soak_fails_the_run_with_its_output(self):
        run, _ = self.run_command(FAKE_SOAK_FAILS="1")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("fake soak done", run.stdout)
        self.assertIn("==== FAILED: soak", run.stdout)
        self.assertIn("==== FAILED: the main lane", run.stdout)

    def test_a_failing_end_to_end_part_ends_the_soak_beside_it(self):
        run, took = self.run_command(FAKE_FAILING_PART="2/3", FAKE_SOAK_SECONDS="100")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("==== FAILED: the main lane", run.stdout)
        self.assertLess(took, 60)
        soak = int((self.records / "soak.pid").read_text())
        with self.assertRaises(ProcessLookupError):
            os.kill(soak, 0)


if __name__ == "__main__":
    unittest.main()
