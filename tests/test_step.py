"""Scenario tests of the main step ``korrin.korrin``.

Every scenario is written once in ``StepCases`` and runs twice: with the
small ``Frame`` double of tests/support and with a real pandas DataFrame
(only where pandas imports).  The simulator is the recording ``FakeVissim``;
its ``calls()`` and ``writes()`` are compared exactly, value types included.
"""

import builtins
import contextlib
import gc
import io
import sys
import tracemalloc
import unittest

import korrin
from tests.support.errors import tb_names
from tests.support.names import namespace_restorer
from tests.support.fakesim import FakeVissim, SimError
from tests.support.frame import make_frame, make_pandas

try:
    import pandas
except ImportError:
    pandas = None

VEH = "Vissim.Net.Vehicles.ItemByKey"
COLORS = ("Color1", "Color2", "Color3", "Color4")
LLL = "LLLLLLLLLLLLLL"
RRR = "RRRRRRRRRRRRRR"
UP = "update++++++++"
DOWN = "update-------"
LEFT_END = "The number of not left_later or left_front is :::"
RIGHT_END = "The number of not right_later or right_front is :::"
SPEED = "........speed_add:"

REAL_VEH = korrin.veh
REAL_FOLLOW_SPEED = korrin.follow_speed


# --------------------------------------------------------------------------
# test data


def car(no, lane, pos, vtype="630", follow=1.0, lead=None, safe=50.0,
        speed=30.0, link=1, **extra):
    """One vehicle of a scene.

    By default it has an attribute row, a table row and a simulator entry;
    ``row``/``table``/``sim`` = False leave one out, ``row_no``/``table_no``
    and ``table_lane`` give the attribute row or the table another value.
    """
    d = dict(no=no, lane=lane, pos=pos, vtype=vtype, follow=follow,
             lead=lead, safe=safe, speed=speed, link=link, row=True,
             table=True, sim=True, row_no=no, table_no=no,
             table_lane=str(lane))
    d.update(extra)
    return d


def attr_row(c):
    """A vehicle attribute row: Lane, No, VehType, DesLane, DesSpeed,
    FollowDist, LeadTargNo, LeadTargType, Pos."""
    return ["%s-%s" % (c["link"], c["lane"]), c["row_no"], c["vtype"],
            c["lane"], 50.0, c["follow"], c["lead"], "VEHICLE", c["pos"]]


class Scene(object):
    """Attribute rows, table rows and simulator vehicles built from cars.

    The table rows are handed over out of order (even listing positions
    first, then odd ones) and carry integer labels that are neither the
    listing nor the sorted positions.
    """

    def __init__(self, cars):
        self.cars = cars
        self.rows = [attr_row(c) for c in cars if c["row"]]
        tcars = [c for c in cars if c["table"]]
        order = (list(range(0, len(tcars), 2))
                 + list(range(1, len(tcars), 2)))
        self.trows = []
        self._label = {}
        for k in order:
            c = tcars[k]
            label = 900 - 7 * k
            self.trows.append({"No": c["table_no"], "VehType": c["vtype"],
                               "Lane": c["table_lane"], "Link": c["link"],
                               "Pos": c["pos"], "label": label})
            key = (c["pos"], c["link"])
            old = self._label.get(c["no"])
            if old is None or key >= old[0]:
                self._label[c["no"]] = (key, label)

    def vehicles(self):
        return dict((c["no"], {"SafeDist": c["safe"], "Speed": c["speed"]})
                    for c in self.cars if c["sim"])

    def label(self, no):
        """Label of the last row of vehicle no in sorted order."""
        return self._label[no][1]


def read(no, name):
    return [(VEH, (no,)), ("%s(%r).AttValue" % (VEH, no), (name,))]


def write(no, name, value):
    return [(VEH, (no,)), ("%s(%r).SetAttValue" % (VEH, no), (name, value))]


def sent_calls(no, lane):
    out = write(no, "DesLane", lane)
    for c in COLORS:
        out += write(no, c, 210)
    return out


def sent_writes(no, lane):
    return [(no, "DesLane", lane)] + [(no, c, 210) for c in COLORS]


def member_calls(no, leader=None, advised=None):
    """Simulator calls of the speed advice for one member."""
    out = read(no, "SafeDist") + read(no, "Speed")
    if leader is not None:
        out += read(leader, "Speed")
    if advised is not None:
        out += write(no, "Speed", advised) + read(no, "Speed")
    return out


def typed(value):
    """The value with the type of every leaf next to it.

    A numpy scalar counts as the host number it stands for: a table cell
    may reach the step through single-cell access (numpy) or through a
    column's tolist() (host numbers), and both are the table's values.
    """
    if isinstance(value, (list, tuple)):
        return type(value)(typed(v) for v in value)
    kind = type(value)
    if kind.__module__ == "numpy" and hasattr(value, "item"):
        kind = type(value.item())
    return (kind, value)


def lines(*texts):
    return "".join(t + "\n" for t in texts)


class Boom(Exception):
    pass


class HashBoom(object):
    def __hash__(self):
        raise Boom("hash")

    def __eq__(self, other):
        return False


class EqBoom(object):
    def __init__(self, like):
        self.like = like

    def __hash__(self):
        return hash(self.like)

    def __eq__(self, other):
        raise Boom("eq")

    def __ne__(self, other):
        raise Boom("ne")


class BadLane(str):
    def __int__(self):
        raise ValueError("bad lane cell")


class BadNo(int):
    def __int__(self):
        raise ValueError("bad vehicle number")


class BadRow(object):
    def __len__(self):
        return 9

    def __getitem__(self, k):
        raise Boom("row item %r" % (k,))


