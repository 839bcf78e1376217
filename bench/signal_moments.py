"""The outcome of a signal at each moment of a command's first 0.3 s.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/signal_moments.py [--step S] [--until S]
        [--repeat N] [--jobs N]

For the console command's script and for python3 -m korrin_sumo, Ctrl-C
and SIGTERM at every `--step` seconds (0.005 by default) from 0 to
`--until` (0.3), `--repeat` times each (1): one row per moment, with the
count of each outcome (tests/support/moments.py: clean, before the
interpreter's handler, the interpreter's own start-up, fault).  The
suite's test (tests/test_sumo_start.py) runs the same moments once.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from tests.support import moments  # noqa: E402

CASES = [("korrin-sumo", signal.SIGINT), ("-m", signal.SIGINT),
         ("korrin-sumo", signal.SIGTERM), ("-m", signal.SIGTERM)]
SHORT = {"clean": "ok", "before": "pre", "interpreter": "int", "fault": "FAULT"}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--step", type=float, default=0.005)
    parser.add_argument("--until", type=float, default=0.3)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    a = parser.parse_args()
    commands = moments.commands()
    times = [i * a.step for i in range(int(round(a.until / a.step)) + 1)]
    jobs = [(c, n, t) for t in times for c, n in CASES for _ in range(a.repeat)]
    with ThreadPoolExecutor(a.jobs) as pool:
        found = list(pool.map(lambda j: moments.outcome(commands[j[0]], j[2], j[1])[0], jobs))
    table = {}
    for (c, n, t), kind in zip(jobs, found):
        table.setdefault(t, {}).setdefault((c, n), Counter())[kind] += 1
    print("moment s  " + "  ".join("%-18s" % ("%s %s" % (c, signal.Signals(n).name))
                                   for c, n in CASES))
    for t in times:
        print("%8.3f  " % t + "  ".join(
            "%-18s" % " ".join("%s %d" % (SHORT[k], v) for k, v in sorted(table[t][case].items()))
            for case in CASES))
    total = Counter(found)
    print("total: " + ", ".join("%s %d" % (k, v) for k, v in sorted(total.items())))


if __name__ == "__main__":
    main()
