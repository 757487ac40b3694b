"""What the tests of the source checks share: running a check on fixtures and reading what it
reported, and what a fixture's `flagged: NAME` comments say it must report."""

import os
import re
import subprocess
import sys


def run_check(check, report, *arguments):
    """The check's exit status and its reports as (file name, line, name), read with `report`
    (a pattern with the groups file, line and name)."""
    result = subprocess.run([sys.executable, check, *arguments], capture_output=True, text=True)
    reported = {(os.path.basename(m["file"]), int(m["line"]), m["name"])
                for m in report.finditer(result.stderr)}
    return result.returncode, reported


def annotated(folder, name, pattern=r"flagged: (\S+)"):
    """What the fixture's `flagged: NAME` comments say must be reported, line by line."""
    expected = set()
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            if match := re.search(pattern, line):
                expected.add((name, number, match[1].strip()))
    return expected
