#!/usr/bin/env python3
"""scripts/check-curl-versions against the fixtures in curl/: every name newer than macOS 11's
curl is reported on its line unless it is a constant chosen at run time, a function is reported
even then, a name the check cannot date fails it, and the sources of the launcher as they stand
pass."""

import glob
import os
import re
import unittest

import fixture_reports
from fixture_reports import run_check

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CHECK = os.path.join(ROOT, "scripts", "check-curl-versions")
FIXTURES = os.path.join(HERE, "curl")
REPORT = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): (?P<name>\S+) (came with|is in neither)", re.M)


def run(*arguments):
    return run_check(CHECK, REPORT, *arguments)


def annotated(name):
    return fixture_reports.annotated(FIXTURES, name)


class CheckCurlVersions(unittest.TestCase):
    def test_every_name_newer_than_the_targets_curl_is_reported_on_its_line(self):
        for name in ("newer.cpp", "run_time.cpp", "unknown.cpp"):
            with self.subTest(name=name):
                status, reported = run(os.path.join(FIXTURES, name))
                self.assertEqual(status, 1)
                self.assertEqual(reported, annotated(name))

    def test_a_newer_target_has_a_newer_curl(self):
        # macOS 14 ships curl 8.1.2: everything the fixture uses is there.
        status, reported = run("--target", "14.0", os.path.join(FIXTURES, "newer.cpp"))
        self.assertEqual((status, reported), (0, set()))

    def test_an_unknown_target_is_an_error_not_a_pass(self):
        status, _ = run("--target", "10.9", os.path.join(FIXTURES, "newer.cpp"))
        self.assertEqual(status, 2)

    def test_the_http_client_uses_only_what_the_oldest_supported_mac_has(self):
        sources = sorted(glob.glob(os.path.join(ROOT, "src", "http", "*.[ch]pp")))
        self.assertEqual(run(*sources), (0, set()))


if __name__ == "__main__":
    unittest.main()
