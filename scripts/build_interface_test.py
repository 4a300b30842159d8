#!/usr/bin/env python3
"""The web interface is built only when its sources changed since its last
build: scripts/build_interface.sh over a small folder, with an `npm` of the
test's own that notes each build.

    python3 scripts/build_interface_test.py"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "build_interface.sh"

# Stands in for npm: notes the build, fails when asked to, else writes dist/.
FAKE_NPM = """#!/bin/sh
folder="$2"
echo build >>"$folder/../builds.txt"
[ -f "$folder/fail" ] && exit 1
rm -rf "$folder/dist" && mkdir -p "$folder/dist" && echo page >"$folder/dist/index.html"
"""


class BuildInterface(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="quenza-build-interface-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.ui = self.work / "ui"
        (self.ui / "src").mkdir(parents=True)
        (self.ui / "node_modules").mkdir()
        (self.ui / "src" / "main.tsx").write_text("one\n")
        (self.ui / "package.json").write_text("{}\n")
        (self.ui / "node_modules" / ".package-lock.json").write_text("{}\n")
        tools = self.work / "bin"
        tools.mkdir()
        (tools / "npm").write_text(FAKE_NPM)
        (tools / "npm").chmod(0o755)
        self.env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")

    def builds(self):
        """How many builds the script ran; each run must end as expected."""
        run = subprocess.run(["bash", str(SCRIPT), str(self.ui)], env=self.env, capture_output=True, text=True,
                             timeout=60)
        self.last = run
        builds = self.work / "builds.txt"
        count = len(builds.read_text().splitlines()) if builds.exists() else 0
        builds.unlink(missing_ok=True)
        return count

    def test_a_build_runs_only_when_the_sources_changed(self):
        main = self.ui / "src" / "main.tsx"
        cases = [
            ("never built", lambda: None, 1),
            ("nothing changed", lambda: None, 0),
            ("a source rewritten with the same contents, a newer time", lambda: main.write_text("one\n"), 0),
            ("a source changed", lambda: main.write_text("two\n"), 1),
            ("a source added", lambda: (self.ui / "src" / "new.ts").write_text("x\n"), 1),
            ("a source renamed", lambda: (self.ui / "src" / "new.ts").rename(self.ui / "src" / "other.ts"), 1),
            ("other packages installed", lambda: (self.ui / "node_modules" / ".package-lock.json").write_text("[]\n"), 1),
            ("the output removed", lambda: (self.ui / "dist" / "index.html").unlink(), 1),
            ("test results written", lambda: (self.ui / "test-results").mkdir(), 0),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                change()
                self.assertEqual(self.builds(), expected, self.last.stdout + self.last.stderr)
                self.assertEqual(self.last.returncode, 0, self.last.stderr)

    def test_a_failed_build_fails_the_run_and_is_run_again_next_time(self):
        self.assertEqual(self.builds(), 1)
        (self.ui / "src" / "main.tsx").write_text("two\n")
        (self.ui / "fail").write_text("")
        self.assertEqual(self.builds(), 1)
        self.assertNotEqual(self.last.returncode, 0)
        (self.ui / "fail").unlink()
        self.assertEqual(self.builds(), 1)
        self.assertEqual(self.last.returncode, 0, self.last.stderr)
        self.assertEqual(self.builds(), 0)


if __name__ == "__main__":
    unittest.main()
