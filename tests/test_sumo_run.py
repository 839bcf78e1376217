"""The main job, python3 -m korrin_sumo run: a run of the road with korrin
in control, without control and with simpla, its outputs, and its
refusals."""

import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from tests.support.sumo import bridge
from tests.support.command import main

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_steps(directory):
    with open(os.path.join(directory, "steps.csv"), newline="") as f:
        return list(csv.DictReader(f))


class Run(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-run-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check_outputs(self, out, controller, interval=60):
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
        self.assertNotIn("lane_changes", counts)
        for name in ("lane_changes_made", "hard_braking", "mean_speed_kmh"):
            self.assertIn(name, steps[0])
        start = summary["counted"]["from_s"]
        self.assertEqual(summary["lane_changes"]["made"],
                         sum(int(r["lane_changes_made"]) for r in steps
                             if float(r["time_s"]) > start))
        # The platoon means: after the warm-up, over the steps with a platoon.
        counted = [r for r in steps if r["skipped"] == "0" and float(r["time_s"]) >= start
                   and r["platoons"] != "0"]
        self.assertGreater(len(counted), 250)
        mean = sum(float(r["intensity"]) for r in counted) / len(counted)
        self.assertAlmostEqual(summary["means"]["intensity"], mean, places=9)
        self.assertTrue(all(r["intensity"] == "" for r in steps if r["skipped"] == "1"))
        intervals = summary["intervals"]
        count = 120 // interval
        self.assertEqual([i["interval"] for i in intervals], list(range(1, count + 1)))
        # Counted in steps: no float noise (900 * 0.1 is 90.00000000000001).
        self.assertEqual([(i["start_s"], i["end_s"]) for i in intervals],
                         [(k * interval, (k + 1) * interval) for k in range(count)])
        # The default warm-up, twice the free-flow travel time in whole
        # intervals but the run's last interval at most, leaves out the
        # intervals before it.
        self.assertEqual(summary["parameters"]["warmup"], 120.0 - interval)
        counted = [i for i in intervals if i["start_s"] >= 120.0 - interval]
        self.assertEqual(summary["counted"]["first_interval"], counted[0]["interval"])
        self.assertEqual(summary["totals"]["outflow"], sum(i["outflow"] for i in counted))
        self.assertGreater(summary["totals"]["inflow"], 10)
        for section in ("lane_changes", "safety", "energy"):
            # (the ramp's own counts only on the on-ramp)
            self.assertTrue(all(v is not None for k, v in summary[section].items()
                                if k != "min_ttc_s" and not k.startswith("ramp_")),
                            summary[section])
        self.assertIsNotNone(intervals[-1]["travel_time_s"])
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
                         ["korrin.log", "options.toml", "plot.pdf", "plot.png", "steps.csv",
                          "summary.json"])

    def test_run_without_control(self):
        out = os.path.join(self.dir, "plain")
        status, printed, errors = main("run", "--duration", "120", "--seed", "2", "--out",
                                       out, "--no-control", "--control-every", "1",
                                       "--interval", "30")
        self.assertEqual(status, 0, errors)
        summary, steps = self.check_outputs(out, controller="none", interval=30)
        self.assertIn("  no control: steps 1200 (%d with a lane empty)\n"
                      % summary["counts"]["skipped_steps"], printed)
        self.assertNotIn("control steps", printed)
        counts = summary["counts"]
        self.assertEqual((counts["sent_left"] + counts["sent_right"], counts["speeds_advised"],
                          summary["lane_changes"]["ordered"]), (0, 0, 0))
        with open(os.path.join(out, "korrin.log")) as f:
            self.assertEqual(f.read(), "")

    def test_the_share_driven_is_the_share_asked(self):
        # summary.json's realized share against a recount of SUMO's own
        # departures; at share 1 every vehicle is connected
        from korrin_sumo.bridge.binding import api
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.simulation import simulate
        for share in (1.0, 0.4):
            with self.subTest(share=share):
                seen = []

                def recount(road):
                    seen.extend(api.vehicle.getTypeID(sid)
                                for sid in api.simulation.getDepartedIDList())
                summary, _ = simulate(Parameters(duration=60, share=share, flow=3000, seed=5,
                                                 length=500), None, listeners=[recount])
                totals = summary["totals"]
                self.assertGreater(len(seen), 30)
                self.assertEqual((totals["entered"], totals["entered_connected"]),
                                 (len(seen), seen.count("630")))
                self.assertEqual(totals["realized_share"], seen.count("630") / len(seen))
                if share == 1.0:
                    self.assertEqual(totals["realized_share"], 1.0)

    def test_a_simpla_run_and_its_outputs(self):
        from korrin_sumo.run import platooning
        out = os.path.join(self.dir, "simpla")
        status, printed, errors = main(
            "run", "--controller", "simpla", "--duration", "40", "--length", "1000",
            "--flow", "2400", "--share", "0.8", "--seed", "4", "--simpla-join-s", "2",
            "--out", out)
        self.assertEqual(status, 0, errors)
        self.assertEqual(errors, "")
        self.assertEqual(sorted(os.listdir(out)), ["korrin.log", "options.toml", "plot.pdf",
                                                   "plot.png", "simpla.cfg.xml", "steps.csv",
                                                   "summary.json"])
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
            "--flow", "2400", "--share", "0.8", "--seed", "4", "--simpla-join-s", "2",
            "--simpla-factors", "reset", "--out", os.path.join(self.dir, "reset"))
        self.assertEqual(status, 0, errors)
        with open(os.path.join(self.dir, "reset", "summary.json")) as f:
            reset = json.load(f)
        self.assertEqual(reset["parameters"]["simpla_factors"], "reset")
        self.assertNotEqual(reset["totals"], summary["totals"])


