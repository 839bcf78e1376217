"""What the road's speeds and the meanings of the Speed and DesLane writes
do to the default run's results, as the tables of docs/vehicle-models.md give them.

    .venv/bin/python bench/bench_driving.py [--part NAME] [--seeds 1-3] [--jobs N]

Every figure is the tool's own: each run is `korrin-sumo run` at the
defaults but for what the table varies, and the figures come from its
summary (after the warm-up, as summary.json gives them); the lane-change
table adds what SUMO's own lane-change output says of the same run
(--sumo-outputs lanechange), over the same counted time.  Each table is
printed as those tables' Markdown rows.

Parts (all by default):

- penalty: the travel-time cost of control (mean travel time with korrin
  in control minus without, per seed and its mean) at shares 0.5 and 1,
  on the default road (108 km/h, korrin's own aim, spread 0.1), on a
  faster road (120 km/h) and with every vehicle desiring 108 km/h
  (spread 0);
- braking: the largest deceleration, the vehicle-steps braking harder than
  the vehicles' deceleration (hard braking) and their emergency
  deceleration, and the travel time, with instant and bounded Speed writes
  and without control;
- reversals: with the DesLane write held 3 s and held until the next
  write, at lane-change durations of 0, 1 and 3 s: the lane changes made,
  those undone by the same vehicle within 10 s (reversals), the vehicles
  that changed and the most changes by one vehicle, the mean travel time,
  and the reasons SUMO gives for the reversing changes.

Runs go in parallel, one per process (libsumo holds one simulation per
process).
"""

from __future__ import annotations

import argparse
import gzip
import os
import shutil
import statistics
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from collections import Counter
from concurrent.futures import ProcessPoolExecutor
from dataclasses import replace
from typing import Any, Dict, List, Optional, Sequence, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from korrin_sumo.sweep.grid import parse_seeds  # noqa: E402
from korrin_sumo.run.parameters import Parameters  # noqa: E402

REVERSAL_S = 10.0    # a change undone within this long is a reversal (the summary's)
# SUMO's reasons of a lane change, in words: a write of the bridge's (a
# DesLane order) is a change through traci
REASONS = {"traci": "korrin's order", "speedGain": "speed gain", "keepRight": "keep right",
           "strategic": "strategic", "cooperative": "cooperative", "sublane": "sublane"}


def changes(path: str, since: float) -> Dict[str, List[Tuple[float, str, str, str]]]:
    """SUMO's lane-change output after time `since`: per vehicle, (time,
    from, to, reason)."""
    found: Dict[str, List[Tuple[float, str, str, str]]] = {}
    with gzip.open(path) as f:
        for _, element in ElementTree.iterparse(f):
            if element.tag == "change" and float(element.get("time", "0")) > since:
                a = element.attrib
                found.setdefault(a["id"], []).append(
                    (float(a["time"]), a["from"], a["to"], a["reason"]))
            element.clear()
    return found


def reversing_reasons(found: Dict[str, List[Tuple[float, str, str, str]]]) -> Counter:
    """The reasons SUMO gives for the changes that undo the same vehicle's
    previous change within REVERSAL_S."""
    reasons: Counter = Counter()
    for made in found.values():
        for (t0, a0, b0, _), (t1, a1, b1, why) in zip(made, made[1:]):
            if a1 == b0 and b1 == a0 and t1 - t0 <= REVERSAL_S:
                reasons[why.split("|")[0]] += 1
    return reasons


def one_run(p: Parameters, lane_output: bool) -> Dict[str, Any]:
    """The summary of the run of `p` as `korrin-sumo run` makes it, with
    what SUMO's lane-change output says of it, if asked."""
    from korrin_sumo.run.simulation import simulate
    from korrin_sumo.run.views import Views
    work = tempfile.mkdtemp(prefix="bench-driving-")
    try:
        views = Views(sumo_outputs=("lanechange",) if lane_output else (), staging=work)
        summary, _ = simulate(p, None, views=views)
        result = dict(summary)
        if lane_output:
            made = changes(views.sumo_files[0], summary["counted"]["from_s"])
            result["changers"] = len(made)
            result["most"] = max((len(m) for m in made.values()), default=0)
            result["reasons"] = dict(reversing_reasons(made))
        views.discard()
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _job(args: Tuple[Parameters, bool]) -> Dict[str, Any]:
    return one_run(*args)


def run_all(jobs: List[Tuple[Parameters, bool]], workers: int) -> List[Dict[str, Any]]:
    import multiprocessing
    with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("spawn")) as pool:
        return list(pool.map(_job, jobs))


def _mean(values: Sequence[float]) -> float:
    return statistics.mean(values) if values else float("nan")


def travel(r: Dict[str, Any]) -> float:
    return r["totals"]["travel_time_s"]


