"""What a run costs as its traffic grows: runs that fill the road
(duration = length / 30 m/s + 120 s) at the command's defaults, with
korrin, without control and with simpla, each a whole run with its outputs
(`run --out`) in a process of its own, its DIR in a folder of the bench's
own (under build/bench-scale/ of this checkout, never a shared /tmp:
what lies beside DIR costs nothing then, whatever else the machine holds).

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_scale.py [--rows 2000x1800,...]
        [--controllers korrin,none,simpla] [--jobs N] [--repeats N]
        [--scale-duration F] [--checkout DIR] [--write]

--repeats N runs every job N times, the rounds one after another (each
round all jobs), and gives each figure's median; --write writes the
tables into docs/development.md's "What a run costs" section, between
its markers, with the date and the checkout's commit.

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
import datetime
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = ((2000.0, 1800.0), (10000.0, 3600.0), (40000.0, 3600.0))
WORK = os.path.join(ROOT, "build", "bench-scale")
PAGE = os.path.join(ROOT, "docs", "development.md")
BEGIN = "<!-- cost tables: made by bench/bench_scale.py --write -->"
END = "<!-- end of the cost tables -->"
FIGURES = ("vehicles", "wall_s", "sumo_us", "bridge_us", "korrin_us", "all_us", "rss_mb")


def one(length: float, flow: float, duration: float, controller: str,
        work: str) -> Dict[str, Any]:
    """One run in this process, with its outputs in a folder of `work`; its
    figures."""
    try:
        from korrin_sumo.run import simulation as run
        from korrin_sumo.run.parameters import Parameters
    except ImportError:         # a checkout from before korrin_sumo/run/
        from korrin_sumo.study import run  # type: ignore
        from korrin_sumo.study.parameters import Parameters  # type: ignore
    os.makedirs(work, exist_ok=True)
    parent = tempfile.mkdtemp(prefix="run-", dir=work)
    out = os.path.join(parent, "out")
    try:
        started = time.perf_counter()
        summary = run.execute(Parameters(duration=duration, length=length, flow=flow,
                                         controller=controller), out)
        wall = time.perf_counter() - started
        with open(os.path.join(out, "steps.csv"), encoding="utf-8") as f:
            header = f.readline().strip().split(",")
            at = header.index("vehicles")
            vehicle_steps = sum(int(line.split(",")[at]) for line in f)
        sizes = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
    finally:
        shutil.rmtree(parent, ignore_errors=True)
    t = summary["timing"]
    steps = summary["counts"]["control_steps"]
    return {"wall_s": wall, "sumo_s": t["sumo_step_s"],
            "bridge_s": t["stepping_s"] - t["sumo_step_s"] + t["inputs_s"],
            "korrin_s": t["korrin_s"], "vehicle_steps": vehicle_steps,
            "vehicles": vehicle_steps / steps,
            "rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0,
            "sizes": sizes, "conflicts": summary["safety"]["ttc_conflicts"],
            "travel_time_s": summary["totals"]["travel_time_s"]}


def per_vehicle_step(f: Dict[str, Any]) -> Dict[str, float]:
    """A run's figures as the tables give them (µs per vehicle-step)."""
    n = max(1, f["vehicle_steps"])
    return {"vehicles": f["vehicles"], "wall_s": f["wall_s"],
            "sumo_us": 1e6 * f["sumo_s"] / n, "bridge_us": 1e6 * f["bridge_s"] / n,
            "korrin_us": 1e6 * f["korrin_s"] / n, "all_us": 1e6 * f["wall_s"] / n,
            "rss_mb": f["rss_mb"]}


def medians(runs: List[Dict[str, float]]) -> Dict[str, float]:
    return {k: statistics.median(r[k] for r in runs) for k in FIGURES}


def road(length: float, flow: float, first: bool) -> str:
    return "%g km × %g%s" % (length / 1000.0, flow, " veh/h" if first else "")


