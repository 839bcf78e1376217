"""Runs and sweeps from options files (--config): DIR/options.toml and
DIR/sweep.toml make the same outputs again, byte for byte (wall times
aside), flags given beside --config win, a bad file is one line naming
the file, its line and its key, and the studies' files are whole."""

import csv
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What varies from run to run however it is made: the wall times, and the
# date and configuration in the header comment of SUMO's own outputs.
WALL = ("wall_s", "timing")


def setUpModule():
    bridge()


def command(*args, cwd=None):
    import korrin
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]))
    env.pop("KORRIN_SUMO_PAUSE", None)
    done = subprocess.run([sys.executable, "-m", "korrin_sumo"] + list(args), cwd=cwd,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


def contents(path):
    """A file's contents as they must repeat: JSON without its wall times,
    SUMO's outputs without their header comment, the rest as bytes."""
    if path.endswith(".json"):
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        for key in WALL:
            value.pop(key, None)
        return value
    if os.path.basename(os.path.dirname(path)) == "sumo" or "/sumo/" in path:
        with gzip.open(path, "rb") as f:
            return re.sub(rb"^(<\?xml[^>]*>\s*)?<!--.*?-->", b"", f.read(), count=1, flags=re.S)
    if path.endswith("runs.csv"):
        # in the order the runs ended
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        wall = rows[0].index("wall_s")
        return [rows[0]] + sorted(row[:wall] + row[wall + 1:] for row in rows[1:])
    with open(path, "rb") as f:
        return f.read()


def options_lines(f):
    """An options file's lines but its comments (a study's own words)."""
    return [line for line in f.read().splitlines() if not line.startswith("#")]


def files_of(folder):
    return sorted(os.path.relpath(p, folder) for p in glob.glob(os.path.join(folder, "**"),
                                                                 recursive=True)
                  if os.path.isfile(p))


class Replay(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korrin-config-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def assert_same_outputs(self, first, second):
        self.assertEqual(files_of(first), files_of(second))
        for name in files_of(first):
            self.assertEqual(contents(os.path.join(first, name)),
                             contents(os.path.join(second, name)), name)

    def test_a_run_made_again_from_its_options_file(self):
        first, second, third = self.path("first"), self.path("second"), self.path("third")
        code, _, err = command("run", "--road", "lane-drop", "--flow", "2400", "--share", "0.7",
                               "--seed", "3", "--duration", "60", "--connected-model", "acc",
                               "--trajectories", "--sumo-outputs", "tripinfo,lanechange",
                               "--out", first)
        self.assertEqual(code, 0, err)
        options = os.path.join(first, "options.toml")
        with open(options, encoding="utf-8") as f:
            text = f.read()
        # every option, defaults included, the road's own filled in
        for line in ('road = "lane-drop"', "drop_at = 1500.0", "warmup = 0.0",
                     "speed_spread = 0.1", "trajectories = true", 'connected_model = "acc"'):
            self.assertIn("\n%s\n" % line, text)
        self.assertNotIn("out =", text)
        code, _, err = command("run", "--config", options, "--out", second)
        self.assertEqual(code, 0, err)
        self.assert_same_outputs(first, second)
        # a flag beside the file takes the place of its value
        code, _, err = command("run", "--config", options, "--seed", "4", "--out", third)
        self.assertEqual(code, 0, err)
        with open(os.path.join(third, "summary.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["parameters"]["seed"], 4)
        with open(os.path.join(third, "options.toml"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text.replace("seed = 3\n", "seed = 4\n"))

    def test_a_sweep_made_again_from_its_options_file(self):
        first, second = self.path("first"), self.path("second")
        code, _, err = command("sweep", "--shares", "0.5", "--seeds", "1,2", "--controllers",
                               "korrin,none", "--duration", "40", "--flow", "2000",
                               "--workers", "2", "--out", first)
        self.assertEqual(code, 0, err)
        code, _, err = command("sweep", "--config", os.path.join(first, "sweep.toml"),
                               "--out", second)
        self.assertEqual(code, 0, err)
        self.assert_same_outputs(first, second)

    def test_a_repeated_flag_beside_the_file_takes_the_place_of_its_option(self):
        study = self.path("vary.toml")
        with open(study, "w", encoding="utf-8") as f:
            f.write('road = "on-ramp"\nvary = ["ramp_flow=1000,400", "lane_change_s=0,3"]\n'
                    'against = ["ramp_flow=400"]\n')
        cases = [
            (["--vary", "ramp-flow=400,700"],
             'vary = ["lane_change_s=0,3", "ramp-flow=400,700"]', 'against = ["ramp_flow=400"]'),
            (["--vary", "korrin_acts=lanes;speeds", "--against", "ramp_flow=1000"],
             'vary = ["ramp_flow=1000,400", "lane_change_s=0,3", "korrin_acts=lanes;speeds"]',
             'against = ["ramp_flow=1000"]'),
        ]
        for number, (flags, vary, against) in enumerate(cases):
            with self.subTest(flags=flags):
                saved = self.path("saved%d.toml" % number)
                code, _, err = command("sweep", "--config", study, *flags, "--save-config", saved)
                self.assertEqual(code, 0, err)
                with open(saved, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertIn(vary, lines)
                self.assertIn(against, lines)

    def test_a_bad_file_is_one_line_naming_the_file_its_line_and_key(self):
        cases = [
            ("run", "share = 0.5\nsahre = 1\n", "line 2: unknown key sahre: no option of run"),
            ("run", "[traffic]\nshare = \"half\"\n", "line 2: share must be a number, not "
                                                     "\"half\""),
            ("run", "duration = 60\n\nshare = 1.5\n", "line 3: share must lie between 0 and 1, "
                                                      "not 1.5"),
            ("run", "[engine]\nduration = 60.05\n", "line 2: duration must be a positive whole "
                                                    "number of steps"),
            ("run", "trajectories = 1\n", "line 1: trajectories must be true or false, not 1"),
            ("run", "shares = [0.5]\n", "line 1: unknown key shares: an option of the other "
                                        "command, not of run"),
            ("run", "share = \n", "line 1: "),
            ("sweep", "seeds = \"1-x\"\n", "line 1: seeds: not a seed or a range of seeds"),
            ("run", "[traffic]\nflow = \"9@0,1@x\"\n", "line 2: flow '1@x': each part of a "
                                                       "profile is Q@T"),
        ]
        for number, (which, text, message) in enumerate(cases):
            with self.subTest(text=text):
                path = self.path("case%d.toml" % number)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                out = self.path("out%d" % number)
                code, printed, err = command(which, "--config", path, "--out", out)
                self.assertEqual(code, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("korrin_sumo %s: error: %s, %s"
                                               % (which, path, message)), err)
                self.assertFalse(os.path.exists(out))
        code, _, err = command("run", "--config", self.path("none.toml"))
        self.assertEqual((code, err), (2, "korrin_sumo run: error: cannot read %s: No such "
                                          "file or directory\n" % self.path("none.toml")))

    def test_the_studies_files_are_whole(self):
        # Each as a sweep saves it again: every option, none unknown, none
        # left out.  A new option's default is added by the command the
        # message shows.
        studies = sorted(glob.glob(os.path.join(ROOT, "studies", "*.toml")))
        self.assertGreaterEqual(len(studies), 4)
        for study in studies:
            with self.subTest(study=os.path.basename(study)):
                saved = self.path(os.path.basename(study))
                code, _, err = command("sweep", "--config", study, "--save-config", saved)
                self.assertEqual(code, 0, err)
                with open(study, encoding="utf-8") as f, open(saved, encoding="utf-8") as g:
                    self.assertEqual(options_lines(f), options_lines(g),
                                     "make it again with: .venv/bin/korrin-sumo sweep --config "
                                     "studies/%s --save-config studies/%s"
                                     % ((os.path.basename(study),) * 2))


if __name__ == "__main__":
    unittest.main()