ROADS = [("108 km/h, spread 0.1 (default)", {}),
         ("120 km/h, spread 0.1", {"speed_limit": 120.0}),
         ("108 km/h, spread 0", {"speed_spread": 0.0})]


def penalty(base: Parameters, seeds: List[int], workers: int) -> List[str]:
    plan = [(road, share, seed, controller)
            for road in range(len(ROADS)) for share in (0.5, 1.0) for seed in seeds
            for controller in ("korrin", "none")]
    results = run_all([(replace(base, share=share, seed=seed, controller=controller,
                                **ROADS[road][1]), False)
                       for road, share, seed, controller in plan], workers)
    times = {key: travel(r) for key, r in zip(plan, results)}
    lines = ["| road | share | %s | mean | travel time, control / none |"
             % " | ".join("seed %d" % s for s in seeds)]
    for road, (name, _) in enumerate(ROADS):
        for share in (0.5, 1.0):
            diffs = [times[(road, share, s, "korrin")] - times[(road, share, s, "none")]
                     for s in seeds]
            lines.append("| %s | %g | %s | %.2f | %.1f / %.1f s |" % (
                name, share, " | ".join("%.2f" % d for d in diffs), _mean(diffs),
                _mean([times[(road, share, s, "korrin")] for s in seeds]),
                _mean([times[(road, share, s, "none")] for s in seeds])))
    return lines


MODES = [("`instant`", "korrin", "instant"), ("`bounded` (default)", "korrin", "bounded"),
         ("no control", "none", "bounded")]


def braking(base: Parameters, seeds: List[int], workers: int) -> List[str]:
    plan = [(mode, seed) for mode in range(len(MODES)) for seed in seeds]
    results = run_all([(replace(base, seed=seed, controller=MODES[mode][1],
                                speed_writes=MODES[mode][2]), False)
                       for mode, seed in plan], workers)
    lines = ["| writes | seed | largest deceleration | hard braking (vehicle-steps "
             "above 4.5 m/s²) | emergency braking (above 9 m/s²) | travel time |"]
    for (mode, seed), r in zip(plan, results):
        safety = r["safety"]
        lines.append("| %s | %d | %.1f m/s² | %d | %d | %.2f s |" % (
            MODES[mode][0], seed, safety["max_decel_ms2"], safety["hard_braking"],
            safety["emergency_braking"], travel(r)))
    return lines


def lane_reversals(base: Parameters, seeds: List[int], workers: int) -> List[str]:
    configs = [(hold, duration) for hold in ("3s", "next-write") for duration in (0.0, 1.0, 3.0)]
    plan = [(c, seed) for c in configs for seed in seeds]
    results = run_all([(replace(base, seed=seed, lane_hold=hold, lane_change_s=duration), True)
                       for (hold, duration), seed in plan], workers)
    by: Dict[Any, List[Dict[str, Any]]] = {}
    for (c, _), r in zip(plan, results):
        by.setdefault(c, []).append(r)
    lines = ["| hold | lane change | made | reversed | vehicles that changed | most by one "
             "vehicle | travel time | reasons of the reversing changes |"]
    for (hold, duration), rs in by.items():
        reasons: Counter = Counter()
        for r in rs:
            reasons.update(r["reasons"])
        words = ", ".join("%s %d" % (REASONS.get(why, why), n)
                          for why, n in reasons.most_common()) or "-"
        lines.append("| `%s` | %g s | %d | %d | %d | %d | %.2f s | %s |" % (
            hold, duration, sum(r["lane_changes"]["made"] for r in rs),
            sum(r["lane_changes"]["reversed"] for r in rs), sum(r["changers"] for r in rs),
            max(r["most"] for r in rs), _mean([travel(r) for r in rs]), words))
    return lines


PARTS = {"penalty": penalty, "braking": braking, "reversals": lane_reversals}


def main(argv: Optional[List[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--part", choices=tuple(PARTS) + ("all",), default="all")
    parser.add_argument("--seeds", default="1-3")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    a = parser.parse_args(argv)
    seeds = parse_seeds(a.seeds)
    base = Parameters()
    print("defaults: %g s, share %g, %g veh/h, speed limit %g km/h, spread %g, %s writes, "
          "lane changes %g s held %s; the warm-up as the run takes it"
          % (base.duration, base.share, base.flow, base.speed_limit, base.speed_spread,
             base.speed_writes, base.lane_change_s, base.lane_hold))
    for name, part in PARTS.items():
        if a.part in (name, "all"):
            print("== %s (seeds %s)" % (name, ",".join(map(str, seeds))))
            lines = part(base, seeds, a.jobs)
            # the header, the separator of a Markdown table, the rows
            print(lines[0])
            print("|" + "---|" * (lines[0].count("|") - 1))
            for line in lines[1:]:
                print(line)


if __name__ == "__main__":
    main()
