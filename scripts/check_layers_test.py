#!/usr/bin/env python3
"""The layer check on small trees: each case adds one file to an empty tree."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "check_layers.py"

CASES = [
    # (file, the include it holds, refused)
    ("device/engine/listener.cpp", "device/protocols/packet.hpp", False),
    ("device/protocols/packet.cpp", "device/base/bytes.hpp", False),
    ("device/protocols/packet.cpp", "device/engine/connection_registry.hpp", True),
    ("device/protocols/packet.cpp", "device/bluetooth/device.hpp", True),
    ("device/bluetooth/bluetooth_client.hpp", "device/protocols/packet.hpp", True),
    ("device/base/bytes.hpp", "device/logging/log.hpp", True),
    ("device/logging/log.cpp", "device/device_api/device_api.hpp", True),
    ("device/newlayer/thing.cpp", "device/base/bytes.hpp", True),
    ("device/protocols/packet_test.cpp", "device/engine/listener.hpp", False),
    ("device/protocols/testing/frame_builder.hpp", "device/engine/listener.hpp", False),
    ("src/app/events.cpp", "device/base/shell_callbacks.hpp", False),
    ("src/app/device_library.cpp", "device/device_api/device_api_entry_points.hpp", False),
    ("src/app/device_library.cpp", "device/engine/listener.hpp", True),
    ("src/app/events_test.cpp", "device/engine/listener.hpp", False),
]


class LayerCheck(unittest.TestCase):
    def test_a_source_its_layer_does_not_list_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            for name in ("listed.cpp", "forgotten.cpp"):
                pathlib.Path(root, "device/engine").mkdir(parents=True, exist_ok=True)
                pathlib.Path(root, "device/engine", name).write_text("int x;\n")
            pathlib.Path(root, "device/engine/CMakeLists.txt").write_text("quenza_device_layer(e listed.cpp)\n")
            pathlib.Path(root, "src").mkdir()
            run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("device/engine/forgotten.cpp: not listed", run.stderr)
            self.assertNotIn("listed.cpp: not listed", run.stderr.replace("forgotten.cpp", ""))

    def test_a_public_header_holds_commented_entry_points_only(self):
        headers = [
            ("// What it returns.\nQUENZA_EXPORT void* device_api_new();\n", None),
            ("// Two lines,\n// one comment.\nQUENZA_EXPORT bool device_api_connect(void* handle,\n"
             "                                    const char* id);\n", None),
            ("QUENZA_EXPORT void* device_api_new();\n", "an entry point without its comment"),
            ("// A class.\nnamespace quenza {\nclass Api {};\n}\n", "holds more than entry points"),
        ]
        for text, fault in headers:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                header = pathlib.Path(root, "device/device_api/device_api_entry_points.hpp")
                header.parent.mkdir(parents=True)
                header.write_text('#pragma once\n\n#include "device/base/exports.hpp"\n\n' + text)
                pathlib.Path(root, "src").mkdir()
                run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0 if fault is None else 1, run.stderr)
                if fault is not None:
                    self.assertIn(fault, run.stderr)

    def test_cases(self):
        for path, include, refused in CASES:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                file = pathlib.Path(root, path)
                file.parent.mkdir(parents=True)
                file.write_text(f'#include <vector>\n#include "{include}"\n')
                parts = pathlib.PurePath(path).parts
                if parts[0] == "device" and path.endswith(".cpp"):
                    # The layer lists its source, as the build needs it to.
                    pathlib.Path(root, "device", parts[1], "CMakeLists.txt").write_text(
                        "quenza_device_layer(x\n  " + "/".join(parts[2:]) + ")\n")
                (pathlib.Path(root) / "src").mkdir(exist_ok=True)
                run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1 if refused else 0, run.stderr)
                if refused:
                    self.assertIn(path, run.stderr)


if __name__ == "__main__":
    unittest.main()
