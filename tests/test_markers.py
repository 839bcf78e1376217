"""korrin's console lines that the bridge counts: the spelling in the
module (src/module/host.hpp) and in the bridge's step table
(korrin_sumo.run.control) must be the same text, or the step table counts
nothing and says so nowhere.  That korrin prints what host.hpp holds, the
step's own tests check (tests.test_step)."""

import os
import re
import unittest

from tests.support import sumo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def module_texts():
    """The interned texts of the module, by name, as host.hpp writes them."""
    with open(os.path.join(ROOT, "src", "module", "host.hpp"), encoding="utf-8") as f:
        source = f.read()
    return dict(re.findall(r'X\((\w+), "((?:[^"\\]|\\.)*)"\)', source))


class MarkersTest(unittest.TestCase):

    def test_the_bridge_counts_the_lines_the_module_prints(self):
        sumo.bridge()   # the step table's module loads SUMO's binding
        from korrin_sumo.run import control
        texts = module_texts()
        for name, counted in (("left_mark", control.LEFT_MARK),
                              ("right_mark", control.RIGHT_MARK),
                              ("speed_add", control.SPEED_MARK)):
            with self.subTest(name=name):
                self.assertEqual(texts.get(name), counted)


if __name__ == "__main__":
    unittest.main()