OUTPUTS = ("korrin.log", "options.toml", "plot.pdf", "plot.png", "steps.csv", "summary.json")


def command_env():
    """The environment of a child `python3 -m korrin_sumo`: this process's
    korrin and the checkout first on its path."""
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]
        + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


def default_sigint():
    # A child started from a shell's background job would inherit SIGINT
    # ignored; a terminal's Ctrl-C reaches the run with the default.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Interrupted(unittest.TestCase):
    """Ctrl-C on a run: exit status 130, one line, no traceback, and the
    outputs in DIR as they were."""

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-interrupt-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def interrupt(self, out):
        """A long run into `out`, given SIGINT once SUMO is running; its
        status, stderr and what it left in its temporary directory."""
        tmp = tempfile.mkdtemp(dir=self.dir, prefix="tmp-")
        env = dict(command_env(), TMPDIR=tmp)
        child = subprocess.Popen(
            [sys.executable, "-m", "korrin_sumo", "run", "--duration", "3000",
             "--out", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, env=env, cwd=self.dir, preexec_fn=default_sigint)
        # The road's network goes to a directory of its own in TMPDIR, just
        # before SUMO starts; a second on, the run is in its steps.
        deadline = time.monotonic() + 60
        while not os.listdir(tmp) and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1.0)
        self.assertIsNone(child.poll(), "the run ended before it was interrupted")
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
        return child.returncode, stdout, stderr, os.listdir(tmp)

    def check_interrupted(self, status, stdout, stderr, left):
        self.assertEqual(status, 130, stderr)
        self.assertEqual(stderr, "korrin_sumo run: interrupted\n")
        self.assertEqual(stdout, "")
        self.assertEqual(left, [])     # the road's files are removed

    def test_the_previous_outputs_stay_whole(self):
        out = os.path.join(self.dir, "previous")
        status, _, errors = main("run", "--duration", "20", "--out", out)
        self.assertEqual(status, 0, errors)
        before = {}
        for name in OUTPUTS:
            with open(os.path.join(out, name), "rb") as f:
                before[name] = f.read()
        self.check_interrupted(*self.interrupt(out))
        self.assertEqual(sorted(os.listdir(out)), list(OUTPUTS))   # no temporary files
        for name in OUTPUTS:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), before[name], name)

    def test_a_new_directory_is_removed(self):
        out = os.path.join(self.dir, "new", "run")
        self.check_interrupted(*self.interrupt(out))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "new")))

    def test_ctrl_c_during_the_renames_waits_for_the_last(self):
        from korrin_sumo import interrupts
        done = []
        handler = signal.getsignal(signal.SIGINT)
        with self.assertRaises(KeyboardInterrupt):
            with interrupts.held():
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(0.05)
                done.append("the rest of the renames")
        self.assertEqual(done, ["the rest of the renames"])
        self.assertIs(signal.getsignal(signal.SIGINT), handler)


