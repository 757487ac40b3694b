#!/usr/bin/env python3
"""scripts/check-libcxx on a stand-in of scripts/check-darwin's work folder: a source that uses
what libc++ 19 has and Xcode 15's libc++ 16 lacks fails the libc++ 16 leg alone, and one that
keeps to libc++ 16 passes both. The first run on a machine fetches libc++ 16's packages into
build/libc++-16 (as scripts/test's run of the check does)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-libcxx")
FIXTURES = os.path.normpath(os.path.join(HERE, "libcxx"))


def check(*names):
    """check-libcxx's status and its words, on a work folder that compiles the named fixtures."""
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "build"))
        sources = [os.path.join(FIXTURES, name) for name in names]
        with open(os.path.join(work, "compiled-sources"), "w", encoding="utf-8") as f:
            f.write("".join(source + "\n" for source in sources))
        commands = [{"directory": work, "file": source,
                     "command": f"c++ -DLUMBRIN_CHECK=1 -Wall -Wextra -Werror -c {source}"}
                    for source in sources]
        with open(os.path.join(work, "build", "compile_commands.json"), "w",
                  encoding="utf-8") as f:
            json.dump(commands, f)
        done = subprocess.run([sys.executable, CHECK, work], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckLibcxx(unittest.TestCase):
    def test_what_only_a_newer_libcxx_has_fails_the_libcxx_16_leg(self):
        status, words = check("portable.cpp", "newer_than_16.cpp")
        self.assertEqual(status, 1, words)
        self.assertIn("FAILED against libc++ 16: tests/build/libcxx/newer_than_16.cpp", words)
        self.assertIn("no member named 'contains'", words)
        self.assertNotIn("FAILED against libc++ 19", words)
        self.assertNotIn("portable.cpp", words)

    def test_what_libcxx_16_has_passes_both_legs(self):
        status, words = check("portable.cpp")
        self.assertEqual(status, 0, words)
        self.assertIn("1 source of the macOS build compiles against libc++ 19 and 16", words)


if __name__ == "__main__":
    unittest.main()
