"""Access to the SUMO bridge for the tests.

KORRIN_SUMO_TESTS in the environment decides what happens where SUMO's
binding is missing: "require" fails the tests, "skip" skips them even where
SUMO is there, anything else skips them only where it is missing.
"""

import os
import sys
import unittest


def bridge():
    """The korrin_sumo package, or SkipTest."""
    mode = os.environ.get("KORRIN_SUMO_TESTS", "")
    if mode == "skip":
        raise unittest.SkipTest("KORRIN_SUMO_TESTS=skip")
    if sys.version_info < (3, 8):
        if mode == "require":
            raise RuntimeError("the SUMO bridge needs Python 3.8 or later")
        raise unittest.SkipTest("the SUMO bridge needs Python 3.8 or later")
    try:
        import korrin_sumo
        from korrin_sumo.bridge import binding  # noqa: F401  (loads libsumo or traci)
    except ImportError as exc:
        if mode == "require":
            raise
        raise unittest.SkipTest("SUMO's Python binding is missing: %s" % exc)
    return korrin_sumo
