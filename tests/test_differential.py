"""Randomized comparison of the compiled main step with the Python version.

Each snapshot is a random road of a few to a few hundred vehicles on two or
three lanes and several links, with ties in ``Pos``, about 40 % connected
vehicles and the odd inconsistency (a vehicle missing from the attribute
rows or from the simulator, leading targets that are absent or None,
repeated numbers, a leader exactly 4 m ahead, a None following distance).
Both implementations get identical inputs; their simulator logs, console
text and results (or exceptions) must agree.
"""

import contextlib
import copy
import io
import os
import random
import sys
import time
import unittest
import warnings

from tests.support.fakesim import FakeVissim, SimError
from tests.support.frame import make_frame, make_pandas
from tests.support.reference import load_reference

reference = load_reference()

try:
    import korrin
    KORRIN_IMPORT_ERROR = None
except ImportError as exc:  # reported by the comparison tests
    korrin = None
    KORRIN_IMPORT_ERROR = exc

try:
    import pandas  # noqa: F401
    HAVE_PANDAS = True
except ImportError:
    HAVE_PANDAS = False

SEED = 20240611
N_FRAME = 300
N_PANDAS = 200

# More seeds on request: KORRIN_DIFF_SEEDS seeds from KORRIN_DIFF_SEED on
# (a fresh one when unset), each with N_FRAME and N_PANDAS snapshots, for
# at most KORRIN_DIFF_SECONDS.
MORE_SEEDS = "KORRIN_DIFF_SEEDS"
FIRST_SEED = "KORRIN_DIFF_SEED"
SECONDS = "KORRIN_DIFF_SECONDS"


# -- snapshot generation ----------------------------------------------------

def _grid(rng, lo, hi):
    """A multiple of 0.5 in [lo, hi], exact in binary, so that gaps and
    distances meet exactly now and then."""
    return rng.randint(int(lo * 2), int(hi * 2)) / 2.0


def _size(rng):
    r = rng.random()
    if r < 0.55:
        return rng.randint(2, 12)
    if r < 0.9:
        return rng.randint(13, 60)
    return rng.randint(61, 300)


