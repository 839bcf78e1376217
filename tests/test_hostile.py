"""Robustness of the compiled callables against hostile input objects.

Seeded random scenes go through ``korrin.korrin`` with objects that raise
from their special methods at the n-th call, that change the inputs while
the step runs (rows, row lists, the caller's table, the module's names),
simulator stand-ins that raise or answer with odd values, and tables whose
``tolist`` answers with tuples, generators, lists of other lengths or one
list object that is kept and changed later.  Every call must either return
the 3-tuple or raise an ordinary exception (never a SystemError, never a
crash).  Where the objects never fire, the result, the printed text and the
simulator log must match the plain-Python version in bench/reference.py.

A replaced ``builtins.print`` is only seen by the module if it is in place
before the module first prints, so those cases run in a child interpreter.
"""

import contextlib
import gc
import io
import operator
import os
import random
import subprocess
import sys
import tracemalloc
import unittest

import korrin
from tests.support.child import assert_child_done
from tests.support.fakesim import FakeVissim
from tests.support.frame import Column, Frame, Index, make_frame
from tests.support.names import namespace_restorer
from tests.support.reference import load_reference

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEED = 7321


reference = load_reference("korrin_reference_h")

REAL = dict((name, getattr(korrin, name))
            for name in ("veh", "follow_speed", "toList"))
REF_REAL = dict((name, getattr(reference, name))
                for name in ("veh", "follow_speed"))
ERRORS = (ValueError, KeyError, TypeError, RuntimeError)
NEVER = 10 ** 9


restore_korrin_names = namespace_restorer(korrin)


def restore_names():
    restore_korrin_names()
    for name, value in REF_REAL.items():
        setattr(reference, name, value)


class _Sink(object):
    def write(self, text):
        return len(text)

    def flush(self):
        pass


# --------------------------------------------------------------------------
# hostile objects


class Fuse(object):
    """Counts calls; at call number `at` it raises `action` (an exception
    class) or calls it (any other callable) and carries on."""

    def __init__(self, at=NEVER, action=ValueError):
        self.at = at
        self.action = action
        self.calls = 0

    def tick(self, what):
        self.calls += 1
        if self.calls == self.at:
            if isinstance(self.action, type) and \
                    issubclass(self.action, BaseException):
                raise self.action("fuse at %s" % what)
            self.action()


def _plain(other):
    return other.v if isinstance(other, Trap) else other


class Trap(object):
    """Stands for the value `v`: every special method and attribute read
    behaves as v's own, after a tick of the fuse."""

    def __init__(self, v, fuse=None):
        self.v = v
        self.fuse = Fuse() if fuse is None else fuse

    def _t(self, what):
        self.fuse.tick(what)

    def __getattr__(self, name):
        if name.startswith("_") or name in ("v", "fuse"):
            raise AttributeError(name)
        self._t(name)
        return getattr(self.v, name)

    def __hash__(self):
        self._t("hash")
        return hash(self.v)

    def __eq__(self, other):
        self._t("eq")
        return self.v == _plain(other)

    def __ne__(self, other):
        self._t("ne")
        return self.v != _plain(other)

    def __lt__(self, other):
        self._t("lt")
        return self.v < _plain(other)

    def __le__(self, other):
        self._t("le")
        return self.v <= _plain(other)

    def __gt__(self, other):
        self._t("gt")
        return self.v > _plain(other)

    def __ge__(self, other):
        self._t("ge")
        return self.v >= _plain(other)

    def __bool__(self):
        self._t("bool")
        return bool(self.v)

    def __int__(self):
        self._t("int")
        return int(self.v)

    def __index__(self):
        self._t("index")
        return operator.index(self.v)

    def __float__(self):
        self._t("float")
        return float(self.v)

    def __str__(self):
        self._t("str")
        return str(self.v)

    def __repr__(self):
        self._t("repr")
        return repr(self.v)

    def __len__(self):
        self._t("len")
        return len(self.v)

    def __getitem__(self, k):
        self._t("getitem")
        return self.v[_plain(k)]

    def __iter__(self):
        self._t("iter")
        return iter(self.v)

    def __neg__(self):
        self._t("neg")
        return -self.v

    def __add__(self, o):
        self._t("add")
        return self.v + _plain(o)

    def __radd__(self, o):
        self._t("radd")
        return _plain(o) + self.v

    def __sub__(self, o):
        self._t("sub")
        return self.v - _plain(o)

    def __rsub__(self, o):
        self._t("rsub")
        return _plain(o) - self.v

    def __mul__(self, o):
        self._t("mul")
        return self.v * _plain(o)

    def __rmul__(self, o):
        self._t("rmul")
        return _plain(o) * self.v

    def __truediv__(self, o):
        self._t("div")
        return self.v / _plain(o)

    def __rtruediv__(self, o):
        self._t("rdiv")
        return _plain(o) / self.v

    def __pow__(self, o, mod=None):
        self._t("pow")
        return pow(self.v, _plain(o))

    def __rpow__(self, o):
        self._t("rpow")
        return pow(_plain(o), self.v)


