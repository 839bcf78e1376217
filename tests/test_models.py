"""The vehicle record, the nested-tuple conversion and the two formulas."""

import builtins
import collections
import decimal
import os
import subprocess
import sys
import unittest
from fractions import Fraction

import korrin
from tests.support.names import namespace_restorer
from tests.support.errors import host_message, korrin_entries, raised

ATTRS = ["link", "Lane", "No", "VehType", "DesLane", "DesSpeed",
         "FollowDist", "LeadTargNo", "LeadTargType", "Pos"]

ROW = ["12-1", 5, "630", 2, 80.0, 33.5, 7, "630", 120.5]


def child_env():
    env = dict(os.environ)
    paths = [os.path.dirname(os.path.abspath(korrin.__file__))]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


class Sym(object):
    """A stand-in number that records the arithmetic done with it: every
    operation yields a new Sym whose text is the fully bracketed expression,
    and appends its operator to the shared log in evaluation order."""

    def __init__(self, text, log):
        self.text = text
        self.log = log

    def _op(self, symbol, other, reflected):
        o = other.text if isinstance(other, Sym) else repr(other)
        parts = (o, symbol, self.text) if reflected else (self.text, symbol, o)
        self.log.append(symbol)
        return Sym("(%s %s %s)" % parts, self.log)

    def __add__(self, o): return self._op("+", o, False)
    def __radd__(self, o): return self._op("+", o, True)
    def __sub__(self, o): return self._op("-", o, False)
    def __rsub__(self, o): return self._op("-", o, True)
    def __mul__(self, o): return self._op("*", o, False)
    def __rmul__(self, o): return self._op("*", o, True)
    def __truediv__(self, o): return self._op("/", o, False)
    def __rtruediv__(self, o): return self._op("/", o, True)
    def __pow__(self, o): return self._op("**", o, False)
    def __rpow__(self, o): return self._op("**", o, True)


def syms(names):
    log = []
    return [Sym(n, log) for n in names.split()], log


class RecordingRow(object):
    """A row that is neither list nor tuple; logs every index asked for."""

    def __init__(self, items):
        self.items = items
        self.log = []

    def __getitem__(self, i):
        self.log.append(i)
        return self.items[i]


class RecordingLink(object):
    """An item 0 with its own split method."""

    def __init__(self, parts):
        self.parts = parts
        self.seps = []

    def split(self, sep):
        self.seps.append(sep)
        return self.parts


class VehRecordTest(unittest.TestCase):

    def test_link_and_lane(self):
        for text in ["12-1", "12-1-7", " 12 - 1 ", "012-01"]:
            with self.subTest(text=text):
                r = korrin.veh([text] + ROW[1:])
                self.assertIs(type(r.link), int)
                self.assertIs(type(r.Lane), int)
                self.assertEqual((r.link, r.Lane), (12, 1))

    def test_other_items_are_stored_unchanged(self):
        row = ["3-2"] + [object() for _ in range(8)]
        r = korrin.veh(row)
        for name, item in zip(ATTRS[2:], row[1:]):
            self.assertIs(getattr(r, name), item, name)

    def test_attributes_in_setting_order(self):
        r = korrin.veh(ROW)
        self.assertEqual(list(vars(r)), ATTRS)

    def test_extra_items_are_ignored(self):
        self.assertEqual(vars(korrin.veh(ROW + ["extra", 1])),
                         vars(korrin.veh(ROW)))

    def test_lead_target_none(self):
        row = list(ROW)
        row[6] = None
        self.assertIsNone(korrin.veh(row).LeadTargNo)

    def test_row_kinds_give_equal_records(self):
        expected = vars(korrin.veh(ROW))
        rows = [("tuple", tuple(ROW)),
                ("mapping with int keys", dict(enumerate(ROW))),
                ("other sequence", RecordingRow(ROW))]
        for kind, row in rows:
            with self.subTest(kind=kind):
                self.assertEqual(vars(korrin.veh(row)), expected)

    def test_item_access_order(self):
        row = RecordingRow(ROW)
        korrin.veh(row)
        self.assertEqual(row.log, [0, 0, 1, 2, 3, 4, 5, 6, 7, 8])

    def test_item_zero_split_twice_and_int_converted(self):
        link = RecordingLink([7, " 3 ", "x"])
        r = korrin.veh([link] + ROW[1:])
        self.assertEqual(link.seps, ["-", "-"])
        self.assertEqual((r.link, r.Lane), (7, 3))
        self.assertIs(type(r.Lane), int)

    def test_attributes_are_ordinary(self):
        r = korrin.veh(ROW)
        r.Lane = 2
        del r.Pos
        r.other = "x"
        self.assertEqual(vars(r)["Lane"], 2)
        self.assertNotIn("Pos", vars(r))
        self.assertEqual(r.other, "x")

    def test_failures_leave_a_half_built_instance(self):
        short = ROW[:5]
        cases = [
            ("empty row", [], IndexError, []),
            ("five items", short, IndexError, ATTRS[:6]),
            ("eight items", ROW[:8], IndexError, ATTRS[:9]),
            ("item 0 None", [None] + ROW[1:], AttributeError, []),
            ("item 0 int", [12] + ROW[1:], AttributeError, []),
            ("no hyphen", ["12"] + ROW[1:], IndexError, ["link"]),
            ("leading hyphen", ["-1"] + ROW[1:], ValueError, []),
            ("empty lane", ["12-"] + ROW[1:], ValueError, ["link"]),
            ("letters", ["a-1"] + ROW[1:], ValueError, []),
            ("decimal text", ["12.5-1"] + ROW[1:], ValueError, []),
            ("short tuple", tuple(short), IndexError, ATTRS[:6]),
        ]
        for label, row, kind, done in cases:
            with self.subTest(label):
                inst = korrin.veh.__new__(korrin.veh)
                e = raised(self, korrin.veh.__init__, inst, row)
                self.assertIs(type(e), kind)
                self.assertEqual(list(vars(inst)), done)
                e = raised(self, korrin.veh, row)
                self.assertIs(type(e), kind)
                self.assertEqual(korrin_entries(e), ["korrin.veh.__init__"])

    def test_error_texts_are_the_hosts(self):
        cases = [
            (["-1"] + ROW[1:], host_message(int, "")),
            (["a-1"] + ROW[1:], host_message(int, "a")),
            ([None] + ROW[1:], host_message(getattr, None, "split")),
            (["12"] + ROW[1:], host_message(lambda: ["12"][1])),
            (tuple(ROW[:8]), host_message(lambda: ()[0])),
        ]
        for row, text in cases:
            with self.subTest(row=row):
                self.assertEqual(str(raised(self, korrin.veh, row)), text)