def make_snapshot(rng, n=None):
    """A random snapshot: dict with table, rows, sim, cc0 and faults."""
    if n is None:
        n = _size(rng)
    faults = set()
    # a coarse snapshot: whole metres and short gaps, so that the gates and
    # the member test meet their bounds exactly
    coarse = rng.random() < 0.3
    gap, safe_max, follow_max = (8, 6, 10) if coarse else (40, 15, 30)
    lanes = ["1", "2"] if rng.random() < 0.75 else ["1", "2", "3"]
    one_lane = rng.random() < 0.03
    if one_lane:
        faults.add("empty lane")
    numbers = rng.sample(range(1, 6 * n + 50), n)
    cars = []
    for k, no in enumerate(numbers):
        if one_lane:
            lane = "1"
        elif k < 2 and rng.random() < 0.9:
            lane = lanes[k]
        else:
            lane = rng.choice(lanes)
        cars.append({
            "No": no,
            "Lane": lane,
            "Link": rng.choice([1, 2, 3]),
            "VehType": "630" if rng.random() < 0.4 else "100",
        })
    # positions per lane from the rear: mostly free gaps, some ties, some
    # leaders exactly 4 m ahead
    by_lane = {}
    for car in cars:
        by_lane.setdefault(car["Lane"], []).append(car)
    for lane_cars in by_lane.values():
        pos = _grid(rng, 0, 20)
        for k, car in enumerate(lane_cars):
            if k:
                r = rng.random()
                if r < 0.015:
                    pos += 4.0
                elif r < 0.05:
                    pos += 0.0
                else:
                    step = _grid(rng, 1, gap)
                    pos += 4.5 if step == 4.0 else step
            car["Pos"] = pos
        for k, car in enumerate(lane_cars):
            car["leader"] = (lane_cars[k + 1]["No"]
                             if k + 1 < len(lane_cars) else None)
    if n > 3 and rng.random() < 0.3:
        # a tie across lanes
        a, b = rng.sample(cars, 2)
        a["Pos"] = b["Pos"]
    if n > 3 and rng.random() < 0.05:
        cars[rng.randrange(n)]["VehType"] = 630
    if n > 2 and rng.random() < 0.06:
        a, b = rng.sample(range(n), 2)
        cars[a]["No"] = cars[b]["No"]
        faults.add("duplicate")

    sim = {}
    rows = []
    for car in cars:
        safe = _grid(rng, 0, safe_max)
        if coarse or rng.random() < 0.2:
            safe = int(safe)
        speed = _grid(rng, 0, 120) if rng.random() < 0.8 \
            else rng.randint(0, 120)
        sim[car["No"]] = {"SafeDist": safe, "Speed": speed}
        follow = safe if rng.random() < 0.1 else _grid(rng, 0, follow_max)
        if coarse:
            follow = int(follow)
        lead = car["leader"]
        r = rng.random()
        if r < 0.05:
            lead = None
        elif r < 0.09:
            lead = 100000 + rng.randrange(1000)
        elif r < 0.12:
            lead = rng.choice(cars)["No"]
        elif r < 0.14 and lead is not None:
            lead = float(lead)
        rows.append(["%d-%s" % (car["Link"], car["Lane"]), car["No"],
                     car["VehType"], int(car["Lane"]),
                     rng.choice([50.0, 80.0, 100]), follow, lead,
                     "Vehicle" if lead is not None else "None", car["Pos"]])
    rng.shuffle(rows)
    if rows and rng.random() < 0.12:
        del rows[rng.randrange(len(rows))]
        faults.add("row missing")
    if rng.random() < 0.1:
        extra = 200000 + rng.randrange(1000)
        rows.append(["1-1", extra, "630", 1, 50.0, 1.0, None, "None", 3.0])
        sim[extra] = {"SafeDist": 1.0, "Speed": 1.0}
    if rows and rng.random() < 0.05:
        rows[rng.randrange(len(rows))][5] = None
        faults.add("none followdist")
    if rng.random() < 0.1:
        del sim[rng.choice(cars)["No"]]
        faults.add("sim missing")
    if rng.random() < 0.3:
        rows = tuple(tuple(r) for r in rows)

    present = set(car["Lane"] for car in cars)
    if "1" not in present or "2" not in present:
        faults.add("empty lane")
    rng.shuffle(cars)
    if rng.random() < 0.5:
        labels = rng.sample(range(1000, 1000 + 4 * n), n)
    else:
        labels = list(range(n))
    table = []
    for car, label in zip(cars, labels):
        table.append({"No": car["No"], "VehType": car["VehType"],
                      "Lane": car["Lane"], "Link": car["Link"],
                      "Pos": car["Pos"], "label": label})
    return {"table": table, "rows": rows, "sim": sim,
            "cc0": rng.choice([None, 0, "x", 1.5]), "faults": faults}


# -- running ----------------------------------------------------------------

def run(func, snap, use_pandas):
    """Run one implementation; returns (sim, outcome, printed text)."""
    sim = FakeVissim(vehicles=copy.deepcopy(snap["sim"]))
    rows = copy.deepcopy(snap["rows"])
    table = make_pandas(snap["table"]) if use_pandas \
        else make_frame(snap["table"])
    out = io.StringIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with contextlib.redirect_stdout(out):
            try:
                outcome = ("result", func(sim, rows, table, snap["cc0"]))
            except Exception as exc:  # compared, not judged, here
                outcome = ("error", exc)
    return sim, outcome, out.getvalue()


def _describe(outcome, sim):
    kind, value = outcome
    if kind == "error":
        return ("error", type(value), str(value))
    if not isinstance(value, tuple):
        return ("result", type(value), repr(value))
    items = []
    for k, item in enumerate(value):
        if k == 0:
            items.append("Vissim" if item is sim else ("other", repr(item)))
        else:
            items.append((type(item), item))
    return ("result", tuple, tuple(items))


def _compare_runs(first, second):
    """None when two runs agree, else where they part."""
    (sim_m, out_m, text_m), (sim_r, out_r, text_r) = first, second
    desc_m = _describe(out_m, sim_m)
    desc_r = _describe(out_r, sim_r)
    if desc_m != desc_r:
        return "outcome: module %r, reference %r" % (desc_m, desc_r)
    if sim_m.log != sim_r.log:
        for k, (a, b) in enumerate(zip(sim_m.log, sim_r.log)):
            if a != b:
                return "simulator log entry %d: module %r, reference %r" % (
                    k, a, b)
        return "simulator log length: module %d, reference %d" % (
            len(sim_m.log), len(sim_r.log))
    if text_m != text_r:
        lm, lr = text_m.splitlines(), text_r.splitlines()
        for k, (a, b) in enumerate(zip(lm, lr)):
            if a != b:
                return "printed line %d: module %r, reference %r" % (k, a, b)
        return "printed lines: module %d, reference %d" % (len(lm), len(lr))
    return None