class Seq(object):
    """A sequence of `items` (len and integer subscription only)."""

    def __init__(self, items, fuse=None):
        self.items = items
        self.fuse = Fuse() if fuse is None else fuse

    def __len__(self):
        self.fuse.tick("len")
        return len(self.items)

    def __getitem__(self, k):
        self.fuse.tick("getitem")
        return self.items[k]


class BadIterable(object):
    """Iterates over `items`, ticking the fuse at __iter__ and every step."""

    def __init__(self, items, fuse):
        self.items = items
        self.fuse = fuse

    def __iter__(self):
        self.fuse.tick("iter")
        for item in list(self.items):
            self.fuse.tick("next")
            yield item


# Ways a column or the labels come back from tolist().
TOLIST = ("list", "tuple", "gen", "iterable", "short", "long", "same")


class HColumn(Column):
    def tolist(self):
        values = Column.tolist(self)
        return self._frame_knobs.shape(self.name, values)


class HIndex(Index):
    def tolist(self):
        values = Index.tolist(self)
        return self._frame_knobs.shape("index", values)


class Knobs(object):
    """What a hostile table's tolist() does, per column name."""

    def __init__(self, rng, case):
        self.case = case
        self.kind = {}
        self.fuse = Fuse(rng.randint(1, 12), rng.choice(ERRORS))
        self.kept = {}
        for name in ("Lane", "VehType", "No", "Pos", "index"):
            if rng.random() < 0.3:
                self.kind[name] = rng.choice(TOLIST)

    def shape(self, name, values):
        kind = self.kind.get(name, "list")
        # Lists handed out before are changed now and then.
        for kept in self.kept.values():
            if kept and self.fuse.calls % 2:
                kept.append(kept[0])
            elif kept:
                del kept[-1]
        if kind == "tuple":
            return tuple(values)
        if kind == "gen":
            return (v for v in values)
        if kind == "iterable":
            return BadIterable(values, self.fuse)
        if kind == "short":
            return values[:-1]
        if kind == "long":
            return values + values[:1]
        if kind == "same":
            kept = self.kept.setdefault(name, values)
            self.case.lists.append(kept)
            return kept
        return values


class HFrame(Frame):
    """The Frame double whose derived frames and columns are hostile too."""

    def _derive(self, rows):
        out = Frame._derive(self, rows)
        out.__class__ = HFrame
        out._frame_knobs = self._frame_knobs
        self._frame_knobs.case.frames.append(out)
        return out

    @property
    def index(self):
        idx = Frame.index.fget(self)
        idx.__class__ = HIndex
        idx._frame_knobs = self._frame_knobs
        return idx

    def __getitem__(self, key):
        got = Frame.__getitem__(self, key)
        if isinstance(got, Column):
            got.__class__ = HColumn
            got._frame_knobs = self._frame_knobs
        return got


class HostileVissim(FakeVissim):
    """FakeVissim whose vehicle reads and writes tick a fuse."""

    def __init__(self, vehicles, fuse, weird=None):
        FakeVissim.__init__(self, vehicles=vehicles)
        self.__dict__["fuse"] = fuse
        self.__dict__["weird"] = weird

    def _op_veh_get(self, node, name):
        self.fuse.tick("AttValue")
        value = FakeVissim._op_veh_get(self, node, name)
        if self.weird is not None and self.fuse.calls % 3 == 0:
            return self.weird
        return value

    def _op_veh_set(self, node, name, value):
        self.fuse.tick("SetAttValue")
        return FakeVissim._op_veh_set(self, node, name, value)


def odd_values():
    return [None, "12.5", float("nan"), float("inf"), -0.0, 10 ** 30,
            -10 ** 30, Trap(5.0), Trap(None), 3 + 0j, True]


# --------------------------------------------------------------------------
# scenes