class ToListTest(unittest.TestCase):

    def setUp(self):
        self.original = korrin.toList
        self.addCleanup(setattr, korrin, "toList", self.original)

    def test_nested_conversion(self):
        inner = [3, (4,)]
        arg = ((1, 2), inner, 5)
        out = korrin.toList(arg)
        self.assertEqual(out, [[1, 2], [3, [4]], 5])
        self.assertIs(type(out), list)
        self.assertIs(type(out[0]), list)
        self.assertIsNot(out[1], inner)
        self.assertEqual(inner, [3, (4,)])

    def test_leaves_are_the_same_objects(self):
        a, b = object(), "text"
        out = korrin.toList((a, [b]))
        self.assertIs(out[0], a)
        self.assertIs(out[1][0], b)

    def test_other_objects_are_returned_as_they_are(self):
        d = {"a": (1, 2)}
        for arg in [5, 10 ** 30, 2.5, "abc", b"ab", None, d, {1, 2},
                    frozenset([3]), range(3), object(), iter([1])]:
            with self.subTest(arg=arg):
                self.assertIs(korrin.toList(arg), arg)
        self.assertEqual(d, {"a": (1, 2)})

    def test_empty_sequences_give_new_lists(self):
        empty = []
        for arg in [empty, ()]:
            with self.subTest(arg=arg):
                out = korrin.toList(arg)
                self.assertEqual(out, [])
                self.assertIs(type(out), list)
                self.assertIsNot(out, arg)
        flat = [1, 2]
        self.assertIsNot(korrin.toList(flat), flat)

    def test_subclasses_of_list_and_tuple(self):
        Point = collections.namedtuple("Point", "x y")

        class L(list):
            pass

        for arg, expected in [(Point(1, (2, 3)), [1, [2, 3]]),
                              (L([1, (2,)]), [1, [2]]),
                              ((L([Point(0, 0)]),), [[[0, 0]]])]:
            with self.subTest(arg=arg):
                out = korrin.toList(arg)
                self.assertEqual(out, expected)
                self.assertIs(type(out), list)

    def test_elements_in_iteration_order(self):
        class Backwards(list):
            def __iter__(self):
                return iter(list.__reversed__(self))

        class BackwardsTuple(tuple):
            def __iter__(self):
                return iter(list(tuple.__iter__(self))[::-1])

        self.assertEqual(korrin.toList(Backwards([1, 2, 3])), [3, 2, 1])
        self.assertEqual(korrin.toList(BackwardsTuple((1, (2, 3)))),
                         [[2, 3], 1])

    def test_inner_calls_use_the_current_module_binding(self):
        seen = []

        def spy(x):
            seen.append(x)
            return ("spy", x)

        korrin.toList = spy
        out = self.original((1, (2, 3), [4]))
        self.assertEqual(out, [("spy", 1), ("spy", (2, 3)), ("spy", [4])])
        self.assertEqual(seen, [1, (2, 3), [4]])

    def test_binding_falls_back_to_builtins(self):
        self.addCleanup(namespace_restorer(korrin))
        del korrin.toList
        builtins.toList = lambda x: "builtin"
        try:
            self.assertEqual(self.original((1, 2)), ["builtin", "builtin"])
        finally:
            del builtins.toList
        e = raised(self, self.original, (1,))
        self.assertIs(type(e), NameError)
        self.assertEqual(str(e), "name 'toList' is not defined")

    def test_error_in_a_nested_conversion_aborts_all(self):
        class Broken(list):
            def __iter__(self):
                raise ValueError("broken")

        e = raised(self, korrin.toList, [1, (Broken(),)])
        self.assertIs(type(e), ValueError)
        # One entry per level that the error left.
        self.assertEqual(korrin_entries(e), ["korrin.toList"] * 3)

    def test_moderate_nesting(self):
        arg = 1
        for _ in range(50):
            arg = (arg,)
        out = korrin.toList(arg)
        for _ in range(50):
            self.assertIs(type(out), list)
            self.assertEqual(len(out), 1)
            out = out[0]
        self.assertEqual(out, 1)

    def test_very_deep_nesting_raises_recursion_error(self):
        # In a child process, so that a crash cannot take the suite down.
        code = "\n".join([
            "import korrin",
            "x = 1",
            "for _ in range(200000):",
            "    x = [x]",
            "try:",
            "    korrin.toList(x)",
            "except RecursionError:",
            "    print('RecursionError')",
            "else:",
            "    print('no error')",
            "print(korrin.toList(((1,), 2)))",
        ])
        p = subprocess.Popen([sys.executable, "-c", code], env=child_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True)
        out, err = p.communicate()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(out.split("\n"), ["RecursionError", "[[1], 2]", ""])


