"""Memory and time at the largest sizes the options accept.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_limits.py [--part run|grid|both]
        [--root DIR] [--longest S] [--road-args "..."] [--workers N]

run:  the peak memory (the process's largest resident size, libsumo in
      it) of a 900 s run and of the longest run the options accept
      (`--longest`, a day by default), on the same road (`--road-args`,
      by default a short road of light traffic, `--length 500 --flow 600`,
      to keep the day's 864,000 steps to a few minutes); goal: the longest
      within 1.3x of the 900 s run.
grid: a sweep of the largest grid the options accept (100,000 runs: 5
      shares x 10,000 seeds x 2 controllers) on a local cluster of
      `--workers` (1) processes, stopped where it gives out its first run
      (`--at planned`, KORRIN_SUMO_PAUSE=planned) or once the first is
      recorded (`--at recorded`; a run of 60 s takes about 1 s of it; a
      checkout without the first pause has the second): the time from its
      start and the resident memory of its process and of the process tree
      then; goals: under 10 s and under 500 MB.

`--root` runs another checkout's korrin_sumo (a copy of main's, for the
figures before a change); the korrin module is this one's.
"""

from __future__ import annotations

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def environment(root: str) -> Dict[str, str]:
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([root, os.path.dirname(os.path.abspath(korrin.__file__))])
    env.pop("KORRIN_SUMO_PAUSE", None)
    return env


def peak_run(root: str, args: List[str], folder: Optional[str] = None) -> Tuple[float, float]:
    """(peak resident MB (MiB), wall s) of `korrin_sumo run ARGS`, its DIR
    in a new folder in `folder` (the system's temporary folder by
    default), removed once the run is over."""
    out = tempfile.mkdtemp(prefix="bench-limits-", dir=folder)
    try:
        started = time.perf_counter()
        child = subprocess.Popen([sys.executable, "-m", "korrin_sumo", "run", "--out",
                                  os.path.join(out, "run")] + args, cwd=out,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=environment(root))
        _, status, usage = os.wait4(child.pid, 0)
        err = child.stderr.read().decode() if child.stderr else ""
        if status != 0:
            raise SystemExit("run %s failed: %s" % (" ".join(args), err[-500:]))
        return usage.ru_maxrss / 1024.0, time.perf_counter() - started
    finally:
        shutil.rmtree(out, ignore_errors=True)


def resident_mb(pids: List[int]) -> float:
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def tree(pid: int) -> List[int]:
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            threads = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for thread in threads:      # a child is its parent thread's
            try:
                with open("/proc/%d/task/%s/children" % (p, thread)) as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return found


def planned(root: str, workers: int, at: str) -> Tuple[float, float, float]:
    """(s to the pause `at`, MB of the sweep's process, MB of its tree)
    for the largest grid."""
    out = tempfile.mkdtemp(prefix="bench-limits-")
    env = environment(root)
    env["KORRIN_SUMO_PAUSE"] = at
    try:
        started = time.perf_counter()
        child = subprocess.Popen(
            [sys.executable, "-m", "korrin_sumo", "sweep", "--shares", "0,0.25,0.5,0.75,1",
             "--seeds", "1-10000", "--controllers", "korrin,none", "--workers", str(workers),
             "--duration", "60", "--out", os.path.join(out, "sweep")],
            cwd=out, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=env, start_new_session=True)
        assert child.stderr is not None
        line = child.stderr.readline().decode()
        wall = time.perf_counter() - started
        if "paused at %s" % at not in line:
            child.kill()
            raise SystemExit("no pause at %s: %r" % (at, line))
        mine, all_ = resident_mb([child.pid]), resident_mb(tree(child.pid))
        os.killpg(child.pid, signal.SIGTERM)
        child.communicate(timeout=120)
        return wall, mine, all_
    finally:
        shutil.rmtree(out, ignore_errors=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--part", choices=("run", "grid", "both"), default="both")
    parser.add_argument("--root", default=ROOT)
    parser.add_argument("--longest", type=float, default=86400.0)
    parser.add_argument("--road-args", default="--length 500 --flow 600")
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--at", choices=("planned", "recorded"), default="planned")
    a = parser.parse_args()
    root = os.path.abspath(a.root)
    print("korrin_sumo of %s" % root)
    if a.part in ("run", "both"):
        road = shlex.split(a.road_args)
        short, short_s = peak_run(root, ["--duration", "900"] + road)
        long, long_s = peak_run(root, ["--duration", "%g" % a.longest] + road)
        print("run %s: 900 s peak %.0f MB (%.0f s); %g s peak %.0f MB (%.0f s): %.2fx "
              "(goal at most 1.3x)" % (a.road_args, short, short_s, a.longest, long, long_s,
                                        long / short))
    if a.part in ("grid", "both"):
        wall, mine, all_ = planned(root, a.workers, a.at)
        print("grid of 100000 runs, %d worker(s), at %s: %.1f s (goal under 10 s); the "
              "sweep's process %.0f MB, its tree %.0f MB (goal under 500 MB)"
              % (a.workers, a.at, wall, mine, all_))


if __name__ == "__main__":
    main()
