"""Time korrin.follow_speed and korrin.slop against the same formulas
written as plain Python functions, on float arguments.

    python3 bench/bench_models.py [--quick]

Each figure is the best of several timeit repeats, in nanoseconds per call;
the last column is how many times faster the module's function is.
"""

import argparse
import os
import sys
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "bench"))

import korrin  # noqa: E402
from reference import follow_speed  # noqa: E402  (the formula in plain Python)


def slop(cur_lane, cur_pos, lane_x, pos_y):
    slop_value = (cur_lane - lane_x) / (cur_pos - pos_y)
    return slop_value


CASES = [
    ("follow_speed", korrin.follow_speed, follow_speed,
     (72.0, 64.8, 130.5, 90.25, 3.5, 8.5)),
    ("slop", korrin.slop, slop, (2.0, 150.0, 1.0, 100.0)),
]


def per_call(func, args, number, repeat):
    timer = timeit.Timer("f(*a)", globals={"f": func, "a": args})
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    args = parser.parse_args(argv)
    number, repeat = (20000, 3) if args.quick else (200000, 7)

    print("Python %s" % sys.version.split()[0])
    print("%-14s %12s %12s %9s" % ("function", "module ns", "python ns", "speed-up"))
    for name, ours, theirs, call_args in CASES:
        if ours(*call_args) != theirs(*call_args):
            raise SystemExit("%s: results differ" % name)
        t_ours = per_call(ours, call_args, number, repeat)
        t_theirs = per_call(theirs, call_args, number, repeat)
        print("%-14s %12.1f %12.1f %8.1fx" % (name, t_ours, t_theirs, t_theirs / t_ours))


if __name__ == "__main__":
    main()
