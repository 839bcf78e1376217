"""What the trajectories cost: the default run with and without
--trajectories, as whole processes in alternate rounds, and where the
extra time goes.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_views.py [--rounds N] [--duration S]

1. `python3 -m korrin_sumo run` and the same with `--trajectories`, one
   after the other in each round, so that a slow spell of the machine
   weighs on both; the medians, and the median of the rounds' ratios.
2. In one process: the run's own time with the recorder attached (which
   writes trajectories.csv.gz as it records) and without, in alternate
   rounds, then reading back the rows time-space.png draws and drawing
   it, each timed on its own.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)


def whole_runs(rounds: int, duration: float) -> None:
    print("== whole processes: run --duration %g, without and with --trajectories" % duration)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([p for p in sys.path if p] + [ROOT])
    plain, traced, ratios = [], [], []
    work = tempfile.mkdtemp(prefix="bench-views-")
    try:
        for k in range(rounds + 1):
            times = []
            for extra in ([], ["--trajectories"]):
                out = os.path.join(work, "out%d" % len(extra))
                command = [sys.executable, "-m", "korrin_sumo", "run", "--duration",
                           repr(duration), "--out", out, *extra]
                t = time.perf_counter()
                subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                               cwd=work)
                times.append(time.perf_counter() - t)
            if k == 0:
                continue        # warm-up
            plain.append(times[0])
            traced.append(times[1])
            ratios.append(times[1] / times[0])
            print("  round %d: %.2f s, %.2f s with trajectories (x%.3f)"
                  % (k, times[0], times[1], ratios[-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("median: %.2f s without, %.2f s with; median ratio %.3f (+%.1f %%)"
          % (statistics.median(plain), statistics.median(traced),
             statistics.median(ratios), 100 * (statistics.median(ratios) - 1)))


def parts(rounds: int, duration: float) -> None:
    from korrin_sumo.outputs.names import TRAJECTORIES
    from korrin_sumo.run import timespace, trajectories
    from korrin_sumo.run.parameters import Parameters
    from korrin_sumo.run.simulation import simulate
    from korrin_sumo.run.views import Views
    print("== in one process, %d rounds" % rounds)
    p = Parameters(duration=duration)
    without, with_recorder = [], []
    summary = None
    data = b""
    for _ in range(rounds):
        t = time.perf_counter()
        simulate(p, None)
        without.append(time.perf_counter() - t)
        views = Views(trajectories.TrajectoryOptions())
        t = time.perf_counter()
        summary, _ = simulate(p, None, views=views)
        with_recorder.append(time.perf_counter() - t)
        data = views.encoded()
    print("the run: %.2f s without the recorder, %.2f s with it, trajectories.csv.gz "
          "written as it goes (medians)"
          % (statistics.median(without), statistics.median(with_recorder)))
    work = tempfile.mkdtemp(prefix="bench-views-")
    try:
        path = os.path.join(work, TRAJECTORIES)
        figure = os.path.join(work, "time-space.png")
        with open(path, "wb") as f:
            f.write(data)
        summary = json.loads(json.dumps(summary))
        read, draw = [], []
        rows = 0
        for _ in range(rounds):
            t = time.perf_counter()
            back = trajectories.figure_rows(path, p.step_length)
            table = back.table()
            read.append(time.perf_counter() - t)
            rows = len(table)
            t = time.perf_counter()
            png, _ = timespace.time_space_png(table, summary)
            with open(figure, "wb") as f:
                f.write(png)
            draw.append(time.perf_counter() - t)
        print("%.0f kB; reading back the %d rows the figure draws %.3f s, drawing %.3f s "
              "(medians)" % (len(data) / 1000, rows, statistics.median(read),
                             statistics.median(draw)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--duration", type=float, default=300.0)
    a = parser.parse_args()
    whole_runs(a.rounds, a.duration)
    parts(max(3, a.rounds // 2), a.duration)


if __name__ == "__main__":
    main()
