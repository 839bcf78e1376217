"""korrin.korrin against its floor (bench_step.py) in instructions, as
valgrind's callgrind counts them: repeatable on a machine busy with other
work, where wall times are not.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_step_instructions.py [--sizes 100,1000,10000]

For each table (two lanes, and 99 % of the vehicles in lane 1) and size N,
a process under callgrind builds the table, makes one call of each kind,
then K more calls of one kind (the module or the floor) with the
collector off; the instructions of a call are the difference between K
and 1 such calls, over K - 1 (K = 21, 11 and 5 for N up to 100, 1,000
and beyond).  Needs valgrind (Debian's
valgrind).
"""

import argparse
import contextlib
import gc
import io
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def calls_for(n):
    """More calls for a small table, whose few instructions the noise of
    the interpreter's own bookkeeping weighs on more."""
    return 21 if n <= 100 else 11 if n <= 1000 else 5


def child(n, share, kind, calls):
    sys.path.insert(0, HERE)
    import bench_step as b
    data = b.Data(n, share, 1 if share == 0.5 else 2)
    events = b.record(b.korrin.korrin, data)

    def module(sim):
        b.korrin.korrin(sim, data.rows, data.table, None)

    def floor(sim):
        b.floor_step(sim, data.rows, data.table, events)

    run = module if kind == "module" else floor
    sims = [b.Sim(data.fresh_sim()) for _ in range(calls)]
    with contextlib.redirect_stdout(io.StringIO()):
        module(b.Sim(data.fresh_sim()))
        floor(b.Sim(data.fresh_sim()))
        gc.collect()
        gc.disable()
        for sim in sims:
            run(sim)


def instructions(n, share, kind, calls):
    done = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable,
         os.path.abspath(__file__), "--child", "%d:%r:%s:%d" % (n, share, kind, calls)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if done.returncode or not found:
        raise SystemExit("callgrind failed: %s" % done.stderr.strip().splitlines()[-1:])
    return int(found.group(1))


def per_call(n, share, kind):
    calls = calls_for(n)
    return (instructions(n, share, kind, calls) - instructions(n, share, kind, 1)) / (calls - 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.child:
        n, share, kind, calls = a.child.split(":")
        child(int(n), float(share), kind, int(calls))
        return
    print("%-24s %8s %14s %14s %12s" % ("table", "N", "module, Ir", "floor, Ir",
                                        "module/floor"))
    for share, name in ((0.5, "two lanes"), (0.99, "99 % in lane 1")):
        for n in (int(x) for x in a.sizes.split(",")):
            module, floor = per_call(n, share, "module"), per_call(n, share, "floor")
            print("%-24s %8d %14.0f %14.0f %12.3f" % (name, n, module, floor, module / floor),
                  flush=True)


if __name__ == "__main__":
    main()
