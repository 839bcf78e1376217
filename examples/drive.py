"""A small driving script: a two-lane road run through the recording
simulator stand-in, controlled by korrin once per step.

    python3 examples/drive.py [--steps N] [--vehicles N] [--rate R] [--seed S]

The stand-in has no traffic model of its own, so the script moves the
vehicles itself between control steps: every vehicle drives at its current
speed, takes the lane korrin told it to ("DesLane"), and the snapshot for the
next step is made from that.  The vehicle table is a pandas DataFrame where
pandas is installed, the small frame double of the tests otherwise.
"""

import argparse
import contextlib
import io
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import korrin  # noqa: E402
from tests.support.fakesim import FakeVissim  # noqa: E402
from tests.support.frame import make_frame, make_pandas  # noqa: E402

STEP_SECONDS = 0.5


def snapshot(cars):
    """The attribute rows and the table rows of the vehicles, as a
    simulator hands them out: the leading target is the next vehicle ahead
    in the same lane."""
    rows, table = [], []
    by_lane = {}
    for car in sorted(cars, key=lambda c: c["Pos"]):
        by_lane.setdefault(car["Lane"], []).append(car)
    for lane_cars in by_lane.values():
        for k, car in enumerate(lane_cars):
            ahead = lane_cars[k + 1] if k + 1 < len(lane_cars) else None
            follow = ahead["Pos"] - car["Pos"] if ahead else 250.0
            rows.append(["1-%d" % car["Lane"], car["No"], car["VehType"],
                         car["Lane"], 100.0, follow,
                         ahead["No"] if ahead else None,
                         "Vehicle" if ahead else "None", car["Pos"]])
            table.append({"No": car["No"], "VehType": car["VehType"],
                          "Lane": str(car["Lane"]), "Link": 1,
                          "Pos": car["Pos"]})
    return rows, table


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--vehicles", type=int, default=24)
    parser.add_argument("--rate", type=float, default=0.4,
                        help="share of connected vehicles")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)

    cars = []
    for no in range(1, args.vehicles + 1):
        cars.append({"No": no, "Lane": rng.choice((1, 2)), "Pos": rng.uniform(0.0, 15.0 * args.vehicles),
                     "VehType": "630" if rng.random() < args.rate else "100"})
    vehicles = dict((c["No"], {"SafeDist": 6.0, "Speed": rng.uniform(60.0, 90.0)})
                    for c in cars)
    sim = FakeVissim(vehicles=vehicles,
                     dc_values={1: {}, 2: {}}, tt_values={1: {}})
    korrin.change_rate(sim, args.rate)
    print("relative flows: common %.2f, connected %.2f" % (
        sim.rel_flows[2][0]["RelFlow"], sim.rel_flows[2][1]["RelFlow"]))

    for step in range(1, args.steps + 1):
        rows, table_rows = snapshot(cars)
        table = make_pandas(table_rows)
        if table is None:
            table = make_frame(table_rows)
        console = io.StringIO()
        with contextlib.redirect_stdout(console):
            _, intensity, more = korrin.korrin(sim, rows, table, None)
        lines = console.getvalue().splitlines()
        writes = sim.writes()
        changes = sum(1 for w in writes if w[1] == "DesLane")
        print("step %d: mean platoon size %s, share of platoons of two or more %s, "
              "lane changes %d, speed advice %d, console lines %d" % (
                  step, intensity, more, changes,
                  sum(1 for line in lines if line.startswith("........speed_add:")),
                  len(lines)))
        # Move the road on: the lanes and speeds korrin wrote take effect.
        for car in cars:
            state = vehicles[car["No"]]
            car["Lane"] = min(2, max(1, int(state.get("DesLane", car["Lane"]))))
            car["Pos"] += state["Speed"] * STEP_SECONDS / 3.6
        korrin.run_time(1, sim)
        del sim.log[:]

    print("simulation steps run: %d" % sim.steps)


if __name__ == "__main__":
    main()
