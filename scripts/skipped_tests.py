#!/usr/bin/env python3
"""Lists the tests a run skipped, each with the reason it gave.

    skipped_tests.py LABEL FILE...

Each FILE is ctest's JUnit report (.xml) or the plain output of GoogleTest
programs or end-to-end cases (a case's skip is named by its "SKIP (NAME): "
line, else by the file's name). One line per skipped test:
"LABEL: NAME: REASON".
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest: "file:line: Skipped", the message, then the test's own result line.
GTEST_SKIP = re.compile(
    r"^\[ RUN      \] (\S+)\r?\n(?:.*\r?\n)*?.*: Skipped\r?\n((?:(?!\[).*\r?\n)*?)\[  SKIPPED \] \1 \(",
    re.MULTILINE)
# An end-to-end case: "SKIP: reason" or "SKIP (case): reason".
SCRIPT_SKIP = re.compile(r"^SKIP(?: \(([^)]*)\))?: (.*?)\r?$", re.MULTILINE)


def reasons_in(output):
    """The (name, reason) pairs that one output shows."""
    return [(name, " ".join(message.split()) or "no reason given")
            for name, message in GTEST_SKIP.findall(output)]


def skips_in_junit(path):
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        gtest = reasons_in(output)
        script = SCRIPT_SKIP.findall(output)
        if gtest:
            yield case.get("name"), gtest[0][1]
        elif script:
            yield case.get("name"), script[-1][1]
        else:
            yield case.get("name"), "no reason given"


def skips_in_text(path):
    """A case's skip is named as its line names it, else after the file."""
    with open(path, encoding="utf-8", errors="replace") as file:
        output = file.read()
    yield from reasons_in(output)
    stem = os.path.splitext(os.path.basename(path))[0]
    for name, reason in SCRIPT_SKIP.findall(output):
        yield name or stem, reason


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: skipped_tests.py LABEL FILE...")
    label = sys.argv[1]
    for path in sys.argv[2:]:
        try:
            skips = list(skips_in_junit(path) if path.endswith(".xml") else skips_in_text(path))
        except (OSError, ElementTree.ParseError) as error:
            print(f"{label}: {path}: not read ({error})")
            continue
        for name, reason in skips:
            print(f"{label}: {name}: {reason}")


if __name__ == "__main__":
    main()
