"""Time one control step of korrin.korrin against the Python version and a
floor.

    python3 bench/bench_step.py [--quick]

Per vehicle count N (two lanes, about 40 % connected vehicles) three things
are timed on the same table and the same tiny simulator stand-in:

  module     korrin.korrin
  reference  bench/reference.py, the cell-by-cell Python version
  floor      every attribute row read once (its nine items), the one
             sort_values, the needed columns read once with tolist() and
             index.tolist(), then the simulator calls that the module made
             (recorded once beforehand) replayed in a tight Python loop,
             with its console text in between: each printed line as a
             ready-made str, one print per line

A second table puts 99 % of the vehicles in one lane; the time per vehicle
at 1,000 and 10,000 vehicles shows whether the step grows linearly.

All printed output goes to an io.StringIO sink, for all three alike.
Times are the best of several repeats (time.perf_counter); the module's
and the floor's repeats alternate.
"""

import argparse
import contextlib
import io
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "bench"))

import reference  # noqa: E402

try:
    import pandas
except ImportError:
    pandas = None
    from tests.support.frame import Frame

try:
    import korrin
except ImportError as exc:
    korrin = None
    KORRIN_MISSING = str(exc)


# -- minimal simulator stand-in ----------------------------------------------

class Vehicle(object):
    __slots__ = ("att",)

    def __init__(self, att):
        self.att = att

    def AttValue(self, name):
        return self.att[name]

    def SetAttValue(self, name, value):
        self.att[name] = value


class Vehicles(object):
    def __init__(self, table):
        self.objects = dict((no, Vehicle(att)) for no, att in table.items())

    def ItemByKey(self, no):
        return self.objects[no]


class Net(object):
    def __init__(self, table):
        self.Vehicles = Vehicles(table)


class Sim(object):
    def __init__(self, table):
        self.Net = Net(table)


# -- recording wrapper: the simulator calls and printed lines, in order -----

class _RecVehicle(object):
    def __init__(self, events, no, inner):
        self.events, self.no, self.inner = events, no, inner

    def AttValue(self, name):
        self.events.append((0, self.no, "AttValue", (name,)))
        return self.inner.AttValue(name)

    def SetAttValue(self, name, value):
        self.events.append((0, self.no, "SetAttValue", (name, value)))
        return self.inner.SetAttValue(name, value)


class _RecVehicles(object):
    def __init__(self, events, inner):
        self.events, self.inner = events, inner

    def ItemByKey(self, no):
        return _RecVehicle(self.events, no, self.inner.ItemByKey(no))


class _RecNet(object):
    def __init__(self, events, inner):
        self.Vehicles = _RecVehicles(events, inner.Vehicles)


class RecordingSim(object):
    def __init__(self, events, inner):
        self.Net = _RecNet(events, inner.Net)


class _RecOut(object):
    """stdout stand-in that files the text of every printed line as an
    event."""

    def __init__(self, events):
        self.events, self.part = events, []

    def write(self, text):
        chunks = (("".join(self.part)) + text).split("\n")
        for line in chunks[:-1]:
            self.events.append((1, line))
        self.part = [chunks[-1]]
        return len(text)

    def flush(self):
        pass


def record(func, data):
    events = []
    sim = RecordingSim(events, Sim(data.fresh_sim()))
    with contextlib.redirect_stdout(_RecOut(events)):
        func(sim, data.rows, data.table, None)
    return events


def floor_step(Vissim, rows, table, events):
    for row in rows:
        row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8]
    df = table.sort_values(by=["Pos", "Link"], ascending=True)
    df["No"].tolist()
    df["VehType"].tolist()
    df["Lane"].tolist()
    df["Pos"].tolist()
    df.index.tolist()
    for ev in events:
        if ev[0] == 0:
            getattr(Vissim.Net.Vehicles.ItemByKey(ev[1]), ev[2])(*ev[3])
        else:
            print(ev[1])


# -- data ----------------------------------------------------------------------

class Data(object):
    """A snapshot: vehicle table, attribute rows and simulator contents."""

    def __init__(self, n, share_lane_1, seed):
        rng = random.Random(seed)
        cars = []
        for k in range(n):
            lane = "1" if rng.random() < share_lane_1 else "2"
            cars.append({"No": k + 1, "Lane": lane,
                         "Link": rng.choice([1, 2]),
                         "VehType": "630" if rng.random() < 0.4 else "100",
                         "Pos": rng.uniform(0.0, 12.0 * n)})
        # both lanes must hold a vehicle
        cars[0]["Lane"], cars[1]["Lane"] = "1", "2"
        by_lane = {}
        for car in sorted(cars, key=lambda c: c["Pos"]):
            by_lane.setdefault(car["Lane"], []).append(car)
        self.sim = {}
        rows = []
        for lane_cars in by_lane.values():
            for k, car in enumerate(lane_cars):
                lead = lane_cars[k + 1]["No"] if k + 1 < len(lane_cars) \
                    else None
                safe = rng.uniform(0.0, 10.0)
                self.sim[car["No"]] = {"SafeDist": safe,
                                       "Speed": rng.uniform(20.0, 100.0)}
                rows.append(["%d-%s" % (car["Link"], car["Lane"]), car["No"],
                             car["VehType"], int(car["Lane"]), 80.0,
                             rng.uniform(0.0, 25.0), lead,
                             "Vehicle" if lead else "None", car["Pos"]])
        rng.shuffle(rows)
        self.rows = rows
        rng.shuffle(cars)
        labels = rng.sample(range(10 * n), n)
        columns = dict((name, [c[name] for c in cars])
                       for name in ("No", "VehType", "Lane", "Link", "Pos"))
        if pandas is not None:
            self.table = pandas.DataFrame(columns, index=labels,
                                          columns=["No", "VehType", "Lane",
                                                   "Link", "Pos"])
        else:
            self.table = Frame(columns, labels)

    def fresh_sim(self):
        return dict((no, dict(att)) for no, att in self.sim.items())