class FollowSpeedTest(unittest.TestCase):

    def test_reference_values(self):
        cases = [
            ((36, 36, 100, 50, 3.5, 8.5), 42.98031337954212),
            ((0, 0, 10, 0, 3.5, 8.5), 6.912),
            ((100, 0, 10000, 50, 3.5, 8.5), 7.19999989519112),
            ((100, 36, 10000, 50, 3.5, 8.5), 43.1111036910336),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                out = korrin.follow_speed(*args)
                self.assertIs(type(out), float)
                self.assertEqual(out, expected)
                floats = tuple(float(a) for a in args)
                self.assertEqual(korrin.follow_speed(*floats), expected)

    def test_operations_and_their_order(self):
        args, log = syms("vf vl pf pl a b")
        out = korrin.follow_speed(*args)
        vl = "((vl * 1000) / 3600)"
        vf = "((vf * 1000) / 3600)"
        up = ("((1.2 + (0.5 * VL)) + ((VL * (VL - VF)) / "
              "(2 * ((a * b) ** 0.5))))").replace("VL", vl).replace("VF", vf)
        lower = "((pf - pl) - 4)"
        update = ("((2 * ((1 - ((VL / 30) ** 4)) - ((UP / LOWER) ** 2))) + VL)"
                  .replace("UP", up).replace("LOWER", lower)
                  .replace("VL", vl))
        self.assertEqual(out.text, "((%s * 3600) / 1000)" % update)
        self.assertEqual(log, [
            "*", "/", "*", "/",                            # vl, then vf
            "*", "+", "-", "*", "*", "**", "*", "/", "+",  # up
            "-", "-",                                      # lower
            "/", "**", "-", "/", "**", "-", "*", "+",      # v_update
            "*", "/"])                                     # back to km/h

    def test_exact_rational_path(self):
        # Fractions stay exact up to the first float constant: the result
        # differs from the all-float computation in the last digits.
        F = Fraction
        args = (F(50), F(70), F(60), F(50), F(7, 2), F(17, 2))
        out = korrin.follow_speed(*args)
        self.assertIs(type(out), float)
        self.assertEqual(out, -10.805365074850073)
        self.assertEqual(korrin.follow_speed(*map(float, args)),
                         -10.805365074850009)

    def test_decimal_arguments_meet_the_float_constants(self):
        d = decimal.Decimal
        e = raised(self, korrin.follow_speed, d(36), d(36), d(100), d(50),
                   d(3), d(8))
        self.assertIs(type(e), TypeError)
        self.assertEqual(str(e), host_message(lambda: 0.5 * d(1)))

    def test_negative_product_gives_a_complex_result(self):
        out = korrin.follow_speed(36, 30, 100, 50, -3.5, 8.5)
        self.assertIs(type(out), complex)
        self.assertAlmostEqual(out.real, 37.0646488128605, places=9)
        self.assertAlmostEqual(out.imag, -0.04649919912461941, places=9)

    def test_leader_closer_than_four_metres(self):
        out = korrin.follow_speed(36, 36, 52, 50, 3.5, 8.5)
        self.assertAlmostEqual(out, -26.08088888888889, places=9)

    def test_division_by_zero(self):
        cases = [
            ("gap of exactly 4 m", (1, 1, 54, 50, 3.5, 8.5)),
            ("float gap of exactly 4 m", (1, 1, 54.0, 50.0, 3.5, 8.5)),
            ("max_acc 0", (36, 30, 100, 50, 0, 8.5)),
            ("max_dcc 0.0, equal speeds", (36, 36, 100, 50, 3.5, 0.0)),
        ]
        for label, args in cases:
            with self.subTest(label):
                e = raised(self, korrin.follow_speed, *args)
                self.assertIs(type(e), ZeroDivisionError)
                self.assertEqual(korrin_entries(e), ["korrin.follow_speed"])

    def test_powers_out_of_range(self):
        # A power beyond the float range raises the host's OverflowError,
        # as float ** int does; a huge gap only makes its term tiny.
        def power(x):
            return x ** 4
        overflow = host_message(power, 1e100)
        cases = [
            ((36, 1e100, 100, 50, 3.5, 8.5), overflow),
            ((1e160, 1e160, 100, 50, 3.5, 8.5), overflow),
            ((36, 36, 1e300, 0, 3.5, 8.5), 43.11111111111111),
            ((36, 36, 100, 50, 1e300, 1e10), 42.98031337954212),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                if isinstance(expected, float):
                    self.assertEqual(korrin.follow_speed(*args), expected)
                    continue
                e = raised(self, korrin.follow_speed, *args)
                self.assertIs(type(e), OverflowError)
                self.assertEqual(str(e), expected)
                self.assertEqual(korrin_entries(e), ["korrin.follow_speed"])

    def test_non_numbers(self):
        good = [36, 36, 100, 50, 3.5, 8.5]
        for i in range(6):
            for bad in [None, "36"]:
                args = list(good)
                args[i] = bad
                with self.subTest(position=i, value=bad):
                    e = raised(self, korrin.follow_speed, *args)
                    self.assertIs(type(e), TypeError)
                    self.assertEqual(korrin_entries(e),
                                     ["korrin.follow_speed"])


class SlopTest(unittest.TestCase):

    def test_values(self):
        cases = [((2, 150, 1, 100), 0.02),
                 ((1, 100, 2, 150), 0.02),
                 ((1, 120, 1, 100), 0.0),
                 ((2.0, 150.0, 1.0, 100.0), 0.02),
                 ((3, 100, 1, 150), -0.04)]
        for args, expected in cases:
            with self.subTest(args=args):
                out = korrin.slop(*args)
                self.assertIs(type(out), float)
                self.assertEqual(out, expected)

    def test_operations(self):
        args, log = syms("cur_lane cur_pos lane_x pos_y")
        out = korrin.slop(*args)
        self.assertEqual(out.text, "((cur_lane - lane_x) / (cur_pos - pos_y))")
        self.assertEqual(log, ["-", "-", "/"])

    def test_host_number_operations(self):
        # Integer differences are exact before the division...
        self.assertEqual(korrin.slop(2 ** 53 + 1, 1, 2 ** 53, 0), 1.0)
        # ...and other number types keep their own arithmetic.
        out = korrin.slop(Fraction(1), 3, 0, 1)
        self.assertIs(type(out), Fraction)
        self.assertEqual(out, Fraction(1, 2))

    def test_division_by_zero(self):
        for args in [(1, 100, 2, 100), (1.0, 100.0, 2.0, 100.0)]:
            with self.subTest(args=args):
                e = raised(self, korrin.slop, *args)
                self.assertIs(type(e), ZeroDivisionError)
                self.assertEqual(korrin_entries(e), ["korrin.slop"])

    def test_type_error_from_the_first_failing_subtraction(self):
        cases = [
            (("a", 1, 2, 3), host_message(lambda: "a" - 2)),
            ((1, "a", None, 2), host_message(lambda: 1 - None)),
            ((1, None, 2, 3), host_message(lambda: None - 3)),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                e = raised(self, korrin.slop, *args)
                self.assertIs(type(e), TypeError)
                self.assertEqual(str(e), text)
                self.assertEqual(korrin_entries(e), ["korrin.slop"])


if __name__ == "__main__":
    unittest.main()