class Case(object):
    """One set of inputs for the main step."""

    def __init__(self):
        self.rows = None
        self.trows = None
        self.table = None
        self.sim = None
        self.frames = []
        self.lists = []


def scene(rng, big_numbers=False):
    """Cars on lanes 1 and 2 (sometimes 3) as (rows, table rows, vehicles).
    Positions are multiples of 5, so no leader stands exactly 4 m ahead."""
    n = rng.randint(2, 9)
    base = 10 ** 20 if big_numbers else 10
    lanes = [1, 2] + [rng.choice((1, 2, 2, 1, 3)) for _ in range(n - 2)]
    rng.shuffle(lanes)
    positions = rng.sample(range(0, 400, 5), n)
    nos = [base + k for k in range(n)]
    rows, trows, vehicles = [], [], {}
    for k in range(n):
        lead = rng.choice(nos + [None, None, 999])
        vtype = "630" if rng.random() < 0.7 else "100"
        rows.append(["%d-%d" % (rng.choice((1, 2)), lanes[k]), nos[k], vtype,
                     lanes[k], 50.0, rng.choice((1.0, 10.0, 40.0, 90.0)),
                     lead, "VEHICLE", float(positions[k])])
        trows.append({"No": nos[k], "VehType": vtype, "Lane": str(lanes[k]),
                      "Link": rng.choice((1, 2)),
                      "Pos": float(positions[k]), "label": 500 - 3 * k})
        vehicles[nos[k]] = {"SafeDist": rng.choice((1.0, 5.0, 25.0)),
                            "Speed": rng.choice((0.0, 20.0, 40.0))}
    return rows, trows, vehicles


def _fuse(rng, actions):
    return Fuse(rng.randint(1, 8), rng.choice(actions))


def mutators(case, rng):
    """Callables that change the inputs while the step runs."""
    def clear_rows():
        del case.rows[:]

    def shrink_rows():
        if case.rows:
            del case.rows[-1]

    def change_row():
        if case.rows:
            row = case.rows[rng.randrange(len(case.rows))]
            if isinstance(row, list):
                if rng.random() < 0.5:
                    del row[:]
                else:
                    row[1] = Trap(row[1] if row else 0)
                    row[5] = None

    def change_table():
        for frame in [case.table] + case.frames:
            for values in frame._columns.values():
                del values[1:]
            del frame._labels[1:]

    def change_lists():
        for kept in case.lists:
            del kept[:]

    def rebind_follow_speed():
        korrin.follow_speed = rng.choice([
            lambda *a: float("nan"), lambda *a: Trap(-1.0),
            lambda *a: 1 / 0, REAL["veh"], reference.follow_speed])

    def drop_follow_speed():
        if hasattr(korrin, "follow_speed"):
            del korrin.follow_speed

    def rebind_veh():
        korrin.veh = rng.choice([reference.veh, lambda row: None, tuple])

    return [clear_rows, shrink_rows, change_row, change_table, change_lists,
            rebind_follow_speed, drop_follow_speed, rebind_veh]


def hostile_case(rng, firing):
    """A scene with hostile objects at random places.  With `firing`
    false every object behaves as the value it stands for."""
    big = rng.random() < 0.3
    rows, trows, vehicles = scene(rng, big)
    case = Case()
    actions = list(ERRORS) + (mutators(case, rng) if firing else [])

    armed = []

    def fuse():
        # Quiet while the inputs are built; armed at the end.
        f = _fuse(rng, actions) if firing else Fuse()
        armed.append((f, f.at))
        f.at = NEVER
        return f

    n = len(rows)
    wrap = []
    for _ in range(rng.randint(1, 4)):
        where = rng.randrange(11)
        k = rng.randrange(n)
        if where == 0:
            rows[k][1] = Trap(rows[k][1], fuse())
        elif where == 1:
            trows[k]["No"] = Trap(trows[k]["No"], fuse())
        elif where == 2:
            trows[k]["Lane"] = Trap(trows[k]["Lane"], fuse())
        elif where == 3:
            trows[k]["VehType"] = Trap(trows[k]["VehType"], fuse())
        elif where == 4:
            trows[k]["Pos"] = Trap(trows[k]["Pos"], fuse())
        elif where == 5:
            rows[k][5] = Trap(rows[k][5], fuse())
        elif where == 6:
            rows[k][6] = Trap(rows[k][6], fuse())
        elif where == 7:
            rows[k][0] = Trap(rows[k][0], fuse())
        elif where == 8:
            wrap.append(k)
        elif where == 9:
            no = rng.choice(list(vehicles))
            name = rng.choice(("SafeDist", "Speed"))
            vehicles[no][name] = rng.choice(
                odd_values() + [Trap(vehicles[no][name], fuse())])
        else:
            trows[k]["label"] = Trap(trows[k]["label"], fuse())
    for k in sorted(set(wrap)):
        rows[k] = Seq(rows[k], fuse())
    case.rows = rows
    if rng.random() < 0.2:
        case.rows = Seq(rows, fuse())
        case.rows_list = rows
    case.trows = trows
    table = make_frame(trows)
    if firing and rng.random() < 0.5:
        table.__class__ = HFrame
        table._frame_knobs = Knobs(rng, case)
    case.table = table
    if firing and rng.random() < 0.5:
        weird = rng.choice(odd_values()) if rng.random() < 0.5 else None
        case.sim = HostileVissim(vehicles, fuse(), weird)
    else:
        case.sim = FakeVissim(vehicles=vehicles)
    for f, at in armed:
        f.at = at
        f.calls = 0
    return case