class Beside(unittest.TestCase):
    """What lies beside DIR is not the run's: a FIFO or a socket there (or
    in a folder there) is never opened, so the run ends as it would
    without them."""

    def test_a_fifo_and_a_socket_beside_dir(self):
        import socket
        bridge()
        with tempfile.TemporaryDirectory(prefix="korrin-beside-") as work:
            os.mkdir(os.path.join(work, "sub"))
            for place in (work, os.path.join(work, "sub")):
                os.mkfifo(os.path.join(place, "fifo"))
            listener = socket.socket(socket.AF_UNIX)
            try:
                listener.bind(os.path.join(work, "sub", "socket"))
                out = os.path.join(work, "run")
                child = subprocess.Popen(
                    [sys.executable, "-m", "korrin_sumo", "run", "--duration", "10",
                     "--out", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    universal_newlines=True, env=command_env(), cwd=work)
                try:
                    _, stderr = child.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.communicate()
                    self.fail("the run hung on what lies beside its DIR")
            finally:
                listener.close()
            self.assertEqual(child.returncode, 0, stderr)
            self.assertEqual(sorted(os.listdir(out)), list(OUTPUTS))


# Refused before SUMO starts: the arguments of `run` (beside --out) and a
# piece of the one-line message.
REFUSED = [
    (["--share", "1.5"], "--share"), (["--share", "-0.1"], "--share"),
    (["--share", "nan"], "--share"), (["--duration", "0"], "--duration"),
    (["--duration", "abc"], "--duration"), (["--duration", "0.15"], "whole number of steps"),
    (["--seed", "1.5"], "--seed"), (["--seed", "-1"], "--seed"),
    (["--seed", "2147483648"], "2147483647"), (["--control-every", "0"], "--control-every"),
    (["--flow", "-5"], "--flow"), (["--flow", "inf"], "--flow"), (["--length", "50"], "--length"),
    (["--step-length", "2"], "--step-length"),
    (["--step-length", "0.0015"], "milliseconds"),
    (["--step-length", "1", "--interval", "1.5"], "whole number of steps of 1 s"),
    (["--interval", "0.05"], "--interval"), (["--bogus"], "unrecognized"),
    (["--speed-limit", "5"], "--speed-limit"), (["--speed-limit", "inf"], "--speed-limit"),
    (["--speed-spread", "-0.1"], "--speed-spread"), (["--speed-spread", "0.6"], "--speed-spread"),
    (["--speed-writes", "soft"], "--speed-writes"), (["--lane-change-s", "-1"], "--lane-change-s"),
    (["--lane-change-s", "nan"], "--lane-change-s"), (["--lane-hold", "2s"], "--lane-hold"),
    (["--controller", "simpla2"], "--controller"),
    (["--controller", "none", "--no-control"], "not allowed with"),
    (["--simpla-headway-s", "0"], "--simpla-headway-s"),
    (["--simpla-join-s", "-1"], "--simpla-join-s"),
    (["--simpla-catchup-speed", "0.9"], "--simpla-catchup-speed"),
    (["--simpla-factors", "mean"], "--simpla-factors"),
    (["--warmup", "-1"], "--warmup"), (["--warmup", "nan"], "--warmup"),
    # the default run of 900 s
    (["--warmup", "900"], "--warmup"), (["--warmup", "850"], "leaves nothing"),
    (["--warmup", "x"], "--warmup"),
    # the limits of a road, a demand and a run
    (["--flow", "1e9"], "--flow must be at most 10000 veh/h"),
    (["--length", "1e150"], "between 100 and 100000 m"),
    (["--duration", "1e6"], "at most 86400 s and 10000000 steps"),
    (["--duration", "20000", "--step-length", "0.001"], "at most 86400 s and 10000000 steps"),
]


class BadArguments(unittest.TestCase):
    """Refused before SUMO starts, with one line and exit status 2, and
    nothing left behind."""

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
        never = os.path.join(self.dir, "never")
        for args, words in REFUSED:
            with self.subTest(args=args):
                status, printed, errors = main("run", "--out", os.path.join(never, "sub"),
                                               *args)
                self.assertEqual(status, 2)
                self.assertEqual(printed, "")
                self.assertEqual(len(errors.strip().splitlines()), 1, errors)
                self.assertIn("error", errors)
                self.assertIn(words, errors)
                self.assertFalse(os.path.exists(never))
        status, _, errors = main("run", "--out", os.path.join(a_file, "sub"))
        self.assertEqual(status, 2)
        self.assertIn("cannot write", errors)
        self.assertEqual(len(errors.strip().splitlines()), 1)
        # a name longer than the file system takes, in folders to be made
        status, _, errors = main("run", "--out", os.path.join(never, "n2", "x" * 256))
        self.assertEqual(status, 2)
        self.assertIn("longer than", errors)
        self.assertEqual(len(errors.strip().splitlines()), 1)
        self.assertFalse(os.path.exists(never))

    def test_the_api_refuses_as_the_command_line_does(self):
        from korrin_sumo.run.parameters import Parameters
        for fields in ({"seed": 2 ** 31}, {"step_length": 1.0, "interval": 1.5},
                       {"duration": float("inf")}, {"control_every": 1.5}):
            with self.subTest(fields=fields):
                with self.assertRaises(ValueError):
                    Parameters(**fields).check()
        self.assertIsNone(Parameters(seed=2 ** 31 - 1, step_length=0.25, interval=1.5,
                                     duration=0.75).check())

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
