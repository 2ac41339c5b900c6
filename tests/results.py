#!/usr/bin/env python3
"""Reads the JUnit files of ctest runs (outputJUnitFile of the test presets) and prints, a row
each: "counts PASSED FAILED SKIPPED", then "skipped<TAB>NAME<TAB>REASON" for each skipped test
and "failed<TAB>NAME (WHAT)" for each failed one.

A skip's reason is what the test said: GoogleTest's skip message (the lines after its
"...: Skipped"), or else the test's last line of output (without a script's "SKIPPED: "). ctest
writes a test that it did not run for another cause (a fixture that failed, a missing
executable) as skipped too; it counts those as failed, and so does this.
    python3 tests/results.py FILE.xml..."""
import re
import sys
import xml.etree.ElementTree as ElementTree

# ctest's messages for a test that skipped itself; any other means the test could not run.
SKIPPED_ITSELF = re.compile(r"^(SKIP_REGULAR_EXPRESSION_MATCHED|SKIP_RETURN_CODE=\d+|Disabled)$")


def name_of(case):
    # The name alone, without GoogleTest's "  # GetParam() = ..." of a parameterized test.
    return re.sub(r"  # GetParam\(\) = .*", "", case.get("name", ""))


def reason_of(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for after in lines[i + 1:]:
                if after.startswith("[  SKIPPED ]"):
                    break
                if after.strip():
                    said.append(after.strip())
            if said:
                return " ".join(said)
    googletest_rows = ("[  SKIPPED ]", "[  PASSED  ]", "[=====", "[-----")
    shown = [line.strip() for line in lines
             if line.strip() and not line.startswith(googletest_rows)]
    # A script's "SKIPPED: REASON", as tests/windows/full_disk.sh says it.
    return shown[-1].removeprefix("SKIPPED: ") if shown else "no reason given"


def main(paths):
    passed = failed = skipped = 0
    rows = []
    for path in paths:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            output = case.findtext("system-out") or ""
            skip = case.find("skipped")
            failure = case.find("failure")
            if failure is not None:
                failed += 1
                what = failure.get("message") or "Failed"
                rows.append(f"failed\t{name_of(case)} ({what})")
            elif skip is not None and not SKIPPED_ITSELF.match(skip.get("message", "")):
                failed += 1
                rows.append(f"failed\t{name_of(case)} (Not Run: {skip.get('message', '')})")
            elif skip is not None:
                skipped += 1
                rows.append(f"skipped\t{name_of(case)}\t{reason_of(output)}")
            elif case.get("status") == "disabled":
                # Written without a skipped element: never run, so never passed.
                skipped += 1
                rows.append(f"skipped\t{name_of(case)}\tdisabled")
            else:
                passed += 1
    print(f"counts {passed} {failed} {skipped}")
    print("\n".join(rows))


if __name__ == "__main__":
    main(sys.argv[1:])