def tables(found: Dict[Tuple[float, float, str], Dict[str, float]],
           rows: List[Tuple[float, float]], controllers: List[str], repeats: int) -> str:
    """The cost tables (Markdown): korrin against no control and
    simpla per road, then every figure."""
    out = ["| road × demand | %s | SUMO's step | korrin/none |" % " | ".join(controllers),
           "|---|%s---|---|" % ("---|" * len(controllers))]
    for i, (length, flow) in enumerate(rows):
        cells = [found.get((length, flow, c)) for c in controllers]
        steps = [c["sumo_us"] for c in cells if c]
        k, n = found.get((length, flow, "korrin")), found.get((length, flow, "none"))
        out.append("| %s | %s | %s | %s |" % (
            road(length, flow, i == 0),
            " | ".join("%.2f" % c["all_us"] if c else "failed" for c in cells),
            "%.2f" % statistics.median(steps) if steps else "",
            "%.2f" % (k["all_us"] / n["all_us"]) if k and n else ""))
    out += ["", "| road × demand | control | vehicles | wall, s | SUMO's step | the bridge "
            "| korrin | the whole run | peak, MB |", "|---|---|---|---|---|---|---|---|---|"]
    for i, (length, flow) in enumerate(rows):
        for c in controllers:
            f = found.get((length, flow, c))
            if f is None:
                out.append("| %s | %s | failed | | | | | | |" % (road(length, flow, True), c))
                continue
            out.append("| %s | %s | %.0f | %.1f | %.2f | %.2f | %s | %.2f | %.0f |" % (
                road(length, flow, True), c, f["vehicles"], f["wall_s"], f["sumo_us"],
                f["bridge_us"], "%.2f" % f["korrin_us"] if c == "korrin" else "",
                f["all_us"], f["rss_mb"]))
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    out += ["", "(µs of wall time per vehicle-step; medians of %d round%s; made %s at %s by "
            "`bench/bench_scale.py --write`.)"
            % (repeats, "" if repeats == 1 else "s", datetime.date.today().isoformat(),
               commit or "?")]
    return "\n".join(out) + "\n"


def write_page(text: str) -> None:
    with open(PAGE, encoding="utf-8") as f:
        page = f.read()
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    if not pattern.search(page):
        raise SystemExit("bench_scale.py: %s has no cost tables' markers" % PAGE)
    page = pattern.sub(lambda _: BEGIN + "\n\n" + text + "\n" + END, page)
    with open(PAGE, "w", encoding="utf-8") as f:
        f.write(page)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default=",".join("%dx%d" % r for r in ROWS))
    parser.add_argument("--controllers", default="korrin,none,simpla")
    parser.add_argument("--jobs", type=int, default=3, help="runs at once")
    parser.add_argument("--repeats", type=int, default=1, help="rounds of every run")
    parser.add_argument("--work", default=WORK, help="the folder the runs' DIRs go into")
    parser.add_argument("--write", action="store_true",
                        help="write the tables into docs/development.md")
    parser.add_argument("--scale-duration", type=float, default=1.0)
    parser.add_argument("--checkout", default=ROOT,
                        help="the korrin_sumo to run: this checkout, or another one "
                        "(git archive COMMIT | tar -x -C DIR)")
    parser.add_argument("--one", help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.one:
        length, flow, duration, controller = a.one.split(":")
        print(json.dumps(one(float(length), float(flow), float(duration), controller,
                             a.work)))
        return 0
    rows = [tuple(float(x) for x in r.split("x")) for r in a.rows.split(",")]
    controllers = a.controllers.split(",")
    jobs: List[Tuple[float, float, str]] = [(length, flow, c) for _ in range(a.repeats)
                                            for length, flow in rows for c in controllers]
    work = os.path.abspath(a.work)

    def run(job: Tuple[float, float, str]) -> Tuple[Tuple[float, float, str], Dict[str, Any]]:
        length, flow, controller = job
        duration = round(length / 30.0 + 120.0) * a.scale_duration
        path = [os.path.abspath(a.checkout), os.environ.get("PYTHONPATH", "")]
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--one",
                               "%r:%r:%r:%s" % (length, flow, duration, controller),
                               "--work", work],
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
    runs: Dict[Tuple[float, float, str], List[Dict[str, float]]] = {}
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for (length, flow, controller), f in pool.map(run, jobs):
            if "failed" in f:
                print("%-7g %-5g %-7s failed: %s" % (length, flow, controller, f["failed"]),
                      flush=True)
                continue
            runs.setdefault((length, flow, controller), []).append(per_vehicle_step(f))
            n = max(1, f["vehicle_steps"])
            print("%-7g %-5g %-7s %6.0f %8.1f %8.1f %8.1f | %7.2f %7.2f %7.2f %7.2f | %7.0f" % (
                length, flow, controller, f["vehicles"], f["wall_s"], f["sumo_s"],
                f["bridge_s"], 1e6 * f["sumo_s"] / n, 1e6 * f["bridge_s"] / n,
                1e6 * f["korrin_s"] / n, 1e6 * f["wall_s"] / n, f["rss_mb"]), flush=True)
    text = tables({job: medians(found) for job, found in runs.items()},
                  [(length, flow) for length, flow in rows], controllers, a.repeats)
    print()
    print(text, end="")
    if a.write:
        write_page(text)
    shutil.rmtree(work, ignore_errors=True) if not os.listdir(work) else None
    return 0


if __name__ == "__main__":
    sys.exit(main())