def outcome(test, fn, case):
    """Runs fn on the case; ("ok", result) or ("raised", exception)."""
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            result = fn(case.sim, case.rows, case.table, None)
    except SystemError as exc:
        test.fail("SystemError: %r" % (exc,))
    except Exception as exc:
        return ("raised", exc), out.getvalue()
    except BaseException as exc:  # pragma: no cover - reported as failure
        test.fail("not an Exception: %r" % (exc,))
    finally:
        restore_names()
    test.assertIsInstance(result, tuple)
    test.assertEqual(len(result), 3)
    test.assertIs(result[0], case.sim)
    return ("ok", result[1:]), out.getvalue()


def describe(kind_value):
    kind, value = kind_value
    if kind == "raised":
        return (type(value).__name__, str(value))
    return value


class Unraisable(object):
    """Collects what the interpreter reports as unraisable (3.8 and up)."""

    def __enter__(self):
        self.seen = []
        self.saved = getattr(sys, "unraisablehook", None)
        if self.saved is not None:
            sys.unraisablehook = lambda u: self.seen.append(
                (u.exc_type, u.exc_value, u.object))
        return self

    def __exit__(self, *exc):
        if self.saved is not None:
            sys.unraisablehook = self.saved
        return False


# --------------------------------------------------------------------------


class HostileStepTest(unittest.TestCase):

    def tearDown(self):
        restore_names()

    def test_objects_that_never_fire_match_the_reference(self):
        rng = random.Random(SEED)
        for i in range(150):
            seed = rng.getrandbits(32)
            with self.subTest(case=i, seed=seed):
                mine = hostile_case(random.Random(seed), firing=False)
                theirs = hostile_case(random.Random(seed), firing=False)
                got, printed = outcome(self, korrin.korrin, mine)
                want, want_printed = outcome(self, reference.korrin, theirs)
                self.assertEqual(describe(got), describe(want))
                self.assertEqual(printed, want_printed)
                self.assertEqual(mine.sim.log, theirs.sim.log)

    def test_firing_objects_give_a_result_or_an_exception(self):
        rng = random.Random(SEED + 1)
        kinds = {}
        with Unraisable() as unraisable:
            for i in range(500):
                seed = rng.getrandbits(32)
                with self.subTest(case=i, seed=seed):
                    case = hostile_case(random.Random(seed), firing=True)
                    (kind, value), _ = outcome(self, korrin.korrin, case)
                    name = kind if kind == "ok" else type(value).__name__
                    kinds[name] = kinds.get(name, 0) + 1
        self.assertEqual(unraisable.seen, [])
        # The cases do reach both ends.
        self.assertGreater(kinds.get("ok", 0), 20)
        self.assertGreater(sum(kinds.values()) - kinds.get("ok", 0), 100)

    def test_table_shapes(self):
        # Every tolist() shape on every column, one at a time, on a scene
        # that sends a platoon and advises speeds.
        rows, trows, vehicles = scene(random.Random(3))
        for name in ("Lane", "VehType", "No", "Pos", "index"):
            for kind in TOLIST:
                with self.subTest(column=name, shape=kind):
                    case = Case()
                    case.rows = [list(r) for r in rows]
                    case.table = make_frame(trows)
                    case.table.__class__ = HFrame
                    knobs = Knobs(random.Random(0), case)
                    knobs.kind = {name: kind}
                    knobs.fuse = Fuse(2, RuntimeError)
                    case.table._frame_knobs = knobs
                    case.sim = FakeVissim(vehicles=dict(
                        (k, dict(v)) for k, v in vehicles.items()))
                    (got, value), _ = outcome(self, korrin.korrin, case)
                    if kind in ("list", "tuple", "gen"):
                        self.assertEqual(got, "ok", value)

    def test_simulator_that_rebinds_names_mid_step(self):
        sc_rows = [
            ["1-1", 7, "630", 1, 50.0, 10.0, None, "V", 100.0],
            ["1-1", 5, "630", 1, 50.0, 10.0, 7, "V", 90.0],
            ["1-2", 9, "100", 2, 50.0, 10.0, None, "V", 10.0],
        ]
        trows = [{"No": r[1], "VehType": r[2], "Lane": str(r[3]),
                  "Link": 1, "Pos": r[8]} for r in sc_rows]
        vehicles = dict((r[1], {"SafeDist": 1.0, "Speed": 30.0})
                        for r in sc_rows)

        def rebind_to(value):
            def act():
                korrin.follow_speed = value
            return act

        def drop():
            del korrin.follow_speed

        actions = [rebind_to(lambda *a: float("nan")),
                   rebind_to(lambda *a: Trap(3.0, Fuse(1, KeyError))),
                   rebind_to(lambda *a: -5), rebind_to(None),
                   rebind_to(REAL["toList"]), drop]
        for k, act in enumerate(actions):
            for at in (1, 2, 3, 5):
                with self.subTest(action=k, at=at):
                    case = Case()
                    case.rows = [list(r) for r in sc_rows]
                    case.table = make_frame(trows)
                    case.sim = HostileVissim(
                        dict((n, dict(v)) for n, v in vehicles.items()),
                        Fuse(at, act))
                    outcome(self, korrin.korrin, case)


