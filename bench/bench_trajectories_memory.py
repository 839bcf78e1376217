"""The peak memory of a run with --trajectories against the same run
without, at several lengths of the run: goal, within 1.3x at any length.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_trajectories_memory.py
        [--durations 1460,2920] [--road-args "--length 40000 --flow 3600"]
        [--jobs 2] [--root DIR]

Each run is `korrin_sumo run` in a process of its own (bench_limits.py's
peak_run), its DIR in a folder of the bench's own (build/bench-trajectories/
of this checkout), removed once the run is over (korrin.log alone is 0.76
GB at 1460 s on the 40 km road).  The peak is the process's largest
resident size (ru_maxrss, as `/usr/bin/time -v` gives it), in MB of
1,000 kB.  `--root` runs another checkout's korrin_sumo (a copy of main's,
for the figures before a change); the korrin module is this one's.
"""

from __future__ import annotations

import argparse
import os
import shlex
from concurrent.futures import ThreadPoolExecutor
from typing import List, Tuple

from bench_limits import ROOT, peak_run

FOLDER = os.path.join(ROOT, "build", "bench-trajectories")
GOAL = 1.3


def peak_mb(root: str, args: List[str]) -> Tuple[float, float]:
    """(peak resident MB, wall s) of `korrin_sumo run ARGS`."""
    mib, wall = peak_run(root, args, FOLDER)
    return mib * 1.024, wall


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--durations", default="1460,2920",
                        help="simulated seconds, comma-separated")
    parser.add_argument("--road-args", default="--length 40000 --flow 3600")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--root", default=ROOT)
    a = parser.parse_args()
    root = os.path.abspath(a.root)
    road = shlex.split(a.road_args)
    durations = [float(d) for d in a.durations.split(",")]
    jobs = [["--duration", "%g" % d] + road + extra
            for d in durations for extra in (["--trajectories"], [])]
    os.makedirs(FOLDER, exist_ok=True)
    with ThreadPoolExecutor(max(1, a.jobs)) as pool:
        found = list(pool.map(lambda args: peak_mb(root, args), jobs))
    print("korrin_sumo of %s, %s" % (root, a.road_args))
    print("| simulated | without trajectories, MB | with, MB | ratio | goal |")
    print("|---|---|---|---|---|")
    for k, d in enumerate(durations):
        (with_mb, _), (without_mb, _) = found[2 * k], found[2 * k + 1]
        ratio = with_mb / without_mb
        print("| %g s | %.0f | %.0f | %.2fx | %s |" % (
            d, without_mb, with_mb, ratio, "met" if ratio <= GOAL else "not met"))


if __name__ == "__main__":
    main()
