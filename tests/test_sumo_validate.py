"""`korrin-sumo validate --quick` on real SUMO and a real Dask cluster:
its outputs, each result beside its references, an outside-band result
explained, the single-lane experiments' physics, a resume with nothing
left to run, and its refusals; the saturation flow's arithmetic."""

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
                     "validation-diagram.png", "validation-released-queue.png",
                     "lane-drop/runs.csv", "ring/runs.csv", "released-queue/runs.csv"):
            self.assertGreater(os.path.getsize(os.path.join(self.out, name)), 0, name)
        with open(os.path.join(self.out, "validation.json"), encoding="utf-8") as f:
            found = json.load(f)
        results = found["results"]
        experiments = {r["experiment"] for r in results}
        self.assertEqual(experiments, {"released queue", "free-flow capacity",
                                       "lane drop, share 1", "lane drop by share"})
        for experiment in experiments - {"lane drop by share"}:
            models = {r["model"] for r in results if r["experiment"] == experiment}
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
        # band at the drop for the reason measured beside it
        self.assertEqual(by["lane drop, share 1", "cacc"]["realized_share"], 1.0)
        sumo = by["lane drop, share 1", "cacc-sumo"]
        self.assertEqual(sumo["verdict"], "below")
        self.assertIn("collisionAvoidanceOverride", sumo["why"])
        self.assertGreater(sumo["ttc_conflicts"], 0)
        self.assertGreater(by["lane drop, share 1", "cacc"]["measured"]["mean"],
                           sumo["measured"]["mean"])
        # On one lane, no merge: SUMO's ACC is slow out of a queue whatever
        # its settings, CACC quick, and the override changes nothing; on
        # the ring CACC's short gap carries the most.
        queue = {m: by["released queue", m]["measured"]["mean"] for m in
                 ("krauss", "acc", "acc-sumo", "cacc", "cacc-sumo")}
        self.assertLess(queue["acc"], 1600)
        self.assertLess(queue["acc-sumo"], 1600)
        self.assertGreater(queue["cacc"], queue["krauss"] + 300)
        self.assertAlmostEqual(queue["cacc"], queue["cacc-sumo"], delta=30)
        self.assertEqual(by["released queue", "cacc"]["plain_sumo"], 3691)
        ring = {m: by["free-flow capacity", m]["measured"]["mean"] for m in ("krauss", "cacc")}
        self.assertGreater(ring["cacc"], ring["krauss"] + 1000)
        self.assertEqual(len(found["diagram"]), 6 * 3)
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
                         ["validation-diagram.png", "validation-lane-drop.png",
                          "validation-released-queue.png"])
        for args, words in [(["--quick", "--out", self.out], "--resume"),
                            (["--workers", "0", "--out", os.path.join(self.work, "x")],
                             "--workers")]:
            with self.subTest(args=args):
                done = validate(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)


class SaturationFlow(unittest.TestCase):

    def test_from_the_fifth_vehicle_on(self):
        from korrin_sumo.validate.single_lane import FIRST_COUNTED, QUEUE, saturation_flow
        self.assertEqual(FIRST_COUNTED, 5)
        # start-up losses in the first four headways are left out
        steady = [0.0, 3.0, 5.5, 7.5] + [7.5 + 1.2 * k for k in range(1, QUEUE - 3)]
        self.assertAlmostEqual(saturation_flow(steady), 3600 / 1.2, places=6)
        self.assertNotEqual(saturation_flow(steady[:-1]), saturation_flow(steady[:-1]))


if __name__ == "__main__":
    unittest.main()