class HostileModelsTest(unittest.TestCase):

    def tearDown(self):
        restore_names()

    def call(self, fn, *args):
        try:
            return ("ok", fn(*args))
        except SystemError as exc:
            self.fail("SystemError: %r" % (exc,))
        except Exception as exc:
            return ("raised", type(exc), str(exc))
        finally:
            restore_names()

    def test_veh(self):
        rng = random.Random(SEED + 2)
        for i in range(300):
            firing = i % 2 == 1
            rs = rng.getrandbits(32)

            def build(seed):
                r = random.Random(seed)
                fuse = (Fuse(r.randint(1, 6), r.choice(ERRORS)) if firing
                        else Fuse())
                row = ["%d-%d" % (r.randint(0, 99), r.randint(1, 3)), 5,
                       "630", 1, 50.0, 1.0, None, "V", 1.0]
                for _ in range(r.randint(1, 3)):
                    k = r.randrange(9)
                    row[k] = Trap(row[k], fuse)
                if r.random() < 0.3:
                    row[0] = r.choice(["1-", "-1", "x-1", "1-2-3", " 1 - 2",
                                       "\u0661-\u0662", Trap(["1", "2"]),
                                       "9" * 30 + "-1"])
                if r.random() < 0.3:
                    row = Seq(row, fuse)
                elif r.random() < 0.2:
                    row = tuple(row)
                return row

            with self.subTest(case=i, seed=rs):
                got = self.call(korrin.veh, build(rs))
                if not firing:
                    want = self.call(reference.veh, build(rs))
                    self.assertEqual(got[0], want[0])
                    if got[0] == "ok":
                        self.assertEqual(vars(got[1]), vars(want[1]))
                    else:
                        self.assertEqual(got[1:], want[1:])

    def test_to_list(self):
        def py_to_list(x):
            if isinstance(x, (list, tuple)):
                return [py_to_list(e) for e in x]
            return x

        class IterList(list):
            def __init__(self, items, fuse):
                list.__init__(self, items)
                self.fuse = fuse

            def __iter__(self):
                self.fuse.tick("iter")
                for item in list.__iter__(self):
                    self.fuse.tick("next")
                    yield item

        class IterTuple(tuple):
            fuse = None

            def __iter__(self):
                self.fuse.tick("iter")
                return tuple.__iter__(self)

        rng = random.Random(SEED + 3)
        for i in range(200):
            firing = i % 2 == 1
            seed = rng.getrandbits(32)
            r = random.Random(seed)
            fuse = Fuse(r.randint(1, 10), r.choice(ERRORS)) if firing \
                else Fuse()

            def nest(depth):
                if depth == 0 or r.random() < 0.3:
                    return r.choice([1, "ab", None, Trap(2, fuse), {1: (2,)}])
                items = [nest(depth - 1) for _ in range(r.randint(0, 3))]
                kind = r.randrange(4)
                if kind == 0:
                    return items
                if kind == 1:
                    return tuple(items)
                if kind == 2:
                    return IterList(items, fuse)
                t = IterTuple(items)
                t.fuse = fuse
                return t

            value = nest(4)
            if firing and isinstance(value, list) and r.random() < 0.5:
                outer = value
                real = REAL["toList"]

                def meddling(x, outer=outer, real=real):
                    # Changes the list being converted, then converts.
                    if outer:
                        outer.pop()
                    outer.append(None)
                    del outer[:1]
                    return real(x)
                korrin.toList = meddling
            with self.subTest(case=i, seed=seed):
                got = self.call(korrin.toList, value)
                if not firing:
                    self.assertEqual(got, ("ok", py_to_list(value)))

    def test_follow_speed(self):
        rng = random.Random(SEED + 4)
        values = [0, 36, 100.0, 50, -3.5, float("nan"), float("inf"),
                  10 ** 400, -10 ** 20, 2 ** 31, 1e308, 0.5, 3 + 1j, None,
                  "1", True]
        for i in range(400):
            firing = i % 2 == 1
            seed = rng.getrandbits(32)

            def args(seed):
                r = random.Random(seed)
                fuse = (Fuse(r.randint(1, 12), r.choice(ERRORS)) if firing
                        else Fuse())
                out = [36, 36, 100, 50, 3.5, 8.5]
                for _ in range(r.randint(1, 3)):
                    k = r.randrange(6)
                    out[k] = r.choice(values)
                    if r.random() < 0.5:
                        out[k] = Trap(out[k], fuse)
                return out

            with self.subTest(case=i, seed=seed):
                got = self.call(korrin.follow_speed, *args(seed))
                if not firing:
                    want = self.call(reference.follow_speed, *args(seed))
                    self.assertEqual(repr(got), repr(want))

    def test_in_out_flow(self):
        def py_flow(vissim, st, run):
            datapoint = {}
            dcm = vissim.Net.DataCollectionMeasurements
            for i in range(1, dcm.Count + 1):
                datapoint[i] = vissim.Net.DataCollectionMeasurements \
                    .ItemByKey(i)
            text = "Vehs(" + str(run) + "," + str(st) + ",All)"
            inflow = datapoint[1].AttValue(text)
            text = "Vehs(" + str(run) + "," + str(st) + ",All)"
            return inflow, datapoint[2].AttValue(text)

        rng = random.Random(SEED + 5)
        for i in range(200):
            firing = i % 2 == 1
            seed = rng.getrandbits(32)

            def build(seed):
                r = random.Random(seed)
                fuse = (Fuse(r.randint(1, 6), r.choice(ERRORS)) if firing
                        else Fuse())
                count = r.choice([0, 1, 2, 3, Trap(2, fuse), 2.0, None,
                                  10 ** 30, True])
                st = r.choice([600, Trap(600, fuse), "x", None])
                run = r.choice([1, Trap(1, fuse), 2.5])
                text = "Vehs(%s,%s,All)" % (_plain(run), _plain(st))
                dc = {}
                for k in (1, 2, 3):
                    dc[k] = {text: r.choice([k, None, Trap(k, fuse)])}
                sim = FakeVissim(dc_count=count, dc_values=dc)
                return sim, st, run

            with self.subTest(case=i, seed=seed):
                got = self.call(korrin.in_out_flow, *build(seed))
                if not firing:
                    want = self.call(py_flow, *build(seed))
                    self.assertEqual(got[0], want[0])
                    self.assertEqual(got[1:] if got[0] != "ok" else
                                     list(got[1]), want[1:] if want[0] !=
                                     "ok" else list(want[1]))


