"""What a sweep of 1,000 runs costs beyond its runs: planning, resuming and
reporting (goal: under 5 s together).

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_sweep_plan.py [--workers N]

The grid: 5 shares x 10 seeds x korrin and none x --lane-change-s 0, 3 x
--control-every 1, 5, 10, 50, 100 (1,000 runs), of 10 s on a 200 m road,
run for real on a local cluster.  Timed, each in this process as
`korrin-sumo sweep` does it:

- plan: the grid built from the command line's lists, every run's options
  checked (Grid.check), DIR taken and runs.csv prepared (none there yet);
- runs: the engine's runs, for scale only (not part of the goal);
- report: runs.csv read back, the statistics (groups, paired differences,
  levels), sweep.json, every figure and the printed report;
- resume: the same sweep again with --resume, every run already in
  runs.csv: the plan held against DIR's, runs.csv read and matched, none
  left to run, and the report made again.
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from korrin_sumo.cli import _parameters, parser  # noqa: E402
from korrin_sumo.outputs.folder import Folder  # noqa: E402
from korrin_sumo.sweep.engine import Engine  # noqa: E402
from korrin_sumo.sweep.grid import Grid, parse_against, parse_vary  # noqa: E402
from korrin_sumo.sweep.ledger import Ledger  # noqa: E402
from korrin_sumo.sweep.runner import (Outcome, execute, left, prepare, print_report,  # noqa: E402
                                      recorded, report, write_plan)

ARGS = ["sweep", "--shares", "0.2,0.4,0.6,0.8,1", "--seeds", "1-10", "--duration", "10",
        "--length", "200", "--vary", "lane_change_s=0,3",
        "--vary", "control_every=1,5,10,50,100", "--against", "control_every=1"]


def plan(args: argparse.Namespace) -> Grid:
    dimensions = parse_vary(args.vary, {"shares": args.shares, "seeds": args.seeds,
                                        "controllers": args.controllers,
                                        "connected_models": args.connected_models,
                                        "flows": args.flows})
    grid = Grid(_parameters(args), dimensions)
    grid.against = parse_against(args.against, grid)
    grid.check()
    return grid


def main(argv: list = None) -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    options.add_argument("--workers", type=int, default=3,
                         help="worker processes for the runs (default 3)")
    workers = options.parse_args(argv).workers
    directory = tempfile.mkdtemp(prefix="korrin-bench-plan-")
    out = os.path.join(directory, "sweep")
    times = {}
    try:
        a = parser().parse_args(ARGS + ["--out", out])
        for attempt, resume in (("first", False), ("resume", True)):
            started = time.perf_counter()
            grid = plan(a)
            with Folder(out, "sweep").take():
                ledger = Ledger(out)
                kept = prepare(ledger, grid, resume)
                todo = left(grid, kept)
                planned = time.perf_counter()
                if todo:
                    with Engine(workers=workers) as engine:
                        write_plan(out, grid)
                        ran = time.perf_counter()
                        outcome = execute(grid, engine, ledger, kept)
                        runs = time.perf_counter() - ran
                        engine_s = ran - planned
                else:
                    outcome, runs, engine_s = Outcome(list(kept), [], None, 0.0), 0.0, 0.0
                reported = time.perf_counter()
                outcome.rows = recorded(ledger, outcome.rows)
                result = report(grid, outcome, out)
                print_report(result, outcome, out, io.StringIO(), list(grid.against))
                done = time.perf_counter()
            times[attempt] = {"plan": planned - started, "engine": engine_s, "runs": runs,
                              "report": done - reported, "total": done - started,
                              "count": len(grid.runs()), "left": len(todo)}
        first, again = times["first"], times["resume"]
        print("Python %s, %d runs of 10 s on a 200 m road (%d workers)"
              % (sys.version.split()[0], first["count"], workers))
        print("  first: plan %.2f s, engine start %.2f s, runs %.1f s, report %.2f s"
              % (first["plan"], first["engine"], first["runs"], first["report"]))
        print("  resume (%d left): plan and runs.csv %.2f s, report %.2f s, all %.2f s"
              % (again["left"], again["plan"], again["report"], again["total"]))
        beyond = first["plan"] + first["report"] + again["total"]
        print("  beyond the runs and the engine: plan + report + resume = %.2f s (goal: < 5 s)"
              % beyond)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
