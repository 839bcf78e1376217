"""The main job, python3 -m korrin_sumo run: a run of the road with and
without korrin in control, its outputs, and its refusals."""

import contextlib
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_steps(directory):
    with open(os.path.join(directory, "steps.csv"), newline="") as f:
        return list(csv.DictReader(f))


def main(*argv):
    """korrin_sumo's command line in this process: (status, stdout, stderr)."""
    from korrin_sumo import cli
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.main(list(argv))
        except SystemExit as exc:
            status = exc.code
    return status, out.getvalue(), err.getvalue()


class Run(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-run-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check_outputs(self, out, control):
        steps = read_steps(out)
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        with open(os.path.join(out, "plot.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(len(steps), 1200)
        self.assertEqual([float(r["time_s"]) for r in steps[:3]], [0.0, 0.1, 0.2])
        counts = summary["counts"]
        total = {k: sum(int(r[k]) for r in steps)
                 for k in ("sent_left", "sent_right", "speeds_advised", "skipped")}
        self.assertEqual(
            (counts["sent_left"], counts["sent_right"], counts["speeds_advised"],
             counts["skipped_steps"], counts["control_steps"]),
            (total["sent_left"], total["sent_right"], total["speeds_advised"],
             total["skipped"], len(steps)))
        self.assertEqual(counts["lane_changes"], counts["sent_left"] + counts["sent_right"])
        counted = [r for r in steps if r["skipped"] == "0"]
        self.assertGreater(len(counted), 1000)
        mean = sum(float(r["intensity"]) for r in counted) / len(counted)
        self.assertAlmostEqual(summary["means"]["intensity"], mean, places=9)
        self.assertTrue(all(r["intensity"] == "" for r in steps if r["skipped"] == "1"))
        intervals = summary["intervals"]
        self.assertEqual([i["interval"] for i in intervals], [1, 2])
        self.assertEqual(summary["totals"]["outflow"], sum(i["outflow"] for i in intervals))
        self.assertGreater(summary["totals"]["inflow"], 40)
        self.assertIsNotNone(intervals[1]["travel_time_s"])
        self.assertEqual(summary["parameters"]["control"], control)
        self.assertGreater(summary["wall_s"], 0)
        return summary, steps

    def test_run_with_control(self):
        out = os.path.join(self.dir, "control")
        status, printed, errors = main("run", "--duration", "120", "--seed", "2", "--out", out)
        self.assertEqual(status, 0, errors)
        summary, steps = self.check_outputs(out, control=True)
        counts = summary["counts"]
        self.assertGreater(counts["sent_left"] + counts["sent_right"], 0)
        self.assertGreater(counts["speeds_advised"], 0)
        with open(os.path.join(out, "korrin.log")) as f:
            log = f.read()
        self.assertEqual(log.count("........speed_add:"), counts["speeds_advised"])
        self.assertEqual(log.count("LLLLLLLLLLLLLL\n"), counts["sent_left"])
        self.assertIn("korrin_sumo run: control", printed)
        self.assertEqual(errors, "")   # no progress bar without a terminal
        self.assertEqual(sorted(os.listdir(out)),
                         ["korrin.log", "plot.png", "steps.csv", "summary.json"])

    def test_run_without_control(self):
        out = os.path.join(self.dir, "plain")
        status, _, errors = main("run", "--duration", "120", "--seed", "2", "--out", out,
                                 "--no-control", "--control-every", "1")
        self.assertEqual(status, 0, errors)
        summary, steps = self.check_outputs(out, control=False)
        counts = summary["counts"]
        self.assertEqual((counts["lane_changes"], counts["speeds_advised"]), (0, 0))
        with open(os.path.join(out, "korrin.log")) as f:
            self.assertEqual(f.read(), "")


class BadArguments(unittest.TestCase):
    """Refused before SUMO starts, with one line and exit status 2."""

    @classmethod
    def setUpClass(cls):
        if sys.version_info < (3, 8):
            raise unittest.SkipTest("the SUMO bridge needs Python 3.8 or later")
        cls.dir = tempfile.mkdtemp(prefix="korrin-args-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_refusals(self):
        a_file = os.path.join(self.dir, "file")
        with open(a_file, "w"):
            pass
        out = os.path.join(self.dir, "never")
        cases = [
            ("--share", "1.5"), ("--share", "-0.1"), ("--share", "nan"),
            ("--duration", "0"), ("--duration", "abc"), ("--seed", "1.5"),
            ("--seed", "-1"), ("--control-every", "0"), ("--flow", "-5"),
            ("--length", "50"), ("--bogus",),
            ("--speed-limit", "5"), ("--speed-limit", "inf"), ("--speed-spread", "-0.1"),
            ("--speed-spread", "0.6"), ("--speed-writes", "soft"), ("--lane-change-s", "-1"),
            ("--lane-change-s", "nan"), ("--lane-hold", "2s"),
        ]
        for args in cases:
            with self.subTest(args=args):
                status, printed, errors = main("run", "--out", out, *args)
                self.assertEqual(status, 2)
                self.assertEqual(printed, "")
                self.assertEqual(len(errors.strip().splitlines()), 1, errors)
                self.assertIn("error", errors)
        self.assertFalse(os.path.exists(out))
        status, _, errors = main("run", "--out", os.path.join(a_file, "sub"))
        self.assertEqual(status, 2)
        self.assertIn("cannot write", errors)
        self.assertEqual(len(errors.strip().splitlines()), 1)

    def test_command_line_entry(self):
        env = dict(os.environ)
        paths = [ROOT] + [os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
        env["PYTHONPATH"] = os.pathsep.join(paths)
        done = subprocess.run([sys.executable, "-m", "korrin_sumo", "run", "--share", "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, env=env, cwd=self.dir)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.strip().count("\n"), 0, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "results")))


if __name__ == "__main__":
    unittest.main()
