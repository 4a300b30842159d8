#!/usr/bin/env python3
"""The test machine's shares: what scripts/real_bluetooth.sh lets the guest
see and write of the host, and the run's folder it leaves behind. QEMU,
btvirt and virtme-mkinitramfs are stand-ins that record how they were called;
no machine boots.

    python3 scripts/real_bluetooth_test.py
"""
import glob
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SCRIPT = HERE / "real_bluetooth.sh"

# Stands in for qemu-system-x86_64: records its arguments and what the
# folder the guest may write holds, and writes the guest's status there.
FAKE_QEMU = r"""#!/usr/bin/env python3
import json, os, sys
args = sys.argv[1:]
shares = []
for flag, value in zip(args, args[1:]):
    if flag == "-fsdev":
        fields = value.split(",")
        options = dict(field.split("=", 1) for field in fields[1:] if "=" in field)
        shares.append(options)
for share in shares:
    if share.get("readonly") != "on":
        share["held"] = sorted(os.listdir(share["path"]))
        with open(os.path.join(share["path"], "status"), "w") as status:
            status.write(os.environ["FAKE_STATUS"])
with open(os.environ["FAKE_QEMU_RECORD"], "w") as record:
    json.dump({"args": args, "shares": shares}, record)
"""


def kernel_versions():
    return [pathlib.Path(path).name for path in glob.glob("/lib/modules/*")
            if os.path.exists(f"/boot/vmlinuz-{pathlib.Path(path).name}")
            and os.path.exists(f"{path}/kernel/drivers/bluetooth/hci_vhci.ko")]


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


@unittest.skipUnless(kernel_versions() and os.access("/usr/libexec/bluetooth/bluetoothd", os.X_OK),
                     "no kernel with Bluetooth modules or no bluetoothd (scripts/setup.sh installs them)")
class Shares(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="real-bluetooth-test-")
        work = pathlib.Path(self.work.name)
        self.tmp = work / "tmp"
        self.build = work / "build"
        tools = work / "tools"
        for folder in (self.tmp, self.build / "device", self.build / "real-bluetooth", tools):
            folder.mkdir(parents=True)
        # Another run's folder, which this run must leave alone.
        self.other_run = self.tmp / "quenza-real-bluetooth.other"
        self.other_run.mkdir()
        (self.other_run / "status").write_text("0\n")
        for program in ("bluetooth_peers", "real_bluetooth_tests"):
            self._executable(self.build / "device" / program, "#!/bin/sh\nexit 0\n")
        for version in kernel_versions():
            (self.build / "real-bluetooth" / f"initrd-{version}.img").write_text("initrd")
        self._executable(tools / "qemu-system-x86_64", FAKE_QEMU)
        for program in ("btvirt", "virtme-mkinitramfs"):
            self._executable(tools / program, "#!/bin/sh\nexit 0\n")
        self.record = work / "qemu.json"
        self.env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", TMPDIR=str(self.tmp),
                        QUENZA_BUILD_DIR=str(self.build), FAKE_QEMU_RECORD=str(self.record), FAKE_STATUS="0")
        self.env.pop("QUENZA_VM_KEEP", None)
        self.env.pop("QUENZA_SIM_CONFIG", None)

    def tearDown(self):
        self.work.cleanup()

    @staticmethod
    def _executable(path, text):
        path.write_text(text)
        path.chmod(0o755)

    def _run(self, **env):
        finished = subprocess.run(["bash", str(SCRIPT), "true"], cwd=ROOT, env=dict(self.env, **env),
                                  capture_output=True, text=True, timeout=120)
        record = json.loads(self.record.read_text()) if self.record.exists() else {"args": [], "shares": []}
        return finished, record

    def _runs_left(self):
        return sorted(set(glob.glob(f"{self.tmp}/quenza-real-bluetooth.*")) - {str(self.other_run)})

    def test_the_guest_writes_only_a_mapped_folder_of_its_own_and_reads_only_what_it_runs(self):
        finished, record = self._run(QUENZA_VM_KEEP="1")
        shares = record["shares"]
        self.assertTrue(shares, finished.stderr)
        (run,) = self._runs_left()
        readable = ["/usr", str(ROOT), str(self.build), run]
        for share in shares:
            self.assertTrue(any(inside(share["path"], folder) for folder in readable), share)
        writable = [share for share in shares if share.get("readonly") != "on"]
        self.assertEqual(len(writable), 1, shares)
        self.assertIn(writable[0]["security_model"], ("mapped-xattr", "mapped-file"))
        self.assertTrue(inside(writable[0]["path"], run), writable[0])
        # The run's file was there for the guest to read when it started.
        self.assertIn("run", writable[0]["held"])
        self.assertEqual(finished.returncode, 0, finished.stderr)

    def test_the_run_folder_goes_and_other_runs_stay(self):
        finished, _ = self._run(FAKE_STATUS="3")
        self.assertEqual(finished.returncode, 3, finished.stderr)
        self.assertEqual(self._runs_left(), [])
        self.assertEqual((self.other_run / "status").read_text(), "0\n")

    def test_with_keep_the_results_stay_where_the_script_says(self):
        finished, _ = self._run(QUENZA_VM_KEEP="1")
        (run,) = self._runs_left()
        results = pathlib.Path(run) / "results"
        self.assertIn(f"kept in {results}", finished.stderr)
        self.assertEqual((results / "status").read_text(), "0")

    def test_the_configuration_given_is_copied_in(self):
        config = pathlib.Path(self.work.name) / "headsets.json"
        config.write_text(json.dumps({"devices": []}))
        finished, record = self._run(QUENZA_SIM_CONFIG=str(config), QUENZA_VM_KEEP="1")
        self.assertEqual(finished.returncode, 0, finished.stderr)
        (run,) = self._runs_left()
        results = pathlib.Path(run) / "results"
        copies = [path for path in results.iterdir() if path.read_text() == config.read_text()]
        self.assertEqual(len(copies), 1, list(results.iterdir()))
        self.assertIn(f"QUENZA_SIM_CONFIG=/results/{copies[0].name}", (results / "run").read_text())


if __name__ == "__main__":
    sys.exit(unittest.main())