class BadRows(object):
    def __init__(self, fail_len=False):
        self.fail_len = fail_len

    def __len__(self):
        if self.fail_len:
            raise Boom("len")
        return 2

    def __getitem__(self, k):
        raise Boom("rows item %r" % (k,))


class KeyLt(object):
    """A following distance that cannot be ordered below a gap."""

    def __lt__(self, other):
        raise KeyError("host code")

    def __gt__(self, other):
        return False


class _Sink(object):
    def write(self, text):
        return len(text)

    def flush(self):
        pass


# --------------------------------------------------------------------------
# scenes used by several tests


def left_scene(cd=10.0, s=25.0, member_safe=50.0, member_follow=1.0):
    """Platoon [7, 5, 3, 2] on lane 1; on lane 2 vehicle 20 behind it
    (safety distance s) and vehicle 21 ahead of it.

    d2 = 130 - 100 = 30, d3 = 100 - 60 = 40, between_dis 0, 10, 20, 30;
    cd is the lead car's following distance.
    """
    return Scene([
        car(21, 2, 130, "100", speed=50.0),
        car(7, 1, 100, follow=cd, lead=21, safe=member_safe, speed=40.0),
        car(5, 1, 90, follow=member_follow, lead=7, safe=member_safe,
            speed=36.0),
        car(3, 1, 80, follow=member_follow, lead=5, safe=member_safe,
            speed=30.0),
        car(2, 1, 70, follow=member_follow, lead=3, safe=member_safe,
            speed=20.0),
        car(20, 2, 60, "100", safe=s),
    ])


def both_scene(s_left, s_right):
    """Platoon [7, 5, 3, 2] on lane 2 whose number 7 appears once more in
    the table, far behind on lane 2 between two lane-3 vehicles: that row
    gives 7 its left neighbours 40 and 41, the platoon row its right
    neighbours 50 and 51.  Only then can one lead car reach both gates;
    the left gap ahead is negative (30 - 100), hence FollowDist -100.

    Left:  d2 = -70, d3 = 100 - 10 = 90.  Right: d2 = 50, d3 = 100 - 60 = 40.
    """
    return Scene([
        car(40, 3, 10, "100", safe=s_left),
        car(7, 2, 20, "100", row=False, sim=False),
        car(41, 3, 30, "100"),
        car(50, 1, 60, "100", safe=s_right),
        car(2, 2, 70, lead=3),
        car(3, 2, 80, lead=5),
        car(5, 2, 90, lead=7),
        car(7, 2, 100, follow=-100.0, lead=51),
        car(51, 1, 150, "100"),
    ])


def chain_scene(third_pos=80, third_lead=30):
    """Platoon [7, 5, 3] on lane 1, lead car without a leading target;
    5 follows 7, 3 follows third_lead.  All three are advised."""
    return Scene([
        car(30, 2, 200, "100", speed=60.0),
        car(7, 1, 100, follow=10.0, safe=1.0, speed=40.0),
        car(5, 1, 90, follow=10.0, lead=7, safe=1.0, speed=36.0),
        car(3, 1, third_pos, follow=10.0, lead=third_lead, safe=1.0,
            speed=30.0),
    ])


def lone_scene(follow=10.0, safe=1.0, speed=0, lead=None):
    """One connected vehicle 5 on lane 1 at 50 m, a common one on lane 2."""
    return Scene([
        car(5, 1, 50, follow=follow, lead=lead, safe=safe, speed=speed),
        car(9, 2, 10, "100"),
    ])


# --------------------------------------------------------------------------


