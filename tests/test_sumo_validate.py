"""`korrin-sumo validate --quick` on real SUMO and a real Dask cluster:
its outputs, each result beside its references, an outside-band result
explained, a resume with nothing left to run, and its refusals."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setUpModule():
    bridge()


def validate(*args):
    import korrin
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]))
    return subprocess.run([sys.executable, "-m", "korrin_sumo", "validate"] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=env, timeout=600)


class QuickValidation(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="korrin-validate-")
        cls.out = os.path.join(cls.work, "validation")
        cls.done = validate("--quick", "--workers", "2", "--out", cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_results_beside_their_references(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        for name in ("validation.json", "validation.md", "validation-lane-drop.png",
                     "validation-diagram.png", "lane-drop/runs.csv",
                     "fundamental-diagram/runs.csv"):
            self.assertGreater(os.path.getsize(os.path.join(self.out, name)), 0, name)
        with open(os.path.join(self.out, "validation.json"), encoding="utf-8") as f:
            found = json.load(f)
        results = found["results"]
        experiments = {r["experiment"] for r in results}
        self.assertEqual(experiments, {"queue discharge", "free-flow capacity",
                                       "lane drop by share"})
        models = {r["model"] for r in results if r["experiment"] == "queue discharge"}
        self.assertEqual(models, {"krauss", "idm", "acc", "acc-sumo", "cacc", "cacc-sumo"})
        for r in results:
            self.assertTrue(r["reference"]["values"])
            self.assertTrue(all(v["source"] for v in r["reference"]["values"]))
            low, high = r["reference"]["band"]
            mean = r["measured"]["mean"]
            self.assertEqual(r["verdict"], "below" if mean < low else "above"
                             if mean > high else "within")
            self.assertEqual(bool(r["why"]), r["verdict"] != "within", r)
        by = {(r["experiment"], r["model"]): r for r in results}
        # every vehicle connected at share 1, and SUMO's CACC below its
        # band for the reason measured beside it
        self.assertEqual(by["queue discharge", "cacc"]["realized_share"], 1.0)
        sumo = by["queue discharge", "cacc-sumo"]
        self.assertEqual(sumo["verdict"], "below")
        self.assertIn("collisionAvoidanceOverride", sumo["why"])
        self.assertGreater(sumo["ttc_conflicts"], 0)
        self.assertGreater(by["queue discharge", "cacc"]["measured"]["mean"],
                           sumo["measured"]["mean"])
        with open(os.path.join(self.out, "validation.md"), encoding="utf-8") as f:
            table = f.read()
        self.assertEqual(table.count("\n"), len(results) + 2)
        self.assertIn("Shladover", table)

    def test_resume_and_refusals(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        again = validate("--quick", "--workers", "1", "--out", self.out, "--resume")
        self.assertEqual(again.returncode, 0, again.stderr[-3000:])
        with open(os.path.join(self.out, "lane-drop", "runs.csv"), encoding="utf-8") as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 36)   # nothing ran twice
        # the figures drawn again from the files, as for a run or a sweep
        import korrin
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]))
        drawn = subprocess.run([sys.executable, "-m", "korrin_sumo", "plot", self.out],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, env=env, timeout=120)
        self.assertEqual(drawn.returncode, 0, drawn.stderr)
        self.assertEqual(sorted(os.path.basename(p) for p in drawn.stdout.split()),
                         ["validation-diagram.png", "validation-lane-drop.png"])
        for args, words in [(["--quick", "--out", self.out], "--resume"),
                            (["--workers", "0", "--out", os.path.join(self.work, "x")],
                             "--workers")]:
            with self.subTest(args=args):
                done = validate(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)


if __name__ == "__main__":
    unittest.main()
