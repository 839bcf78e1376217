"""The outputs of the same runs from two checkouts, byte for byte: the
default run (`bash tools/run`'s command), each road with each controller
(with --trajectories), and a small sweep.  Compared: steps.csv, korrin.log,
trajectories.csv(.gz) (its rows, uncompressed), summary.json and runs.csv
without the wall time and where it went; the figures are not compared.

    PYTHONPATH=BUILD /usr/bin/python3 bench/check_identical.py OTHER_CHECKOUT
        [--jobs N] [--keep DIR [--reuse-other]] [--only default,roads,sweep]

OTHER_CHECKOUT is a tree of korrin_sumo (`git archive COMMIT | tar -x -C DIR`);
this checkout is the other.  Each run is `python3 -m korrin_sumo ARGS` in
each tree, with the module of PYTHONPATH.  Prints one line per output
and exits 1 if any differs.
"""

from __future__ import annotations

import argparse
import csv
import gzip
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROADS = ("straight", "lane-drop", "on-ramp", "incident")
CONTROLLERS = ("korrin", "none", "simpla")
# name, command, arguments
RUNS: List[Tuple[str, str, str]] = [("default", "run", "")]
RUNS += [("%s-%s" % (road, c), "run",
          "--road %s --controller %s --duration 600 --trajectories" % (road, c))
         for road in ROADS for c in CONTROLLERS]
RUNS += [("sweep", "sweep", "--shares 0.3,0.7 --seeds 1-2 --duration 300 "
          "--controllers korrin,none,simpla --workers 2")]
GROUPS = {"default": ["default"], "roads": [r[0] for r in RUNS[1:-1]], "sweep": ["sweep"]}
LEFT_OUT = ("wall_s", "timing")
FILES = ("steps.csv", "korrin.log", "trajectories.csv", "trajectories.csv.gz",
         "summary.json", "runs.csv")


def run(tree: str, command: str, args: str, out: str) -> Optional[str]:
    path = os.environ.get("PYTHONPATH", "")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (path, tree) if p))
    done = subprocess.run([sys.executable, "-m", "korrin_sumo", command, *args.split(),
                           "--out", out], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, universal_newlines=True, cwd=tree)
    if done.returncode:
        lines = done.stderr.strip().splitlines()
        return lines[-1] if lines else "exit status %d" % done.returncode
    return None


def _without_timing(value: Any) -> Any:
    if isinstance(value, dict):
        return {k: _without_timing(v) for k, v in value.items() if k not in LEFT_OUT}
    if isinstance(value, list):
        return [_without_timing(v) for v in value]
    return value


def comparable(path: str) -> bytes:
    """The file's contents as compared."""
    name = os.path.basename(path)
    opener = gzip.open if name.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    if name == "summary.json":
        return json.dumps(_without_timing(json.loads(data)), sort_keys=True).encode()
    if name == "runs.csv":
        rows = list(csv.reader(io.StringIO(data.decode("utf-8"))))
        drop = [i for i, column in enumerate(rows[0]) if column in LEFT_OUT] if rows else []
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        for row in sorted([v for i, v in enumerate(row) if i not in drop]
                          for row in rows[1:]):
            writer.writerow(row)
        return ("\n".join(rows[0]) + "\n" + text.getvalue()).encode() if rows else b""
    return data


def outputs(out: str) -> Dict[str, str]:
    """The compared files of one run's or sweep's DIR, by their path in it."""
    found = {}
    for folder, _, names in os.walk(out):
        for name in names:
            if name in FILES:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, out)] = path
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("other", help="the other checkout's tree")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", help="keep the outputs in this folder")
    parser.add_argument("--only", default="default,roads,sweep")
    parser.add_argument("--reuse-other", action="store_true",
                        help="with --keep: the other checkout's outputs kept there "
                        "are not made again")
    a = parser.parse_args()
    wanted = {name for group in a.only.split(",") for name in GROUPS[group]}
    runs = [r for r in RUNS if r[0] in wanted]
    work = os.path.abspath(a.keep) if a.keep else tempfile.mkdtemp(
        prefix="check-identical-", dir=os.path.join(ROOT, "build"))
    os.makedirs(work, exist_ok=True)
    trees = {"other": os.path.abspath(a.other), "this": ROOT}
    jobs = [(side, r) for r in runs for side in trees
            if not (side == "other" and a.reuse_other and a.keep
                    and outputs(os.path.join(work, side, r[0])))]

    def one(job: Tuple[str, Tuple[str, str, str]]) -> Tuple[str, str, Optional[str]]:
        side, (name, command, args) = job
        out = os.path.join(work, side, name)
        shutil.rmtree(out, ignore_errors=True)
        return side, name, run(trees[side], command, args, out)

    failed = False
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        errors = {(side, r[0]): None for r in runs for side in trees}
        errors.update({(side, name): error for side, name, error in pool.map(one, jobs)})
    for name, _, _ in runs:
        for side in trees:
            if errors[(side, name)]:
                print("%-22s %s failed: %s" % (name, side, errors[(side, name)]))
                failed = True
        if any(errors[(side, name)] for side in trees):
            continue
        left = outputs(os.path.join(work, "other", name))
        right = outputs(os.path.join(work, "this", name))
        for path in sorted(set(left) | set(right)):
            if path not in left or path not in right:
                print("%-22s %-40s only in %s" % (name, path,
                                                  "this" if path in right else "other"))
                failed = True
                continue
            same = comparable(left[path]) == comparable(right[path])
            failed = failed or not same
            print("%-22s %-40s %s" % (name, path, "same" if same else "DIFFERS"))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