class HostilePrintTest(unittest.TestCase):
    """A print that changes the lists it is given, or raises, installed
    before the module first prints (in a child interpreter)."""

    SCRIPT = r"""
import builtins, random, sys
real_print = builtins.print
state = {"rng": None, "mode": None, "calls": 0, "at": 0, "kept": [],
         "seen": [], "module": None}

def hostile_print(*args, **kwargs):
    s = state
    s["calls"] += 1
    s["seen"].append(tuple(repr(a) for a in args))
    mode, rng = s["mode"], s["rng"]
    if mode is None:
        return
    for a in args:
        if isinstance(a, list):
            s["kept"].append(a)
    if s["calls"] == s["at"]:
        if mode in ("ValueError", "KeyError", "RuntimeError"):
            raise getattr(builtins, mode)("print")
        if mode == "rebind":
            s["module"].follow_speed = lambda *a: -1.5
    lists = [a for a in args if isinstance(a, list)]
    if mode == "keep":
        lists = s["kept"][-3:]
    for a in lists:
        what = rng.randrange(4)
        if what == 0:
            a.clear()
        elif what == 1 and len(a) < 20:
            a.append(rng.choice([None, "x", 10 ** 30, a[0] if a else 3]))
        elif what == 2 and a:
            del a[0]
        elif len(a) < 20:
            a.insert(0, rng.choice([11, 12, 13]))

builtins.print = hostile_print
sys.path.insert(0, sys.argv[1])
import korrin
from tests import test_hostile as th

modes = ["clear", "keep", "ValueError", "KeyError", "RuntimeError", "rebind"]
rng = random.Random(int(sys.argv[2]))
bad = 0
for i in range(int(sys.argv[3])):
    seed = rng.getrandbits(32)
    mode = modes[i % len(modes)]
    at = random.Random(seed).randint(1, 12)
    results = []
    for fn, mod in ((korrin.korrin, korrin), (th.reference.korrin,
                                              th.reference)):
        r = random.Random(seed)
        rows, trows, vehicles = th.scene(r)
        sim = th.FakeVissim(vehicles=vehicles)
        state.update(rng=random.Random(seed), mode=mode, calls=0, at=at,
                     kept=[], seen=[], module=mod)
        try:
            res = fn(sim, rows, th.make_frame(trows), None)
            assert res[0] is sim and len(res) == 3
            got = ("ok", res[1:])
        except SystemError as exc:
            sys.stdout.write("SystemError %r case %d\n" % (exc, i))
            bad += 1
            got = None
        except Exception as exc:
            got = ("raised", type(exc).__name__, str(exc))
        finally:
            state["mode"] = None
            th.restore_names()
        results.append((got, state["seen"], sim.log))
    if results[0] != results[1]:
        sys.stdout.write("differs: case %d seed %d mode %s\n"
                         % (i, seed, mode))
        bad += 1
sys.stdout.write("done %d\n" % bad)
"""

    def test_print_that_mutates_or_raises(self):
        assert_child_done(self, self.SCRIPT, SEED, 240)


