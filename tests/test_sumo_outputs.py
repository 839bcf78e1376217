"""The outputs of a few fixed runs and of a small sweep, byte for byte
against references: a change of the code that is not meant to change what
a run writes must leave every file as it was.

Every option is given on the command line, so that a change of a default
does not touch these runs.  The wall times (summary.json's `wall_s` and
`timing`, runs.csv's `wall_s`, sweep.json's `wall_s`) are the only parts
left out; everything else, the figures included, is compared as written.

When an output changes on purpose, make the references anew and say so in
the commit:

    B=$(bash tools/build /usr/bin/python3 | tail -n 1)
    PYTHONPATH=$B:. /usr/bin/python3 -m tests.test_sumo_outputs --write

which runs the same commands and rewrites tests/data/outputs.json.
"""

import csv
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFERENCES = os.path.join(ROOT, "tests", "data", "outputs.json")

ROAD = ["--flow", "1800", "--length", "2000", "--control-every", "1",
        "--step-length", "0.1", "--interval", "60", "--speed-limit", "120",
        "--speed-spread", "0.1", "--collision-check", "bridge", "--korrin-acts", "lanes,speeds",
        "--depart-speed", "max"]
# the car-following models: SUMO's default, Krauss at 1 s, for every vehicle
MODELS = ["--common-model", "krauss"]
SIMPLA = ["--simpla-headway-s", "0.5", "--simpla-join-s", "1.5",
          "--simpla-catchup-speed", "1.1", "--simpla-factors", "own"]
# name: the command line after "python3 -m korrin_sumo"; DIR stands for the
# output directory.
JOBS = {
    "run-korrin": ["run", "--duration", "120", "--share", "0.5", "--seed", "1",
                   "--controller", "korrin", "--speed-writes", "instant",
                   "--lane-change-s", "3", "--lane-hold", "next-write",
                   "--warmup", "60", "--trajectories", "--trajectory-every", "0",
                   "--connected-model", "krauss"]
    + ROAD + MODELS + SIMPLA,
    "run-simpla": ["run", "--duration", "60", "--share", "0.8", "--seed", "2",
                   "--controller", "simpla", "--speed-writes", "bounded",
                   "--lane-change-s", "0", "--lane-hold", "3s", "--warmup", "0",
                   "--connected-model", "krauss"]
    + ROAD + MODELS + SIMPLA,
    "sweep": ["sweep", "--shares", "0.4,1", "--seeds", "1-2", "--duration", "90",
              "--controllers", "korrin,none,simpla", "--workers", "2",
              "--speed-writes", "instant", "--lane-change-s", "3",
              "--lane-hold", "next-write", "--warmup", "30", "--trajectories",
              "--trajectory-every", "1", "--connected-models", "krauss"]
    + ROAD + MODELS + SIMPLA,
}


def _without_wall_times(name, data):
    """The file's bytes with its wall times left out."""
    base = os.path.basename(name)
    if base == "summary.json":
        value = json.loads(data.decode("utf-8"))
        value.pop("wall_s")
        value.pop("timing")
        return json.dumps(value, indent=2).encode("utf-8")
    if base == "sweep.json":
        value = json.loads(data.decode("utf-8"))
        value.pop("wall_s")
        return json.dumps(value, indent=2).encode("utf-8")
    if base == "runs.csv":
        rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
        wall = rows[0].index("wall_s")
        # the rows in the order of their runs, not of their finishing
        body = sorted(row[:wall] + row[wall + 1:] for row in rows[1:])
        buffer = io.StringIO()
        csv.writer(buffer, lineterminator="\n").writerows([rows[0]] + body)
        return buffer.getvalue().encode("utf-8")
    return data


def outputs(job):
    """{file in DIR: sha256 of its bytes} of one job."""
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    with tempfile.TemporaryDirectory(prefix="korrin-outputs-") as work:
        out = os.path.join(work, "out")
        done = subprocess.run([sys.executable, "-m", "korrin_sumo"] + JOBS[job]
                              + ["--out", out], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True,
                              env=env, cwd=work, timeout=600)
        if done.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (job, done.returncode, done.stderr))
        found = {}
        for folder, _, names in os.walk(out):
            for name in names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, out).replace(os.sep, "/")
                with open(path, "rb") as f:
                    data = _without_wall_times(relative, f.read())
                found[relative] = hashlib.sha256(data).hexdigest()
        return found


class OutputsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        with open(REFERENCES, encoding="utf-8") as f:
            cls.references = json.load(f)

    def check(self, job):
        self.assertEqual(outputs(job), self.references[job])

    def test_run_with_korrin_and_trajectories(self):
        self.check("run-korrin")

    def test_run_with_simpla_bounded_writes_and_3s_holds(self):
        self.check("run-simpla")

    def test_sweep_of_every_controller(self):
        self.check("sweep")


def write():
    references = {job: outputs(job) for job in JOBS}
    os.makedirs(os.path.dirname(REFERENCES), exist_ok=True)
    with open(REFERENCES, "w", encoding="utf-8") as f:
        json.dump(references, f, indent=2, sort_keys=True)
        f.write("\n")
    print("wrote %s" % REFERENCES)


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        write()
    else:
        unittest.main()
