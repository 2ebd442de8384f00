#!/usr/bin/env python3
"""Self-test for tunersim: the tests beside each module of the package (tunersim/test_*.py), most
of them driving a real simulator process over its pty symlink and control port, or a real
`tunersim run`.

    python3 tools/tunersim/test_tunersim.py [--can-skip | --cannot-skip]

--can-skip runs only the cases that skip where the capabilities they drop
cannot be dropped, --cannot-skip all the others. Exits 0 when everything ran
and passed, 1 on a failure, 77 when a case skipped and none failed."""

import glob
import importlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

# The cases that skip where the capabilities they drop cannot be dropped.
CAN_SKIP = {"test_exclusive_keeps_others_out",
            "test_another_user_meets_a_real_machines_permissions"}
SKIPPED_EXIT_CODE = 77


def cases():
    """Every case of the package's test modules, one by one."""
    for path in sorted(glob.glob(os.path.join(HERE, "tunersim", "test_*.py"))):
        module = importlib.import_module("tunersim." + os.path.basename(path)[:-3])
        for case in unittest.defaultTestLoader.loadTestsFromModule(module):
            yield from case


def main():
    args = sys.argv[1:]
    suite = unittest.TestSuite()
    for test in cases():
        can_skip = test._testMethodName in CAN_SKIP
        if "--can-skip" in args and not can_skip or "--cannot-skip" in args and can_skip:
            continue
        suite.addTest(test)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    if not result.wasSuccessful():
        return 1
    return SKIPPED_EXIT_CODE if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