class RowsChangedByNumbersTest(unittest.TestCase):
    """A vehicle number of the table that changes the attribute rows when
    the step compares it with the rows' own numbers.  Run in a child
    interpreter with the checking allocator, so that a use of a freed row
    shows as a crash there and as a failure here."""

    SCRIPT = r"""
import sys
sys.path.insert(0, sys.argv[1])
import korrin
from tests import test_hostile as th

def run(change, n, tuples):
    rows = []

    class Number(object):
        def __init__(self, v):
            self.v = v

        def __hash__(self):
            return hash(self.v)

        def __eq__(self, other):
            change(rows)
            return other == self.v

        def __int__(self):
            return self.v

    class Held(object):
        pass

    base = 10 ** 20
    for k in range(n):
        row = ["1-%d" % (1 + k % 2), base + k, "630", 1, 50.0, Held(),
               base + k + 1 if k % 3 else None, "V", float(5 * k)]
        rows.append(tuple(row) if tuples else row)
    rows.reverse()
    lead = n - 1 if (n - 1) % 2 == 0 else n - 2
    trows = [{"No": Number(base + k) if k == lead else base + k,
              "VehType": "630", "Lane": str(1 + k % 2), "Link": 1,
              "Pos": float(5 * k)} for k in range(n)]
    sim = th.FakeVissim(vehicles=dict(
        (base + k, {"SafeDist": 1.0, "Speed": 1.0}) for k in range(n)))
    try:
        res = korrin.korrin(sim, rows, th.make_frame(trows), None)
        assert res[0] is sim and len(res) == 3
    except SystemError:
        raise
    except Exception:
        pass
    finally:
        th.restore_names()

def empty(rows):
    del rows[:]

def refill(rows):
    for k, row in enumerate(rows):
        if isinstance(row, list):
            row[1] = k
            row[5] = object()
            row[6] = None
        else:
            rows[k] = ["1-1", k, "100", 1, 1.0, object(), None, "V", 0.0]

def drop_veh(rows):
    if hasattr(korrin, "veh"):
        del korrin.veh
    del rows[1:]

out = sys.stdout
for change in (empty, refill, drop_veh):
    for n in (6, 9, 70, 140):
        for tuples in (False, True):
            run(change, n, tuples)
            out.write(".")
out.write("\ndone\n")
"""

    def test_rows_changed_while_records_are_built(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
        env.setdefault("PYTHONMALLOC", "debug")
        proc = subprocess.Popen([sys.executable, "-c", self.SCRIPT, ROOT],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        out, err = proc.communicate()
        text = (out + err).decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, text[-3000:])
        self.assertTrue(out.decode().rstrip().endswith("done"), text[-3000:])


class HostileLeakTest(unittest.TestCase):
    """Hostile cases that raise, again and again, on the same inputs."""

    ROUNDS = 2000
    SLACK = 8 * 1024

    def test_references_and_memory_stay_flat(self):
        rows, trows, vehicles = scene(random.Random(11))
        # The scene: every vehicle with a leader, all connected, so that
        # both passes and the speed advice run.
        fuses = []

        def fuse(at, action):
            f = Fuse(at, action)
            fuses.append(f)
            return f

        key_trap = Trap(rows[0][1], fuse(2, KeyError))
        eq_trap = Trap(trows[1]["No"], fuse(3, RuntimeError))
        rows_a = [list(r) for r in rows]
        rows_a[0][1] = key_trap
        trows_b = [dict(t) for t in trows]
        trows_b[1]["No"] = eq_trap
        seq = Seq([list(r) for r in rows], fuse(4, TypeError))
        sim_fuse = fuse(3, ValueError)
        hsim = HostileVissim(dict((k, dict(v)) for k, v in vehicles.items()),
                             sim_fuse, None)
        sim = FakeVissim(vehicles=dict((k, dict(v))
                                       for k, v in vehicles.items()))
        table = make_frame(trows)
        table_b = make_frame(trows_b)
        gen_table = make_frame(trows)
        gen_table.__class__ = HFrame
        knobs_case = Case()
        knobs = Knobs(random.Random(1), knobs_case)
        knobs.kind = {"No": "iterable"}
        knobs.fuse = fuse(3, KeyError)
        gen_table._frame_knobs = knobs
        plain_rows = [list(r) for r in rows]
        bad_formula = Trap(1.0, fuse(1, ValueError))

        def formula(*args):
            return bad_formula + 1.0

        cases = [(sim, rows_a, table), (sim, plain_rows, table_b),
                 (sim, seq, table), (hsim, plain_rows, table),
                 (sim, plain_rows, gen_table)]
        tracked = [sim, hsim, rows_a, rows_a[0], key_trap, eq_trap, seq,
                   table, table_b, gen_table, plain_rows, plain_rows[0],
                   bad_formula, REAL["veh"], REAL["follow_speed"]]

        def once():
            for f in fuses:
                f.calls = 0
            for s, r, t in cases:
                try:
                    korrin.korrin(s, r, t, None)
                except ERRORS:
                    pass
            korrin.follow_speed = formula
            try:
                korrin.korrin(sim, plain_rows, table, None)
            except ValueError:
                pass
            korrin.follow_speed = REAL["follow_speed"]
            for s in (sim, hsim):
                del s.log[:]
                del s.write_log[:]
            for t in (table, table_b, gen_table):
                del t.log[:]
            del knobs_case.frames[:]

        clear_caches = getattr(sys, "_clear_internal_caches", None)
        if clear_caches is None:
            clear_caches = sys._clear_type_cache

        def traced_now():
            clear_caches()
            gc.collect()
            return tracemalloc.get_traced_memory()[0]

        with contextlib.redirect_stdout(_Sink()):
            for _ in range(50):
                once()
            gc.collect()
            before = [sys.getrefcount(o) for o in tracked]
            tracemalloc.start()
            try:
                for _ in range(100):
                    once()
                # Two halves: a leak grows in both, while a table of the
                # interpreter's own that is resized once (3.13 resizes its
                # table of interned strings after enough of them came and
                # went) grows in one only.
                grown = []
                for _ in range(2):
                    start = traced_now()
                    for _ in range(self.ROUNDS // 2):
                        once()
                    grown.append(traced_now() - start)
            finally:
                tracemalloc.stop()
            gc.collect()
            after = [sys.getrefcount(o) for o in tracked]
        self.assertEqual(after, before)
        self.assertLess(min(grown), self.SLACK, grown)


if __name__ == "__main__":
    unittest.main()
