#!/usr/bin/env python3
"""scripts/check-portability against the fixtures in portability/: every Linux-only call of
offender.cpp is reported on its line, nothing of lookalikes.cpp is, and platform siblings and
tests are left out of a folder scan but checked when named, and a named test is held to what a
Mac does with the Linux desktop (desktop_test.cpp)."""

import os
import re
import shutil
import tempfile
import unittest

import fixture_reports
from fixture_reports import run_check

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-portability")
FIXTURES = os.path.join(HERE, "portability")
REPORT = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): (?P<name>.+?) "
                    r"(does not exist on macOS|in a test built on Apple)", re.M)


def run(*paths):
    return run_check(CHECK, REPORT, *paths)


def annotated(name):
    return fixture_reports.annotated(FIXTURES, name, r"// flagged: (.+)$")


class CheckPortability(unittest.TestCase):
    def test_every_call_macos_lacks_is_reported_on_its_line(self):
        status, reported = run(os.path.join(FIXTURES, "offender.cpp"))
        self.assertEqual(status, 1)
        self.assertEqual(reported, annotated("offender.cpp"))
        self.assertGreaterEqual(len(reported), 20)

    def test_names_comments_and_texts_that_only_look_alike_pass(self):
        status, reported = run(os.path.join(FIXTURES, "lookalikes.cpp"))
        self.assertEqual((status, reported), (0, set()))

    def test_a_folder_scan_leaves_out_platform_siblings_and_tests(self):
        status, reported = run(FIXTURES)
        self.assertEqual(status, 1)
        self.assertEqual(reported, annotated("offender.cpp"))

    def test_files_named_are_checked_whatever_their_names(self):
        for name in ("sibling_linux.cpp", "helper_test.cpp"):
            with self.subTest(name=name):
                status, reported = run(os.path.join(FIXTURES, name))
                self.assertEqual(status, 1)
                self.assertEqual(len(reported), 1)

    def test_a_test_named_is_held_to_what_a_mac_does_with_the_desktop(self):
        status, reported = run(os.path.join(FIXTURES, "desktop_test.cpp"))
        self.assertEqual(status, 1)
        self.assertEqual(reported, annotated("desktop_test.cpp"))

    def test_the_desktop_is_no_fault_of_a_source_that_is_not_a_test(self):
        with tempfile.TemporaryDirectory() as temp:
            shutil.copy(os.path.join(FIXTURES, "desktop_test.cpp"), os.path.join(temp, "opener.cpp"))
            self.assertEqual(run(os.path.join(temp, "opener.cpp")), (0, set()))

    def test_a_missing_path_is_an_error_not_a_pass(self):
        status, _ = run(os.path.join(FIXTURES, "no-such-file.cpp"))
        self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