class StepCases(object):
    """The scenarios; subclasses say how a vehicle table is made."""

    # The table's cells are plain host numbers (not numpy scalars).
    PLAIN_CELLS = True
    # Rounds of two calls: untraced, traced warm-up, traced and measured
    # (10,000 calls after the first 50 rounds); allowed growth in bytes.
    LEAK_ROUNDS = (2800, 200, 2000)
    LEAK_SLACK = 8 * 1024

    def make_table(self, rows, object_columns=()):
        raise NotImplementedError

    def reset_table(self, table):
        pass

    # -- helpers ----------------------------------------------------------

    def pos(self, sc, no):
        """The Pos cell of vehicle no exactly as the table hands it out."""
        return self.make_table(sc.trows)["Pos"][sc.label(no)]

    def advise(self, *args):
        v = REAL_FOLLOW_SPEED(*(args + (3.5, 8.5)))
        return v if v > 0 else 0

    def step(self, sc, sim=None, rows=None, table=None):
        if sim is None:
            sim = FakeVissim(vehicles=sc.vehicles())
        if table is None:
            table = self.make_table(sc.trows)
        if rows is None:
            rows = sc.rows
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = korrin.korrin(sim, rows, table, None)
        return result, out.getvalue(), sim

    def step_fails(self, exc_type, sc, sim=None, rows=None, table=None):
        if sim is None:
            sim = FakeVissim(vehicles=sc.vehicles())
        if table is None:
            table = self.make_table(sc.trows)
        if rows is None:
            rows = sc.rows
        out = io.StringIO()
        caught = None
        with contextlib.redirect_stdout(out):
            try:
                result = korrin.korrin(sim, rows, table, None)
            except exc_type as exc:
                caught = exc
        if caught is None:
            self.fail("%s not raised; result %r, printed %r"
                      % (exc_type.__name__, result, out.getvalue()))
        self.assertIn("korrin.korrin", tb_names(caught))
        return caught, out.getvalue(), sim

    def assertTyped(self, actual, expected):
        self.assertEqual(actual, expected)
        self.assertEqual(typed(actual), typed(expected))

    def assertResult(self, result, sim, intensity, more):
        self.assertIsInstance(result, tuple)
        self.assertEqual(len(result), 3)
        self.assertIs(result[0], sim)
        self.assertTyped(list(result[1:]), [intensity, more])

    def rebind(self, name, value):
        saved = getattr(korrin, name)
        self.addCleanup(setattr, korrin, name, saved)
        setattr(korrin, name, value)

    def recording_follow_speed(self, value=None):
        """A follow_speed that records its arguments; it returns value, or
        the real formula's result when value is None."""
        seen = []

        def follow_speed(*args, **kwargs):
            seen.append((args, kwargs))
            if value is None:
                return REAL_FOLLOW_SPEED(*args)
            return value
        self.rebind("follow_speed", follow_speed)
        return seen

    # -- table preparation ------------------------------------------------

    def test_sort_called_once_and_caller_table_kept(self):
        # Lane 1: vehicle 3 at 60 m; 1 ("100") and 2 ("630") share 50 m,
        # 2 on link 1 sorts behind 1 on link 2.  Front to back 3, 1, 2: two
        # platoons of one.  Sorting by Pos alone (input order 1 before 2)
        # or not at all would give the one platoon [3, 2].
        sc = Scene([
            car(1, 1, 50, "100", link=2),
            car(2, 1, 50, link=1),
            car(3, 1, 60),
            car(9, 2, 10, "100"),
        ])
        table = self.make_table(sc.trows)
        no_before = table["No"].tolist()
        labels_before = table.index.tolist()
        sorts = []
        cls_sort = type(table).sort_values

        def sort_values(*args, **kwargs):
            sorts.append((args, kwargs))
            return cls_sort(table, *args, **kwargs)
        table.sort_values = sort_values
        result, printed, sim = self.step(sc, table=table)
        self.assertResult(result, sim, 1.0, 0.0)
        self.assertEqual(len(sorts), 1)
        args, kwargs = sorts[0]
        self.assertEqual(args, ())
        self.assertEqual(sorted(kwargs), ["ascending", "by"])
        self.assertTyped(kwargs["by"], ["Pos", "Link"])
        self.assertIs(kwargs["ascending"], True)
        self.assertEqual(table["No"].tolist(), no_before)
        self.assertEqual(table.index.tolist(), labels_before)
        self.assertEqual(printed, "")
        self.assertTyped(sim.calls(), member_calls(3) + member_calls(2))

    def test_lane_missing_raises_index_error_before_the_simulator(self):
        two = [car(1, 1, 10), car(2, 2, 20, "100")]
        cases = [
            ("lane 2 empty", [car(1, 1, 10), car(2, 1, 20)]),
            ("lane 1 empty", [car(1, 2, 10), car(2, 2, 20)]),
            ("Lane column of ints",
             [dict(c, table_lane=c["lane"]) for c in two]),
        ]
        for name, cars in cases:
            with self.subTest(name):
                seen = []

                def veh(row):
                    seen.append(row)
                    return REAL_VEH(row)
                self.rebind("veh", veh)
                exc, printed, sim = self.step_fails(IndexError, Scene(cars))
                self.assertEqual(str(exc), "list index out of range")
                self.assertEqual(sim.log, [])
                self.assertEqual(printed, "")
                self.assertEqual(seen, [])

    # -- platoons and statistics ------------------------------------------

    def test_platoon_statistics(self):
        # Lane 1 front to back 630 630 100 630, lane 2 100 630 630 630:
        # platoons [11, 12], [14], [22, 23, 24].  No lead car has a
        # leading target, so both passes skip them silently; no member's
        # following distance exceeds its safety distance.
        sc = Scene([
            car(11, 1, 40), car(12, 1, 30), car(13, 1, 20, "100"),
            car(14, 1, 10),
            car(21, 2, 45, "100"), car(22, 2, 35), car(23, 2, 25),
            car(24, 2, 15),
        ])
        result, printed, sim = self.step(sc)
        self.assertResult(result, sim, 2.0, 2 / 3)
        self.assertEqual(printed, "")
        expected = []
        for no in (11, 12, 14, 22, 23, 24):
            expected += member_calls(no)
        self.assertTyped(sim.calls(), expected)
        self.assertEqual(sim.writes(), [])

    def test_statistics_without_connected_or_with_single_platoons(self):
        cases = [
            ("no connected vehicle",
             [car(11, 1, 30, "100"), car(21, 2, 20, "100")], 0, 0, []),
            ("numeric type keys",
             [car(11, 1, 30, 630), car(21, 2, 20, 630)], 0, 0, []),
            ("platoons of one",
             [car(11, 1, 30), car(12, 1, 20, "100"), car(13, 1, 10),
              car(21, 2, 25)], 1.0, 0.0, [11, 13, 21]),
        ]
        for name, cars, intensity, more, members in cases:
            with self.subTest(name):
                result, printed, sim = self.step(Scene(cars))
                self.assertResult(result, sim, intensity, more)
                self.assertEqual(printed, "")
                expected = []
                for no in members:
                    expected += member_calls(no)
                self.assertTyped(sim.calls(), expected)
                if not members:
                    self.assertEqual(sim.log, [])

    # -- left pass ----------------------------------------------------------

    def test_left_pass_cuts_platoon(self):
        # s = 25: d3 - s = 15, so 7 (0) and 5 (10) go, 3 (20) stays.
        sc = left_scene(cd=10.0, s=25.0)
        result, printed, sim = self.step(sc)
        self.assertResult(result, sim, 4.0, 1.0)
        self.assertEqual(printed, lines(
            LLL, LLL, UP, "[7, 5, 3, 2]", "[3, 2]", DOWN, LEFT_END, "[]"))
        self.assertTyped(sim.writes(), sent_writes(7, 2) + sent_writes(5, 2))
        self.assertTyped(
            sim.calls(),
            read(20, "SafeDist") + sent_calls(7, 2) + sent_calls(5, 2)
            + member_calls(3, 5) + member_calls(2, 3))

    def test_cut_list_is_what_speed_advice_walks(self):
        # Same cut; now members are advised, and only 3 and 2 remain
        # under key 7.  2 follows 3 and sees the speed just written for 3.
        sc = left_scene(cd=10.0, s=25.0, member_safe=1.0, member_follow=10.0)
        v3 = self.advise(36.0, 30.0, self.pos(sc, 5), self.pos(sc, 3))
        v2 = self.advise(v3, 20.0, self.pos(sc, 3), self.pos(sc, 2))
        self.assertGreater(v3, 0)
        self.assertGreater(v2, 0)
        result, printed, sim = self.step(sc)
        self.assertResult(result, sim, 4.0, 1.0)
        self.assertEqual(printed, lines(
            LLL, LLL, UP, "[7, 5, 3, 2]", "[3, 2]", DOWN, LEFT_END, "[]",
            SPEED + str(v3 - 30.0), SPEED + str(v2 - 20.0)))
        self.assertTyped(
            sim.writes(),
            sent_writes(7, 2) + sent_writes(5, 2)
            + [(3, "Speed", v3), (2, "Speed", v2)])
        self.assertTyped(
            sim.calls(),
            read(20, "SafeDist") + sent_calls(7, 2) + sent_calls(5, 2)
            + member_calls(3, 5, v3) + member_calls(2, 3, v2))

    def test_left_gate_and_member_test_boundaries(self):
        # (name, lead FollowDist, SafeDist of 20, members sent, list left)
        cases = [
            ("cur_dis == d2", 30.0, 25.0, [], [7, 5, 3, 2]),
            ("d3 == safety", 10.0, 40.0, [], [7, 5, 3, 2]),
            ("just inside both gates", 29.5, 39.5, [7], [5, 3, 2]),
            ("between_dis == d3 - safety", 10.0, 20.0, [7, 5, 3], [2]),
            ("all fit, last one exactly", 10.0, 10.0, [7, 5, 3, 2],
             [7, 5, 3, 2]),
        ]
        for name, cd, s, sent, left in cases:
            with self.subTest(name):
                result, printed, sim = self.step(left_scene(cd=cd, s=s))
                expected = [LLL] * len(sent)
                if sent and left != [7, 5, 3, 2]:
                    expected += [UP, "[7, 5, 3, 2]", str(left), DOWN]
                expected += [LEFT_END, "[]"]
                self.assertEqual(printed, lines(*expected))
                writes = []
                calls = read(20, "SafeDist")
                for no in sent:
                    writes += sent_writes(no, 2)
                    calls += sent_calls(no, 2)
                leaders = {7: 21, 5: 7, 3: 5, 2: 3}
                for no in left:
                    calls += member_calls(no, leaders[no])
                self.assertTyped(sim.writes(), writes)
                self.assertTyped(sim.calls(), calls)
                self.assertResult(result, sim, 4.0, 1.0)

    def test_missing_member_record_keeps_earlier_writes(self):
        # Every member would fit (s = 10), but 3 has no attribute row: the
        # unit ends there, 7 goes to no_left without end-of-unit lines and
        # its list stays whole.  The speed advice then reaches 3 and fails
        # on the missing record, which it does not guard.
        sc = left_scene(cd=10.0, s=10.0)
        for c in sc.cars:
            if c["no"] == 3:
                c["row"] = False
        sc = Scene(sc.cars)
        exc, printed, sim = self.step_fails(KeyError, sc)
        self.assertEqual(exc.args, (3,))
        self.assertEqual(printed, lines(LLL, LLL))
        self.assertTyped(sim.writes(), sent_writes(7, 2) + sent_writes(5, 2))
        self.assertTyped(
            sim.calls(),
            read(20, "SafeDist") + sent_calls(7, 2) + sent_calls(5, 2)
            + member_calls(7, 21) + member_calls(5, 7) + read(3, "SafeDist"))

    def test_skipped_lead_cars_and_growing_lists(self):
        # Lane 1 platoons 1, 2, 3 (front to back), lane 2 platoon 4.
        # 1 has no leading target, 2 no left-front neighbour, 4 no left-rear
        # neighbour; 3 reaches the left gate and fails it (25 >= d2 = 20).
        # On the right 1, 2, 3 (lane 1) are skipped and 4 is sent to lane 1.
        sc = Scene([
            car(1, 1, 200),
            car(90, 1, 190, "100"),
            car(2, 1, 150, lead=90),
            car(91, 1, 140, "100"),
            car(4, 2, 130, follow=5.0, lead=91),
            car(81, 2, 120, "100"),
            car(3, 1, 100, follow=25.0, lead=91, safe=25.0),
            car(80, 2, 50, "100", safe=5.0),
        ])
        result, printed, sim = self.step(sc)
        self.assertResult(result, sim, 1.0, 0.0)
        self.assertEqual(printed, lines(
            LEFT_END, "[1, 2]", RRR, RIGHT_END, "[1, 2, 3]"))
        self.assertTyped(sim.writes(), sent_writes(4, 1))
        self.assertTyped(
            sim.calls(),
            read(80, "SafeDist") + read(3, "SafeDist") + sent_calls(4, 1)
            + member_calls(1) + member_calls(2, 90) + member_calls(3, 91)
            + member_calls(4, 91))

    def test_key_error_from_host_code_skips_lead_car(self):
        # Platoons [10] and [11] on lane 1.  10's following distance is an
        # object: a KeyError from its comparison skips 10 like a missing
        # entry; None cannot be compared, and that TypeError ends the call.
        def scene(follow):
            return Scene([
                car(31, 2, 300, "100"),
                car(10, 1, 250, follow=follow, lead=31),
                car(30, 2, 240, "100"),
                car(90, 1, 230, "100"),
                car(11, 1, 200, follow=10.0, lead=90),
                car(29, 2, 100, "100", safe=5.0),
            ])
        result, printed, sim = self.step(scene(KeyLt()))
        self.assertResult(result, sim, 1.0, 0.0)
        self.assertEqual(printed, lines(LLL, LEFT_END, "[10]"))
        self.assertTyped(sim.writes(), sent_writes(11, 2))
        self.assertTyped(
            sim.calls(),
            read(30, "SafeDist") + read(29, "SafeDist") + sent_calls(11, 2)
            + member_calls(10, 31) + member_calls(11, 90))

        exc, printed, sim = self.step_fails(TypeError, scene(None))
        self.assertEqual(printed, "")
        self.assertTyped(sim.calls(), read(30, "SafeDist"))
        self.assertEqual(sim.writes(), [])

    # -- right pass -----------------------------------------------------------

    def test_right_pass_on_list_cut_by_left_pass(self):
        # Left: s = 75, d3 - s = 15: 7 and 5 go to lane 3, key 7 keeps [3, 2].
        # Right: d3 = 40; member 3 is measured from 7's position (20 m).
        cases = [
            # SafeDist of 50 25: 40 - 25 = 15 < 20, member 0 fails at once.
            ("member 0 fails", 25.0, [], [3, 2]),
            # 40 - 20 = 20: 3 just fits, 2 (30 m) does not.
            ("member 0 fits", 20.0, [3], [2]),
        ]
        for name, s_right, sent, left in cases:
            with self.subTest(name):
                result, printed, sim = self.step(both_scene(75.0, s_right))
                self.assertResult(result, sim, 4.0, 1.0)
                self.assertEqual(printed, lines(*(
                    [LLL, LLL, UP, "[7, 5, 3, 2]", "[3, 2]", DOWN,
                     LEFT_END, "[]"]
                    + [RRR] * len(sent)
                    + [UP, "[3, 2]", str(left), DOWN, RIGHT_END, "[]"])))
                writes = sent_writes(7, 3) + sent_writes(5, 3)
                calls = (read(40, "SafeDist") + sent_calls(7, 3)
                         + sent_calls(5, 3) + read(50, "SafeDist"))
                for no in sent:
                    writes += sent_writes(no, 1)
                    calls += sent_calls(no, 1)
                leaders = {3: 5, 2: 3}
                for no in left:
                    calls += member_calls(no, leaders[no])
                self.assertTyped(sim.writes(), writes)
                self.assertTyped(sim.calls(), calls)

    def test_lead_car_through_both_gates(self):
        # Left: 90 - 50 = 40 >= 30; right: 40 - 5 = 35 >= 30: every member
        # fits on both sides and ends with DesLane 2 - 1.
        result, printed, sim = self.step(both_scene(50.0, 5.0))
        self.assertResult(result, sim, 4.0, 1.0)
        self.assertEqual(printed, lines(*(
            [LLL] * 4 + [LEFT_END, "[]"] + [RRR] * 4 + [RIGHT_END, "[]"])))
        members = [7, 5, 3, 2]
        writes = []
        calls = read(40, "SafeDist")
        for no in members:
            writes += sent_writes(no, 3)
            calls += sent_calls(no, 3)
        calls += read(50, "SafeDist")
        for no in members:
            writes += sent_writes(no, 1)
            calls += sent_calls(no, 1)
        for no, leader in zip(members, [51, 7, 5, 3]):
            calls += member_calls(no, leader)
        self.assertTyped(sim.writes(), writes)
        self.assertTyped(sim.calls(), calls)
        for no in members:
            self.assertEqual(
                len([w for w in sim.writes() if w[0] == no]), 10)
            self.assertTyped(sim.vehicles[no]["DesLane"], 1)

    def test_three_lanes(self):
        # The lane-3 vehicle 40 is connected but in no platoon; it is 7's
        # left-rear neighbour.  In the second table the nearest vehicles
        # around 7 are on lane 1, so lane-3 vehicles 42 and 43 do not count.
        left = Scene([
            car(50, 1, 85, "100"),
            car(40, 3, 90, safe=5.0),
            car(7, 2, 100, follow=10.0, lead=41),
            car(41, 3, 130, "100"),
        ])
        result, printed, sim = self.step(left)
        self.assertResult(result, sim, 1.0, 0.0)
        self.assertEqual(printed, lines(LLL, LEFT_END, "[]"))
        self.assertTyped(sim.writes(), sent_writes(7, 3))
        self.assertTyped(sim.calls(), read(40, "SafeDist") + sent_calls(7, 3)
                         + member_calls(7, 41))

        right = Scene([
            car(42, 3, 80, "100"),
            car(50, 1, 90, "100", safe=5.0),
            car(7, 2, 100, follow=10.0, lead=51),
            car(51, 1, 130, "100"),
            car(43, 3, 140, "100"),
        ])
        result, printed, sim = self.step(right)
        self.assertResult(result, sim, 1.0, 0.0)
        self.assertEqual(printed, lines(RRR, RIGHT_END, "[]"))
        self.assertTyped(sim.writes(), sent_writes(7, 1))
        self.assertTyped(sim.calls(), read(50, "SafeDist") + sent_calls(7, 1)
                         + member_calls(7, 51))

    # -- speed advice ---------------------------------------------------------

    def test_virtual_leader(self):
        cases = [("no leading target", None), ("leader not in table", 99)]
        for name, lead in cases:
            with self.subTest(name):
                sc = lone_scene(lead=lead)
                seen = self.recording_follow_speed()
                result, printed, sim = self.step(sc)
                self.assertResult(result, sim, 1.0, 0.0)
                self.assertEqual(len(seen), 1)
                args, kwargs = seen[0]
                self.assertEqual(kwargs, {})
                self.assertTyped(
                    args, (100, 0, 10000, self.pos(sc, 5), 3.5, 8.5))
                self.assertEqual(args, (100, 0, 10000, 50, 3.5, 8.5))
                v = sim.writes()[0][2]
                self.assertEqual(v, 7.19999989519112)
                self.assertTyped(v, REAL_FOLLOW_SPEED(*args))
                self.assertEqual(printed, lines(SPEED + "7.19999989519112"))
                self.assertTyped(sim.writes(), [(5, "Speed", v)])
                self.assertTyped(sim.calls(), member_calls(5, None, v))

    def test_advice_not_above_zero_becomes_int_zero(self):
        cases = [("negative", -3.2, 0), ("zero", 0.0, 0),
                 ("negative zero", -0.0, 0), ("nan", float("nan"), 0),
                 ("positive", 12.5, 12.5)]
        for name, value, written in cases:
            with self.subTest(name):
                self.recording_follow_speed(value)
                result, printed, sim = self.step(lone_scene(speed=30.0))
                self.assertTyped(sim.writes(), [(5, "Speed", written)])
                self.assertEqual(printed, lines(SPEED + str(written - 30.0)))
                self.assertTyped(sim.calls(),
                                 member_calls(5, None, written))

    def test_formula_below_zero_with_close_leader(self):
        # 5 drives 90 km/h 2 m behind 7: the formula gives a negative speed.
        sc = Scene([
            car(30, 2, 200, "100"),
            car(7, 1, 100, follow=10.0, safe=1.0, speed=40.0),
            car(5, 1, 98, follow=10.0, lead=7, safe=1.0, speed=90.0),
        ])
        v7 = self.advise(100, 40.0, 10000, self.pos(sc, 7))
        raw = REAL_FOLLOW_SPEED(v7, 90.0, self.pos(sc, 7),
                                  self.pos(sc, 5), 3.5, 8.5)
        self.assertLess(raw, 0)
        result, printed, sim = self.step(sc)
        self.assertTyped(sim.writes(), [(7, "Speed", v7), (5, "Speed", 0)])
        self.assertEqual(printed, lines(SPEED + str(v7 - 40.0),
                                        SPEED + str(0 - 90.0)))

    def test_following_distance_against_safety_distance(self):
        cases = [("equal floats", 5.0, 5.0, False),
                 ("float equals int", 5.0, 5, False),
                 ("int equals float", 5, 5.0, False),
                 ("below", 4.0, 5, False),
                 ("above", 5.5, 5, True)]
        for name, follow, safe, advised in cases:
            with self.subTest(name):
                sc = lone_scene(follow=follow, safe=safe, speed=0)
                result, printed, sim = self.step(sc)
                if advised:
                    v = self.advise(100, 0, 10000, self.pos(sc, 5))
                    self.assertTyped(sim.writes(), [(5, "Speed", v)])
                    self.assertEqual(printed, lines(SPEED + str(v - 0)))
                    self.assertTyped(sim.calls(), member_calls(5, None, v))
                else:
                    self.assertEqual(sim.writes(), [])
                    self.assertEqual(printed, "")
                    self.assertTyped(sim.calls(), member_calls(5))

    def test_leaders_written_speed_and_own_leader_after_virtual(self):
        # 7: virtual leader; 5 follows 7 and gets 7's new speed; 3 follows
        # the common vehicle 30 on lane 2, not the member before it.
        sc = chain_scene()
        p7, p5, p3, p30 = [self.pos(sc, n) for n in (7, 5, 3, 30)]
        v7 = self.advise(100, 40.0, 10000, p7)
        v5 = self.advise(v7, 36.0, p7, p5)
        v3 = self.advise(60.0, 30.0, p30, p3)
        for v in (v7, v5, v3):
            self.assertGreater(v, 0)
        seen = self.recording_follow_speed()
        result, printed, sim = self.step(sc)
        self.assertResult(result, sim, 3.0, 1.0)
        self.assertTyped([a for a, k in seen], [
            (100, 40.0, 10000, p7, 3.5, 8.5),
            (v7, 36.0, p7, p5, 3.5, 8.5),
            (60.0, 30.0, p30, p3, 3.5, 8.5)])
        self.assertEqual(printed, lines(
            SPEED + str(v7 - 40.0), SPEED + str(v5 - 36.0),
            SPEED + str(v3 - 30.0)))
        self.assertTyped(sim.writes(), [(7, "Speed", v7), (5, "Speed", v5),
                                        (3, "Speed", v3)])
        self.assertTyped(sim.calls(),
                         member_calls(7, None, v7) + member_calls(5, 7, v5)
                         + member_calls(3, 30, v3))

    def test_error_at_third_member_keeps_first_two_speeds(self):
        cases = [("refused speed write", SimError, chain_scene(),
                  {(3, "Speed")})]
        if self.PLAIN_CELLS:
            # 3 stands exactly 4 m behind its leader 5.  (numpy cells divide
            # by zero to inf instead of raising.)
            cases.append(("4 m gap", ZeroDivisionError,
                          chain_scene(third_pos=86, third_lead=5), set()))
        for name, exc_type, sc, refuse in cases:
            with self.subTest(name):
                p7, p5 = self.pos(sc, 7), self.pos(sc, 5)
                v7 = self.advise(100, 40.0, 10000, p7)
                v5 = self.advise(v7, 36.0, p7, p5)
                sim = FakeVissim(vehicles=sc.vehicles(), refuse=refuse)
                exc, printed, sim = self.step_fails(exc_type, sc, sim=sim)
                if exc_type is ZeroDivisionError:
                    self.assertIn("korrin.follow_speed", tb_names(exc))
                self.assertTyped(sim.writes(),
                                 [(7, "Speed", v7), (5, "Speed", v5)])
                self.assertEqual(printed, lines(SPEED + str(v7 - 40.0),
                                                SPEED + str(v5 - 36.0)))

    # -- names looked up at call time ------------------------------------

    def test_rebound_veh_builds_every_record(self):
        seen = []

        class veh(object):
            def __init__(self, infor_list):
                seen.append(infor_list)
                parts = infor_list[0].split("-")
                self.link = int(parts[0])
                self.Lane = int(parts[1])
                (self.No, self.VehType, self.DesLane, self.DesSpeed,
                 self.FollowDist, self.LeadTargNo, self.LeadTargType,
                 self.Pos) = [infor_list[k] for k in range(1, 9)]
        self.rebind("veh", veh)
        sc = left_scene(cd=10.0, s=25.0)
        result, printed, sim = self.step(sc)
        self.assertEqual(len(seen), len(sc.rows))
        for got, row in zip(seen, sc.rows):
            self.assertIs(got, row)
        self.assertEqual(printed, lines(
            LLL, LLL, UP, "[7, 5, 3, 2]", "[3, 2]", DOWN, LEFT_END, "[]"))
        self.assertTyped(sim.writes(), sent_writes(7, 2) + sent_writes(5, 2))

        # What the records say is what the step uses: records that report
        # a following distance of d2 (30) make the lead car fail the gate.
        def long_follow(row):
            record = veh(row)
            record.FollowDist = 30.0
            return record
        self.rebind("veh", long_follow)
        result, printed, sim = self.step(sc)
        self.assertEqual(printed, lines(LEFT_END, "[]"))
        self.assertEqual(sim.writes(), [])

    def test_rebound_follow_speed_gives_every_advice(self):
        sc = left_scene(cd=10.0, s=25.0, member_safe=1.0, member_follow=10.0)
        seen = self.recording_follow_speed(11.5)
        result, printed, sim = self.step(sc)
        self.assertTyped([a for a, k in seen], [
            (36.0, 30.0, self.pos(sc, 5), self.pos(sc, 3), 3.5, 8.5),
            (11.5, 20.0, self.pos(sc, 3), self.pos(sc, 2), 3.5, 8.5)])
        self.assertTyped(sim.writes()[-2:],
                         [(3, "Speed", 11.5), (2, "Speed", 11.5)])
        self.assertEqual(printed.splitlines()[-2:],
                         [SPEED + "-18.5", SPEED + "-8.5"])

    def test_follow_speed_from_builtins_when_module_name_is_gone(self):
        sc = lone_scene(speed=30.0)
        calls = []

        def follow_speed(*args):
            calls.append(args)
            return 12.0
        self.addCleanup(namespace_restorer(korrin))
        del korrin.follow_speed
        builtins.follow_speed = follow_speed
        self.addCleanup(delattr, builtins, "follow_speed")
        result, printed, sim = self.step(sc)
        self.assertEqual(len(calls), 1)
        self.assertTyped(sim.writes(), [(5, "Speed", 12.0)])
        self.assertEqual(printed, lines(SPEED + "-18.0"))

    def test_missing_names(self):
        sc = lone_scene()
        self.addCleanup(namespace_restorer(korrin))
        saved = korrin.veh
        del korrin.veh
        exc, printed, sim = self.step_fails(NameError, sc)
        self.assertEqual(str(exc), "name 'veh' is not defined")
        self.assertEqual(sim.log, [])
        self.assertEqual(printed, "")
        korrin.veh = saved

        del korrin.follow_speed
        exc, printed, sim = self.step_fails(NameError, sc)
        self.assertEqual(str(exc), "name 'follow_speed' is not defined")
        self.assertTyped(sim.calls(), member_calls(5))
        self.assertEqual(printed, "")

    # -- unusual values ---------------------------------------------------

    def test_vehicle_numbers_as_floats(self):
        # Floats that equal the ints find the same map entries.  Numbers go
        # to the simulator as they came: members from the table, leading
        # targets from the attribute rows.
        def scene(row_float, table_float):
            cars = chain_scene().cars
            for c in cars:
                if row_float:
                    c["row_no"] = float(c["no"])
                    if c["lead"] is not None:
                        c["lead"] = float(c["lead"])
                if table_float:
                    c["table_no"] = float(c["no"])
            return Scene(cars)
        cases = [("attribute rows", True, False), ("table", False, True)]
        for name, row_float, table_float in cases:
            with self.subTest(name):
                sc = scene(row_float, table_float)
                conv = float if table_float else int
                lead = float if row_float else int
                p7, p5, p3, p30 = [self.pos(sc, n) for n in (7, 5, 3, 30)]
                v7 = self.advise(100, 40.0, 10000, p7)
                v5 = self.advise(v7, 36.0, p7, p5)
                v3 = self.advise(60.0, 30.0, p30, p3)
                result, printed, sim = self.step(sc)
                self.assertResult(result, sim, 3.0, 1.0)
                self.assertTyped(sim.writes(), [
                    (conv(7), "Speed", v7), (conv(5), "Speed", v5),
                    (conv(3), "Speed", v3)])
                self.assertTyped(
                    sim.calls(),
                    member_calls(conv(7), None, v7)
                    + member_calls(conv(5), lead(7), v5)
                    + member_calls(conv(3), lead(30), v3))

    def test_hostile_attribute_rows(self):
        base = lone_scene()
        cases = [
            ("hash of No raises", base.rows + [
                ["1-2", HashBoom(), "100", 2, 50.0, 1.0, None, "", 0.0]]),
            ("eq of No raises", base.rows + [
                ["1-2", EqBoom(5), "100", 2, 50.0, 1.0, None, "", 0.0]]),
            ("row item raises", [BadRow()] + base.rows),
            ("rows item raises", BadRows()),
            ("rows length raises", BadRows(fail_len=True)),
        ]
        for name, rows in cases:
            with self.subTest(name):
                exc, printed, sim = self.step_fails(Boom, base, rows=rows)
                self.assertEqual(sim.log, [])
                self.assertEqual(printed, "")
                if name == "row item raises":
                    self.assertIn("korrin.veh.__init__", tb_names(exc))

    def test_cell_whose_int_conversion_raises(self):
        # A Lane cell that matches "1" but refuses int() fails the
        # neighbour scan; a neighbour number that refuses int() fails the
        # left pass, which only skips lead cars on KeyError.
        lane = lone_scene()
        lane.cars[0]["table_lane"] = BadLane("1")
        lane = Scene(lane.cars)
        number = left_scene()
        number.cars[-1]["table_no"] = BadNo(20)
        number = Scene(number.cars)
        cases = [("Lane cell", lane, "bad lane cell"),
                 ("neighbour number", number, "bad vehicle number")]
        for name, sc, text in cases:
            with self.subTest(name):
                table = self.make_table(sc.trows,
                                        object_columns=("No", "Lane"))
                exc, printed, sim = self.step_fails(ValueError, sc,
                                                    table=table)
                self.assertEqual(str(exc), text)
                self.assertEqual(sim.log, [])
                self.assertEqual(printed, "")

    # -- resources --------------------------------------------------------

    def test_repeated_calls_keep_references_and_memory_flat(self):
        # Small inputs that go through a cut with its printed lines, a
        # skipped lead car, a speed write, and an error raised by the
        # simulator in the middle of the speed advice.
        sc = Scene([
            car(21, 2, 130, "100"),
            car(7, 1, 100, follow=float("10.0"), lead=21, safe=1.0),
            car(5, 1, 90, follow=10.0, lead=7, safe=1.0),
            car(20, 2, float("60.0"), "100", safe=35.0),
        ])
        bad = lone_scene()
        sim = FakeVissim(vehicles=sc.vehicles())
        bad_sim = FakeVissim(vehicles=bad.vehicles(), refuse={(5, "Speed")})
        rows, bad_rows = sc.rows, bad.rows
        table = self.make_table(sc.trows)
        bad_table = self.make_table(bad.trows)
        cell, pos_cell = rows[1][5], rows[3][8]
        tracked = [sim, rows, rows[1], table, cell, pos_cell, bad_sim,
                   bad_rows, bad_table, korrin.veh, korrin.follow_speed]
        speeds = dict((no, a["Speed"]) for no, a in sc.vehicles().items())

        def once():
            korrin.korrin(sim, rows, table, None)
            try:
                korrin.korrin(bad_sim, bad_rows, bad_table, None)
            except SimError:
                pass
            for s in (sim, bad_sim):
                del s.log[:]
                del s.write_log[:]
            for no, v in speeds.items():
                sim.vehicles[no]["Speed"] = v
            self.reset_table(table)
            self.reset_table(bad_table)

        clear_caches = getattr(sys, "_clear_internal_caches", None)
        if clear_caches is None:
            clear_caches = sys._clear_type_cache

        def traced_now():
            # The interpreter's attribute cache keeps the last names looked
            # up (the stand-in builds its method names anew on each call).
            clear_caches()
            gc.collect()
            return tracemalloc.get_traced_memory()[0]

        # Two calls per round; some traced rounds before the baseline.
        untraced, warm, traced = self.LEAK_ROUNDS
        with contextlib.redirect_stdout(_Sink()):
            for _ in range(50):
                once()
            gc.collect()
            before = [sys.getrefcount(o) for o in tracked]
            for _ in range(untraced):
                once()
            tracemalloc.start()
            try:
                for _ in range(warm):
                    once()
                start = traced_now()
                for _ in range(traced):
                    once()
                grown = traced_now() - start
            finally:
                tracemalloc.stop()
            after = [sys.getrefcount(o) for o in tracked]
        self.assertEqual(sim.vehicles[5]["Speed"], 30.0)
        self.assertEqual(after, before)
        self.assertLess(grown, self.LEAK_SLACK)


class FrameStepTest(StepCases, unittest.TestCase):
    """The scenarios on the Frame double."""

    def make_table(self, rows, object_columns=()):
        return make_frame(rows)

    def reset_table(self, table):
        del table.log[:]


@unittest.skipIf(pandas is None, "pandas is not installed")
class PandasStepTest(StepCases, unittest.TestCase):
    """The same scenarios on a pandas DataFrame."""

    PLAIN_CELLS = False
    # pandas calls are slow, and pandas' own caches keep growing a little
    # for a while: fewer calls and a wider slack.
    LEAK_ROUNDS = (100, 200, 200)
    LEAK_SLACK = 32 * 1024

    def make_table(self, rows, object_columns=()):
        table = make_pandas(rows)
        for name in object_columns:
            table[name] = pandas.Series([r[name] for r in rows],
                                        index=table.index, dtype=object)
        return table


if __name__ == "__main__":
    unittest.main()
