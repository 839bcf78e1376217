"""The sweep engine's speed-up and overhead.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_sweep.py [--duration S] [--runs N]

16 runs (4 shares x 2 seeds x with and without control, 120 s simulated
each by default) on a LocalCluster of 1, 2, 4 and 8 worker processes (as
many of these as the machine has cores).  For each: the wall time from the
first submission to the last row in runs.csv, the speed-up against one
worker and its ratio to the number of workers (goal: at least 0.8), and the
engine's overhead per run, that is, the workers' time not spent inside a
run, (workers x wall - sum of the runs' own wall_s) / runs.  Then the
engine's cost of one task by itself: a round of tasks that do nothing.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from korrin_sumo.sweep.ledger import Ledger  # noqa: E402
from korrin_sumo.run.parameters import Parameters  # noqa: E402
from korrin_sumo.sweep.engine import Engine, cores  # noqa: E402
from korrin_sumo.sweep.grid import Grid  # noqa: E402
from korrin_sumo.sweep.runner import execute  # noqa: E402


def nothing(_: int) -> int:
    return 0


def task_cost(engine: Engine, count: int) -> float:
    """Seconds per task of `count` empty tasks, submitted at once."""
    from distributed import as_completed
    client = engine.client
    started = time.perf_counter()
    futures = [client.submit(nothing, k, pure=False) for k in range(count)]
    for future in as_completed(futures):
        future.result()
    return (time.perf_counter() - started) / count


def main(argv: list = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--duration", type=float, default=120.0,
                        help="simulated seconds per run (default 120)")
    parser.add_argument("--seeds", type=int, default=2,
                        help="seeds per share and mode (default 2: 16 runs)")
    args = parser.parse_args(argv)
    available = cores()
    grid = Grid(Parameters(duration=args.duration),
                {"share": [0.25, 0.5, 0.75, 1.0], "seed": list(range(1, args.seeds + 1))})
    runs = len(grid.runs())
    print("Python %s, %d cores, %d runs of %g s simulated"
          % (sys.version.split()[0], available, runs, args.duration))
    print("%8s %10s %10s %9s %12s %14s %12s" % (
        "workers", "wall", "sum runs", "speed-up", "speed-up/n", "overhead/run",
        "empty task"))
    single = None
    for workers in (1, 2, 4, 8):
        if workers > available:
            break
        directory = tempfile.mkdtemp(prefix="korrin-bench-sweep-")
        try:
            with Engine(workers=workers) as engine:
                outcome = execute(grid, engine, Ledger(directory), [])
                empty = task_cost(engine, 200)
        finally:
            shutil.rmtree(directory, True)
        bad = [row for row in outcome.rows if row["error"]]
        if bad:
            raise SystemExit("a run failed: %s" % bad[0]["error"])
        busy = sum(row["wall_s"] for row in outcome.rows)
        single = single or outcome.wall_s
        speed_up = single / outcome.wall_s
        overhead = (workers * outcome.wall_s - busy) / runs
        print("%8d %9.2fs %9.2fs %9.2f %12.2f %13.3fs %10.2fms  (%.0f %% of a run)"
              % (workers, outcome.wall_s, busy, speed_up, speed_up / workers,
                 overhead, empty * 1e3, 100 * overhead / (busy / runs)))


if __name__ == "__main__":
    main()
