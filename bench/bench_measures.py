"""What the measures of effectiveness cost: the default run (300 s
simulated, share 0.5, seed 1, korrin in control) with the bridge's
measures and without them, in alternate rounds, so that a slow spell of
the machine weighs on both.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_measures.py [--rounds N] [--duration S]

Prints each round's wall times, the medians and the added share; the
measures may add at most 15 % to the run.  The figures of the two
variants must agree (the measures only read).
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from korrin_sumo.study.parameters import Parameters  # noqa: E402
from korrin_sumo.study.run import simulate  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--duration", type=float, default=300.0)
    a = parser.parse_args()
    p = Parameters(duration=a.duration)
    times = {True: [], False: []}
    figures = {}
    print("round   with measures s   without s")
    for number in range(1, a.rounds + 1):
        order = (True, False) if number % 2 else (False, True)
        for measured in order:
            summary, _ = simulate(p, None, measured=measured)
            times[measured].append(summary["wall_s"])
            figures[measured] = (summary["totals"]["travel_time_s"],
                                 summary["totals"]["outflow"],
                                 summary["counts"]["speeds_advised"])
        print("%5d   %15.3f   %9.3f" % (number, times[True][-1], times[False][-1]))
    with_, without = statistics.median(times[True]), statistics.median(times[False])
    print("median  %15.3f   %9.3f   measures add %.1f %% (limit 15 %%)"
          % (with_, without, 100.0 * (with_ / without - 1)))
    if figures[True] != figures[False]:
        print("the runs differ: %r against %r" % (figures[True], figures[False]))
        return 1
    print("same run either way: travel time %.3f s, outflow %d, speeds advised %d"
          % figures[True])
    return 0


if __name__ == "__main__":
    sys.exit(main())