def difference(snap, use_pandas):
    """None when both implementations agree, else a short explanation.

    On a pandas table a single cell read gives numpy scalars while tolist()
    gives host numbers; they part at a leader exactly 4 m ahead (numpy
    divides by zero without raising) and in some error texts.  Reading the
    columns as host lists is allowed, so on pandas the module may match
    either the reference on the same pandas table or the reference on the
    Frame double, whose cells are host numbers.
    """
    module_run = run(korrin.korrin, snap, use_pandas)
    why = _compare_runs(module_run, run(reference.korrin, snap, use_pandas))
    if why is not None and use_pandas:
        if _compare_runs(module_run, run(reference.korrin, snap,
                                         False)) is None:
            return None
    return why


def _without(snap, part, k):
    s = dict(snap)
    if part == "table":
        s["table"] = snap["table"][:k] + snap["table"][k + 1:]
    elif part == "rows":
        s["rows"] = type(snap["rows"])(
            list(snap["rows"][:k]) + list(snap["rows"][k + 1:]))
    else:
        s["sim"] = dict(snap["sim"])
        del s["sim"][k]
    return s


def shrink(snap, use_pandas, budget=400):
    """Greedily drop table rows, attribute rows and simulator vehicles
    while the two implementations still disagree."""
    changed = True
    while changed and budget > 0:
        changed = False
        for part in ("table", "rows", "sim"):
            keys = list(snap[part]) if part == "sim" \
                else list(range(len(snap[part])))
            for k in reversed(keys):
                if budget <= 0:
                    break
                budget -= 1
                trial = _without(snap, part, k)
                if difference(trial, use_pandas) is not None:
                    snap = trial
                    changed = True
    return snap


def show(snap):
    return "table=%r\nrows=%r\nsim=%r\ncc0=%r" % (
        snap["table"], snap["rows"], snap["sim"], snap["cc0"])


def snapshots(seed, count):
    rng = random.Random(seed)
    return [make_snapshot(rng) for _ in range(count)]


FOUND = [
    {"table": [{"No": 229, "VehType": "100", "Lane": "1", "Link": 2,
                "Pos": 40.0, "label": 3},
               {"No": 206, "VehType": "630", "Lane": "2", "Link": 3,
                "Pos": 121.0, "label": 28},
               {"No": 288, "VehType": "100", "Lane": "2", "Link": 2,
                "Pos": 126.5, "label": 35}],
     "rows": [["3-2", 206, "630", 2, 80.0, 6, 288, "Vehicle", 121.0]],
     "sim": {206: {"SafeDist": 3, "Speed": 16.0},
             288: {"SafeDist": 1, "Speed": 31.5}},
     "cc0": 1.5},
    {"table": [{"No": 223, "VehType": "630", "Lane": "1", "Link": 1,
                "Pos": 127.5, "label": 1118},
               {"No": 287, "VehType": "630", "Lane": "2", "Link": 1,
                "Pos": 78.0, "label": 1112},
               {"No": 578, "VehType": "100", "Lane": "2", "Link": 3,
                "Pos": 95.0, "label": 1210}],
     "rows": (("1-2", 287, "630", 2, 50.0, 22.0, 578, "Vehicle", 78.0),
              ("1-1", 223, "630", 1, 80.0, 8.5, 21, "Vehicle", 127.5)),
     "sim": {287: {"SafeDist": 9.5, "Speed": 116.5},
             578: {"SafeDist": 4.0, "Speed": 97.5},
             223: {"SafeDist": 4.5, "Speed": 105.0}},
     "cc0": 1.5},
]

FOUND_FOLLOW_SPEED = [
    (31.5, 16.0, 126.5, 121.0, 3.5, 8.5),
    (97.5, 116.5, 95.0, 78.0, 3.5, 8.5),
]