# -- timing --------------------------------------------------------------------

def best_time(call, data, repeats):
    best = None
    for _ in range(repeats):
        sim = Sim(data.fresh_sim())
        sink = io.StringIO()
        with contextlib.redirect_stdout(sink):
            t0 = time.perf_counter()
            call(sim)
            t1 = time.perf_counter()
        if best is None or t1 - t0 < best:
            best = t1 - t0
    return best


def module_available(data):
    if korrin is None:
        return "korrin not importable (%s)" % KORRIN_MISSING
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            korrin.korrin(Sim(data.fresh_sim()), data.rows, data.table, None)
    except NotImplementedError:
        return "korrin.korrin raises NotImplementedError"
    return None


def fmt(seconds):
    if seconds is None:
        return "%12s" % "-"
    if seconds < 1e-3:
        return "%9.1f us" % (seconds * 1e6)
    if seconds < 1.0:
        return "%9.2f ms" % (seconds * 1e3)
    return "%9.3f s " % seconds


def measure(n, share, repeats, with_reference, seed=1):
    data = Data(n, share, seed)
    missing = module_available(data)
    t_mod = t_ref = None
    run_module = lambda s: korrin.korrin(s, data.rows, data.table, None)
    events = record(korrin.korrin if missing is None else reference.korrin,
                    data)
    run_floor = lambda s: floor_step(s, data.rows, data.table, events)
    # The module and the floor take turns, so that drift in the machine's
    # speed (other load, the collector, the caches) weighs on both alike.
    t_floor = None
    for _ in range(repeats):
        if missing is None:
            t = best_time(run_module, data, 1)
            t_mod = t if t_mod is None else min(t_mod, t)
        t = best_time(run_floor, data, 1)
        t_floor = t if t_floor is None else min(t_floor, t)
    if with_reference:
        t_ref = best_time(lambda s: reference.korrin(s, data.rows,
                                                     data.table, None),
                          data, max(1, repeats // 3))
    return t_mod, t_ref, t_floor, len(events), missing


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="fewer repeats, no 10,000-vehicle reference")
    args = parser.parse_args(argv)
    quick = args.quick

    print("Python %s, table: %s" % (
        sys.version.split()[0],
        "pandas %s DataFrame" % pandas.__version__ if pandas is not None
        else "Frame double (pandas is not importable here)"))
    notes = set()

    print()
    print("two lanes, about 40 % connected")
    print("%8s %12s %12s %12s %8s %12s %9s" % (
        "N", "module", "reference", "floor", "events", "module/floor",
        "ref/mod"))
    for n, repeats in ((100, 30), (1000, 30), (10000, 20)):
        if quick:
            repeats = max(1, repeats // 3)
        with_ref = not (quick and n >= 10000)
        t_mod, t_ref, t_floor, events, missing = measure(n, 0.5, repeats,
                                                         with_ref)
        if missing:
            notes.add(missing)
        ratio = "%12.2f" % (t_mod / t_floor) if t_mod else "%12s" % "-"
        speed = "%9.1f" % (t_ref / t_mod) if t_mod and t_ref \
            else "%9s" % "-"
        print("%8d %s %s %s %8d %s %s" % (n, fmt(t_mod), fmt(t_ref),
                                          fmt(t_floor), events, ratio, speed))

    print()
    print("99 % of the vehicles in lane 1 (linear growth: per-vehicle time "
          "stays flat)")
    print("%8s %12s %12s %12s %14s %12s" % (
        "N", "module", "reference", "floor", "module/vehicle",
        "module/floor"))
    per_vehicle = {}
    floor_per_vehicle = {}
    for n, repeats in ((100, 30), (1000, 30), (10000, 20)):
        if quick:
            repeats = max(1, repeats // 2)
        # the reference walks the lane position by position: quadratic here
        t_mod, t_ref, t_floor, events, missing = measure(
            n, 0.99, repeats, n <= 1000, seed=2)
        if missing:
            notes.add(missing)
        per = t_mod / n if t_mod else None
        per_vehicle[n] = per
        floor_per_vehicle[n] = t_floor / n
        ratio = "%12.2f" % (t_mod / t_floor) if t_mod else "%12s" % "-"
        print("%8d %s %s %s %s %s" % (n, fmt(t_mod), fmt(t_ref),
                                      fmt(t_floor), fmt(per).rjust(14),
                                      ratio))
    if per_vehicle.get(1000) and per_vehicle.get(10000):
        print("per-vehicle time 10,000 / 1,000: module %.2f, floor %.2f" % (
            per_vehicle[10000] / per_vehicle[1000],
            floor_per_vehicle[10000] / floor_per_vehicle[1000]))
        print("(the floor grows too: the lists of skipped lead cars are "
              "printed after every lead car and their text grows along "
              "the pass)")
    print("(reference at 10,000 in one lane not timed: its neighbour search "
          "is quadratic there)")

    for note in sorted(notes):
        print("note: %s; the floor replays the reference's calls instead"
              % note)


if __name__ == "__main__":
    main()
