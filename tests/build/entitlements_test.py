#!/usr/bin/env python3
"""scripts/check-entitlements: a usage key of Info.plist whose runtime entitlement the signature
would lack fails, as does one the check cannot map; the launcher's own Info.plist and
entitlements pass."""

import os
import plistlib
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CHECK = os.path.join(ROOT, "scripts", "check-entitlements")
MICROPHONE = "com.apple.security.device.audio-input"
CAMERA = "com.apple.security.device.camera"


class CheckEntitlements(unittest.TestCase):
    def run_check(self, info, entitlements):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for name, content in (("Info.plist", info), ("entitlements.plist", entitlements)):
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    if isinstance(content, bytes):
                        f.write(content)
                    else:
                        plistlib.dump(content, f)
                paths.append(path)
            done = subprocess.run([sys.executable, CHECK, *paths], capture_output=True, text=True)
            return done.returncode, done.stderr

    def test_each_usage_key_needs_its_entitlement(self):
        both = {"NSMicrophoneUsageDescription": "m", "NSCameraUsageDescription": "c",
                "CFBundleName": "Lumbrin"}
        cases = [
            ("both granted", both, {MICROPHONE: True, CAMERA: True}, 0, []),
            ("no entitlements", both, {}, 1, [MICROPHONE, CAMERA]),
            ("camera missing", both, {MICROPHONE: True}, 1, [CAMERA]),
            ("camera denied", both, {MICROPHONE: True, CAMERA: False}, 1, [CAMERA]),
            ("camera as text", both, {MICROPHONE: True, CAMERA: "true"}, 1, [CAMERA]),
            ("no usage key", {"CFBundleName": "Lumbrin"}, {}, 0, []),
            ("a key the check cannot map", {"NSSiriUsageDescription": "s"}, {MICROPHONE: True},
             1, ["NSSiriUsageDescription: this check knows no runtime entitlement"]),
        ]
        for name, info, entitlements, status, named in cases:
            with self.subTest(name):
                got, errors = self.run_check(info, entitlements)
                self.assertEqual(got, status, errors)
                for text in named:
                    self.assertIn(text, errors)
                if status == 0:
                    self.assertEqual(errors, "")

    def test_a_file_that_is_no_property_list_is_an_error_not_a_pass(self):
        status, _ = self.run_check({"NSCameraUsageDescription": "c"}, b"not a plist")
        self.assertEqual(status, 2)

    def test_the_launchers_entitlements_cover_its_info_plist(self):
        # Info.plist.in's placeholders are not part of any usage key; the file reads as a plist.
        with open(os.path.join(ROOT, "src", "shell", "Info.plist.in"), "rb") as f:
            info = plistlib.load(f)
        self.assertIn("NSMicrophoneUsageDescription", info)
        self.assertIn("NSCameraUsageDescription", info)
        with open(os.path.join(ROOT, "src", "shell", "entitlements.plist"), "rb") as f:
            entitlements = plistlib.load(f)
        status, errors = self.run_check(info, entitlements)
        self.assertEqual(status, 0, errors)


if __name__ == "__main__":
    unittest.main()