class ReferenceSanity(unittest.TestCase):
    """The Python version and the fixtures themselves behave."""

    def _check(self, use_pandas, count):
        stats = {"complete": 0, "left cut": 0, "right cut": 0,
                 "left write": 0, "right write": 0, "speed": 0,
                 ZeroDivisionError: 0}
        for k, snap in enumerate(snapshots(SEED, count)):
            sim, outcome, text = run(reference.korrin, snap, use_pandas)
            allowed = set()
            faults = snap["faults"]
            if "empty lane" in faults:
                allowed.add(IndexError)
            if "row missing" in faults or "duplicate" in faults:
                allowed.add(KeyError)
            if "sim missing" in faults:
                allowed.add(SimError)
            if "none followdist" in faults:
                allowed.add(TypeError)
            allowed.add(ZeroDivisionError)
            if outcome[0] == "error":
                with self.subTest(snapshot=k):
                    self.assertIn(type(outcome[1]), allowed,
                                  "%r\n%s" % (outcome[1], show(snap)))
                if type(outcome[1]) in stats:
                    stats[type(outcome[1])] += 1
            else:
                stats["complete"] += 1
                self.assertIs(outcome[1][0], sim)
            lines = text.splitlines()
            for a, b in zip(lines, lines[1:]):
                if a == "update-------":
                    side = "left" if "left" in b else "right"
                    stats[side + " cut"] += 1
            for number, name, value in sim.writes():
                if name == "Speed":
                    stats["speed"] += 1
            stats["left write"] += lines.count("LLLLLLLLLLLLLL")
            stats["right write"] += lines.count("RRRRRRRRRRRRRR")
        return stats

    def test_reference_frame(self):
        stats = self._check(False, N_FRAME)
        for key, value in stats.items():
            with self.subTest(what=key):
                self.assertGreater(value, 3, stats)
        self.assertGreater(stats["complete"], N_FRAME // 2, stats)

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not importable")
    def test_reference_pandas(self):
        stats = self._check(True, N_PANDAS)
        self.assertGreater(stats["complete"], N_PANDAS // 2, stats)

    def test_reference_empty_lane(self):
        table = [{"No": 1, "VehType": "630", "Lane": "1", "Link": 1,
                  "Pos": 5.0}]
        snap = {"table": table, "rows": [["1-1", 1, "630", 1, 50, 1.0, None,
                                          "None", 5.0]],
                "sim": {1: {"SafeDist": 1.0, "Speed": 1.0}}, "cc0": None}
        sim, outcome, text = run(reference.korrin, snap, False)
        self.assertEqual(outcome[0], "error")
        self.assertIs(type(outcome[1]), IndexError)
        self.assertEqual(str(outcome[1]), "list index out of range")
        self.assertEqual((sim.log, text), ([], ""))


class ModuleMatchesReference(unittest.TestCase):
    """The compiled step agrees with the Python version snapshot by
    snapshot."""

    def _compare(self, use_pandas, seed, count):
        if korrin is None:
            raise ImportError("korrin is not importable: %s"
                              % (KORRIN_IMPORT_ERROR,))
        snaps = snapshots(seed, count)
        first_sim, first, first_text = run(korrin.korrin, snaps[0],
                                           use_pandas)
        if first[0] == "error" and type(first[1]) is NotImplementedError:
            self.skipTest("korrin.korrin raises NotImplementedError; "
                          "module comparison skipped until it is built")
        failures = []
        for k, snap in enumerate(snaps):
            why = difference(snap, use_pandas)
            if why is not None:
                failures.append((len(snap["table"]), k, snap, why))
        if failures:
            failures.sort(key=lambda f: (f[0], f[1]))
            n, k, snap, why = failures[0]
            small = shrink(snap, use_pandas)
            self.fail("%d of %d snapshots differ (first: %s)\n"
                      "smallest, shrunk (snapshot %d): %s\n%s" % (
                          len(failures), count,
                          ", ".join(str(f[1]) for f in failures[:10]),
                          k, difference(small, use_pandas), show(small)))

    def test_frame(self):
        self._compare(False, SEED, N_FRAME)

    def test_found_cases(self):
        # snapshots that once told the two apart, kept as they were shrunk
        if korrin is None:
            raise ImportError("korrin is not importable: %s"
                              % (KORRIN_IMPORT_ERROR,))
        for k, snap in enumerate(FOUND):
            for use_pandas in (False, True) if HAVE_PANDAS else (False,):
                with self.subTest(case=k, pandas=use_pandas):
                    why = difference(snap, use_pandas)
                    if why is not None and "NotImplementedError" in why:
                        self.skipTest("korrin.korrin raises "
                                      "NotImplementedError")
                    self.assertIsNone(why, show(snap))

    def test_rebound_names(self):
        # veh and follow_speed are looked up in each module's namespace at
        # the time of use: rebind both, on both sides, to recording wrappers
        if korrin is None:
            raise ImportError("korrin is not importable: %s"
                              % (KORRIN_IMPORT_ERROR,))
        saved = {}
        logs = {}

        def wrap(mod, name, inner):
            log = logs.setdefault((mod.__name__, name), [])

            def recorded(*args):
                log.append(tuple((type(a), a) for a in args))
                return inner(*args)
            saved[(mod, name)] = getattr(mod, name)
            setattr(mod, name, recorded)

        for mod in (korrin, reference):
            wrap(mod, "follow_speed", reference.follow_speed)
            wrap(mod, "veh", reference.veh)
        try:
            for k, snap in enumerate(snapshots(SEED + 2, 60)):
                for log in logs.values():
                    del log[:]
                why = difference(snap, False)
                if why is not None and "NotImplementedError" in why:
                    self.skipTest("korrin.korrin raises NotImplementedError")
                with self.subTest(snapshot=k):
                    self.assertIsNone(why, show(snap))
                    for name in ("follow_speed", "veh"):
                        self.assertEqual(
                            logs[(korrin.__name__, name)],
                            logs[(reference.__name__, name)], name)
        finally:
            for (mod, name), value in saved.items():
                setattr(mod, name, value)

    def test_follow_speed_values(self):
        # follow_speed on its own, where the square of the gap ratio is
        # rounded differently by pow() and by a multiplication
        if korrin is None:
            raise ImportError("korrin is not importable: %s"
                              % (KORRIN_IMPORT_ERROR,))
        for args in FOUND_FOLLOW_SPEED:
            with self.subTest(args=args):
                self.assertEqual(repr(korrin.follow_speed(*args)),
                                 repr(reference.follow_speed(*args)))

    def test_follow_speed_sample(self):
        # follow_speed over realistic speeds and gaps, each result exactly
        # that of the interpreter's arithmetic: a pow of the module's own
        # that rounds differently from the interpreter's float power (as
        # mingw-w64's does) changes about one result in a hundred
        if korrin is None:
            raise ImportError("korrin is not importable: %s"
                              % (KORRIN_IMPORT_ERROR,))
        rng = random.Random(SEED + 5)
        differ = []
        for _ in range(20000):
            pl = round(rng.uniform(0, 2000), 2)
            args = (round(rng.uniform(0, 130), 2), round(rng.uniform(0, 130), 2),
                    round(pl + rng.uniform(4.5, 300), 2), pl,
                    rng.choice([3.5, round(rng.uniform(0.5, 5), 2)]),
                    rng.choice([8.5, round(rng.uniform(1, 10), 2)]))
            got, want = korrin.follow_speed(*args), reference.follow_speed(*args)
            if repr(got) != repr(want):
                differ.append((args, got, want))
        self.assertEqual(differ[:5], [], "%d of 20000 differ" % len(differ))

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not importable")
    def test_pandas(self):
        self._compare(True, SEED + 1, N_PANDAS)

    def test_more_seeds(self):
        count = int(os.environ.get(MORE_SEEDS) or 0)
        if count <= 0:
            self.skipTest("%s is not set" % MORE_SEEDS)
        first = os.environ.get(FIRST_SEED)
        first = int(first) if first else random.SystemRandom().randrange(
            2 ** 31)
        seconds = float(os.environ.get(SECONDS) or 600)
        sys.stderr.write(
            "\ntest_more_seeds: seeds %d to %d; to run them again: "
            "%s=%d %s=%d python3 -m unittest "
            "tests.test_differential.ModuleMatchesReference.test_more_seeds"
            "\n" % (first, first + count - 1, FIRST_SEED, first,
                     MORE_SEEDS, count))
        deadline = time.monotonic() + seconds
        done = 0
        for seed in range(first, first + count):
            if time.monotonic() > deadline:
                break
            for use_pandas in (False, True) if HAVE_PANDAS else (False,):
                with self.subTest(seed=seed, pandas=use_pandas):
                    self._compare(use_pandas, seed,
                                  N_PANDAS if use_pandas else N_FRAME)
            done += 1
        sys.stderr.write("test_more_seeds: %d of %d seeds in %.0f s\n" % (
            done, count, seconds - (deadline - time.monotonic())))


if __name__ == "__main__":
    unittest.main()
