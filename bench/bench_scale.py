"""What a run costs as its traffic grows: runs that fill the road
(duration = length / 30 m/s + 120 s), with korrin, without control and
with simpla, each a whole run with its outputs (`run --out`) in a process
of its own.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_scale.py [--rows 2000x1800,...]
        [--controllers korrin,none,simpla] [--jobs N] [--scale-duration F] [--checkout DIR]

Per run: the mean count of vehicles on the road, the wall time, SUMO's
own step (simulationStep), the bridge's share (its work around SUMO's step
and the inputs it gives the driving script: the arrivals, the state's
refresh, the measures, GetMultipleAttributes and the vehicle table),
korrin's own call (with the object-model calls it makes), each in µs per
vehicle-step, and the process's peak resident size.  Rows: LENGTHxFLOW
(m, veh/h).  --scale-duration 2 runs twice as long, for memory that must
not grow with the run's length; --checkout runs another checkout's
korrin_sumo (the module of PYTHONPATH), an older one for instance.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = ((2000.0, 1800.0), (10000.0, 3600.0), (40000.0, 1800.0), (40000.0, 3600.0))


def one(length: float, flow: float, duration: float, controller: str) -> Dict[str, Any]:
    """One run in this process, with its outputs; its figures."""
    try:
        from korrin_sumo.run import simulation as run
        from korrin_sumo.run.parameters import Parameters
    except ImportError:         # a checkout from before korrin_sumo/run/
        from korrin_sumo.study import run  # type: ignore
        from korrin_sumo.study.parameters import Parameters  # type: ignore
    out = tempfile.mkdtemp(prefix="bench-scale-")
    try:
        started = time.perf_counter()
        # The speed limit and speed writes of the figures in docs/development.md
        # (the defaults then).
        summary = run.execute(Parameters(duration=duration, length=length, flow=flow,
                                         controller=controller, speed_limit=120.0,
                                         speed_writes="instant"), out)
        wall = time.perf_counter() - started
        with open(os.path.join(out, "steps.csv"), encoding="utf-8") as f:
            header = f.readline().strip().split(",")
            at = header.index("vehicles")
            vehicle_steps = sum(int(line.split(",")[at]) for line in f)
        sizes = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
    finally:
        shutil.rmtree(out, ignore_errors=True)
    t = summary["timing"]
    steps = summary["counts"]["control_steps"]
    return {"wall_s": wall, "sumo_s": t["sumo_step_s"],
            "bridge_s": t["stepping_s"] - t["sumo_step_s"] + t["inputs_s"],
            "korrin_s": t["korrin_s"], "vehicle_steps": vehicle_steps,
            "vehicles": vehicle_steps / steps,
            "rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0,
            "sizes": sizes, "conflicts": summary["safety"]["ttc_conflicts"],
            "travel_time_s": summary["totals"]["travel_time_s"]}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default=",".join("%dx%d" % r for r in ROWS))
    parser.add_argument("--controllers", default="korrin,none,simpla")
    parser.add_argument("--jobs", type=int, default=3, help="runs at once")
    parser.add_argument("--scale-duration", type=float, default=1.0)
    parser.add_argument("--checkout", default=ROOT,
                        help="the korrin_sumo to run: this checkout, or another one "
                        "(git archive COMMIT | tar -x -C DIR)")
    parser.add_argument("--one", help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.one:
        length, flow, duration, controller = a.one.split(":")
        print(json.dumps(one(float(length), float(flow), float(duration), controller)))
        return 0
    rows = [tuple(float(x) for x in r.split("x")) for r in a.rows.split(",")]
    jobs: List[Tuple[float, float, str]] = [(length, flow, c) for length, flow in rows
                                            for c in a.controllers.split(",")]

    def run(job: Tuple[float, float, str]) -> Tuple[Tuple[float, float, str], Dict[str, Any]]:
        length, flow, controller = job
        duration = round(length / 30.0 + 120.0) * a.scale_duration
        path = [os.path.abspath(a.checkout), os.environ.get("PYTHONPATH", "")]
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--one",
                               "%r:%r:%r:%s" % (length, flow, duration, controller)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, cwd=a.checkout,
                              env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
        if done.returncode:
            lines = done.stderr.strip().splitlines()
            return job, {"failed": lines[-1] if lines else "exit %d" % done.returncode}
        return job, json.loads(done.stdout.strip().splitlines()[-1])

    print("%-7s %-5s %-7s %6s %8s %8s %8s | %7s %7s %7s %7s | %7s" % (
        "length", "veh/h", "control", "veh", "wall s", "SUMO s", "bridge s",
        "us SUMO", "bridge", "korrin", "all", "peak MB"))
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for (length, flow, controller), f in pool.map(run, jobs):
            if "failed" in f:
                print("%-7g %-5g %-7s failed: %s" % (length, flow, controller, f["failed"]),
                      flush=True)
                continue
            n = max(1, f["vehicle_steps"])
            print("%-7g %-5g %-7s %6.0f %8.1f %8.1f %8.1f | %7.2f %7.2f %7.2f %7.2f | %7.0f" % (
                length, flow, controller, f["vehicles"], f["wall_s"], f["sumo_s"],
                f["bridge_s"], 1e6 * f["sumo_s"] / n, 1e6 * f["bridge_s"] / n,
                1e6 * f["korrin_s"] / n, 1e6 * f["wall_s"] / n, f["rss_mb"]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
