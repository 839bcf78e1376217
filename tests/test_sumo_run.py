"""The main job, python3 -m korrin_sumo run: a run of the road with korrin
in control, without control and with simpla, its outputs, and its
refusals."""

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
import xml.etree.ElementTree as ET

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

    def check_outputs(self, out, controller):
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
        self.assertEqual(summary["parameters"]["controller"], controller)
        self.assertGreater(summary["wall_s"], 0)
        return summary, steps

    def test_run_with_control(self):
        out = os.path.join(self.dir, "control")
        status, printed, errors = main("run", "--duration", "120", "--seed", "2", "--out", out)
        self.assertEqual(status, 0, errors)
        summary, steps = self.check_outputs(out, controller="korrin")
        counts = summary["counts"]
        self.assertGreater(counts["sent_left"] + counts["sent_right"], 0)
        self.assertGreater(counts["speeds_advised"], 0)
        with open(os.path.join(out, "korrin.log")) as f:
            log = f.read()
        self.assertEqual(log.count("........speed_add:"), counts["speeds_advised"])
        self.assertEqual(log.count("LLLLLLLLLLLLLL\n"), counts["sent_left"])
        self.assertIn("korrin_sumo run: controller korrin", printed)
        self.assertEqual(errors, "")   # no progress bar without a terminal
        self.assertEqual(sorted(os.listdir(out)),
                         ["korrin.log", "plot.png", "steps.csv", "summary.json"])

    def test_run_without_control(self):
        out = os.path.join(self.dir, "plain")
        status, _, errors = main("run", "--duration", "120", "--seed", "2", "--out", out,
                                 "--no-control", "--control-every", "1")
        self.assertEqual(status, 0, errors)
        summary, steps = self.check_outputs(out, controller="none")
        counts = summary["counts"]
        self.assertEqual((counts["lane_changes"], counts["speeds_advised"]), (0, 0))
        with open(os.path.join(out, "korrin.log")) as f:
            self.assertEqual(f.read(), "")

    def test_a_simpla_run_and_its_outputs(self):
        from korrin_sumo.study import platooning
        out = os.path.join(self.dir, "simpla")
        status, printed, errors = main(
            "run", "--controller", "simpla", "--duration", "40", "--length", "1000",
            "--flow", "2400", "--share", "0.8", "--seed", "4", "--simpla-join", "2",
            "--out", out)
        self.assertEqual(status, 0, errors)
        self.assertEqual(errors, "")
        self.assertEqual(sorted(os.listdir(out)), ["korrin.log", "plot.png", "simpla.cfg.xml",
                                                   "steps.csv", "summary.json"])
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        p = summary["parameters"]
        self.assertEqual((p["controller"], p["simpla_join_s"], p["simpla_factors"]),
                         ("simpla", 2.0, "own"))
        self.assertGreater(summary["platooning"]["follower_s"], 0)
        self.assertEqual(len(read_steps(out)), 400)
        self.assertEqual(summary["counts"]["speeds_advised"], 0)
        self.assertIn("korrin_sumo run: controller simpla", printed)
        self.assertIn("simpla: vehicle-seconds as leader", printed)
        # The configuration simpla ran with, as simpla reads it.
        root = ET.parse(os.path.join(out, "simpla.cfg.xml")).getroot()
        values = {e.tag: dict(e.attrib) for e in root}
        self.assertEqual(values["vehicleSelectors"], {"value": "630"})
        self.assertEqual(values["maxPlatoonHeadway"], {"value": "2.0"})
        self.assertEqual(values["vTypeMap"]["follower"], platooning.FOLLOWER)
        self.assertEqual(values["speedFactor"]["catchup"], "1.1")
        with open(os.path.join(out, "simpla.cfg.xml")) as f:
            self.assertEqual(f.read(), platooning.config_text(platooning.Settings(join_s=2.0)))
        # The same run with simpla's own resetting of the speed factors.
        status, _, errors = main(
            "run", "--controller", "simpla", "--duration", "40", "--length", "1000",
            "--flow", "2400", "--share", "0.8", "--seed", "4", "--simpla-join", "2",
            "--simpla-factors", "reset", "--out", os.path.join(self.dir, "reset"))
        self.assertEqual(status, 0, errors)
        with open(os.path.join(self.dir, "reset", "summary.json")) as f:
            reset = json.load(f)
        self.assertEqual(reset["parameters"]["simpla_factors"], "reset")
        self.assertNotEqual(reset["totals"], summary["totals"])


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
            ("--length", "50"), ("--bogus",), ("--controller", "simpla2"),
            ("--controller", "none", "--no-control"), ("--simpla-headway", "0"),
            ("--simpla-join", "-1"), ("--simpla-catchup-speed", "0.9"),
            ("--simpla-factors", "mean"),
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
