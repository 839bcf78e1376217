"""The lists of skipped lead cars on the console.

The lane-change passes print the growing list of skipped lead cars after
every lead car that ends its unit.  Whatever the module does to print them
faster, the console must not tell: with the interpreter's own print, with a
replaced print (which must still be handed the list itself) and with
numbers of any type, the calls of sys.stdout's ``write`` and the text they
carry are those of the plain-Python version.
"""

import contextlib
import unittest

import korrin
from tests.support.child import assert_child_done
from tests.support.fakesim import FakeVissim
from tests.support.frame import make_frame, make_pandas
from tests.support.reference import load_reference

reference = load_reference("korrin_reference_printed")


class Tagged(int):
    """A vehicle number whose text changes every time it is asked for."""

    shown = 0

    def __repr__(self):
        Tagged.shown += 1
        return "Tagged(%d)#%d" % (int(self), Tagged.shown)


class Shown(float):
    """A vehicle number printed in a text of its own."""

    def __repr__(self):
        return "Shown(%r)" % float(self)


class Label(str):
    """A vehicle number printed in a text of its own."""

    def __repr__(self):
        return "Label(%s)" % str.__repr__(self)


def road(numbers, completing=2):
    """Rows, table rows and simulator vehicles of a two-lane road.

    Lane 1 holds one connected vehicle per number, front to back, each
    behind a common vehicle of its own; lane 2 a common vehicle beside
    each and one behind them all.  Every `completing`-th of the connected
    vehicles has a leading target and a following distance longer than its
    left gap: it ends its unit and prints.  The others have no leading
    target and are skipped.  A connected vehicle on lane 2 ahead of them
    all has right-hand neighbours and ends its right-hand unit, printing
    the whole list.
    """
    cars = []   # (no, lane, pos, type, follow, lead)
    for k, no in enumerate(numbers):
        base = 1000.0 - 20.0 * k
        ahead = 10000 + k
        cars.append((ahead, 1, base + 10.0, "100", 1.0, None))
        ends = k % completing == completing - 1
        cars.append((no, 1, base, "630", 1000.0 if ends else 1.0,
                     ahead if ends else None))
        cars.append((20000 + k, 2, base + 5.0, "100", 1.0, None))
    cars.append((20999, 2, 0.0, "100", 1.0, None))
    cars.append((40000, 1, 1500.0, "100", 1.0, None))
    cars.append((20998, 2, 1300.0, "100", 1.0, None))
    cars.append((30000, 2, 1200.0, "630", 1000.0, 20998))
    rows, table, sim = [], [], {}
    for label, (no, lane, pos, vtype, follow, lead) in enumerate(cars):
        rows.append(["1-%d" % lane, no, vtype, lane, 50.0, follow, lead,
                     "VEHICLE" if lead is not None else "None", pos])
        table.append({"No": no, "VehType": vtype, "Lane": str(lane),
                      "Link": 1, "Pos": pos, "label": 3 * label + 1})
        sim[no] = {"SafeDist": 2.0, "Speed": 30.0}
    return rows, table, sim


class Writes(object):
    """sys.stdout stand-in that keeps the argument of every write call."""

    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(text)
        return len(text)

    def flush(self):
        pass


def run(step, numbers, pandas):
    rows, table, vehicles = road(numbers)
    make = make_pandas if pandas else make_frame
    sim = FakeVissim(vehicles=vehicles)
    out = Writes()
    Tagged.shown = 0
    with contextlib.redirect_stdout(out):
        result = step(sim, rows, make(table), None)
    return result[1:], sim.log, out.calls


CASES = [
    ("ints", [7, 5, -2 ** 63, -2, 0, 123456789, 2 ** 63 - 1, 2 ** 62]),
    ("floats", [2.5, 1e22, 1e-7, 0.1, 7.0, -0.0, float("inf"), 1e16,
                0.1 + 0.2, 5e-324, 1.7976931348623157e308, 9999999999999998.0,
                1e-4, 1e-5, -float("inf"), 123456789012345678.0]),
    ("strs", ["a", "it's", 'say "hi"', "\u00e9", "\u20ac", "tab\t", "\\",
              "\U0001f697", "\ud800", "\x00", "\u200b", "", "'\""]),
    ("a str after non-ASCII ones", ["\u00e9", "b", "\u4e2d", "c", "d"]),
    ("mixed", [1, "b", 2.5, 4, "c", 3.25, 10 ** 15]),
    ("an int beyond 64 bits", [1, 2, 2 ** 70, 3, 4, 5]),
    ("an int subclass with its own repr", [1, 2, Tagged(3), 4, 5, 6, 7]),
    ("a bool", [3, 5, True, 6, 8]),
    ("a float subclass", [1.5, 2.5, Shown(3.5), 4.5, 5.5, 6.5]),
    ("a str subclass", ["a", "b", Label("c"), "d", "e"]),
]


class BuiltinPrintTest(unittest.TestCase):

    def test_same_writes_as_the_python_version(self):
        for pandas in (False, True):
            if pandas and make_pandas([]) is None:
                continue
            for name, numbers in CASES:
                with self.subTest(numbers=name, pandas=pandas):
                    got = run(korrin.korrin, numbers, pandas)
                    want = run(reference.korrin, numbers, pandas)
                    self.assertEqual(got[2], want[2])
                    self.assertEqual(got[1], want[1])
                    self.assertEqual(got[0], want[0])
                    # the lists printed and how they grew
                    lists = [t for t in got[2] if t.startswith("[")]
                    self.assertGreaterEqual(len(lists), 3)
                    self.assertGreater(len(lists[-1]), len(lists[0]))

    def test_changing_repr_shows_every_time(self):
        got = run(korrin.korrin, [1, 2, Tagged(3), 5, 6, 7, 8, 9], False)[2]
        tagged = [t for t in got if "Tagged(3)" in t]
        self.assertEqual(len(tagged), len(set(tagged)))
        self.assertGreater(len(tagged), 2)


class ReplacedPrintTest(unittest.TestCase):
    """print replaced before the module first prints, in a child
    interpreter: it is handed the list objects themselves."""

    SCRIPT = r"""
import builtins, contextlib, sys
sys.path.insert(0, sys.argv[1])
real_print = builtins.print
given = []

def recording_print(*args, **kwargs):
    given.append(tuple(type(a).__name__ for a in args))
    real_print(*args, **kwargs)

builtins.print = recording_print
import korrin
from tests import test_printed_lists as t

bad = 0
for name, numbers in t.CASES:
    results = []
    for step in (korrin.korrin, t.reference.korrin):
        del given[:]
        results.append((t.run(step, numbers, False), list(given)))
    (got, got_given), (want, want_given) = results
    if got != want or got_given != want_given:
        sys.stdout.write("differs: %s\n" % name)
        bad += 1
    if ("list",) not in got_given:
        sys.stdout.write("no list handed over: %s\n" % name)
        bad += 1
sys.stdout.write("done %d\n" % bad)
"""

    def test_replaced_print_gets_the_lists(self):
        assert_child_done(self, self.SCRIPT)

if __name__ == "__main__":
    unittest.main()
