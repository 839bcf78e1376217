"""Hostile input to every command: each refused with one line and exit
status 2 before SUMO or Dask starts, nothing made at --out; and what the
command's surroundings can do to it (a missing netconvert, an ASCII
terminal) ends in one line too.  The table is the probe's list of
classes x cases; the bounds are the options' own (options.py)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge
from tests.support.command import main

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

HUGE_INT = "9" * 400                       # beyond any float
LONG = "1" * 20000                         # a flow of 20,000 digits: inf
NOT_UTF8 = os.fsdecode(b"\xff\xfe")        # as argv holds undecodable bytes
MANY_SHARES = ",".join(["0.5"] * 100001)

# (class, command and arguments, a piece of the one line)
CASES = [
    # numbers that overflow an integer count
    ("overflow", ["run", "--duration", "1e308"], "--duration must be at most 86400 s"),
    ("overflow", ["run", "--interval", "1e308"], "--interval must be at most"),
    ("overflow", ["sweep", "--duration", "1e308"], "--duration must be at most 86400 s"),
    ("overflow", ["sweep", "--length", "1e308"], "--length must lie between 100 and"),
    ("overflow", ["run", "--seed", HUGE_INT], "--seed must be a finite number"),
    ("overflow", ["run", "--control-every", HUGE_INT], "--control-every"),
    ("overflow", ["sweep", "--workers", HUGE_INT], "--workers must be from 1 to"),
    ("overflow", ["sweep", "--timeout", "1e308"], "--timeout must be"),
    ("overflow", ["run", "--speed-limit", "1e308"], "--speed-limit must lie between"),
    ("overflow", ["run", "--step-length", "1e-308"], "--step-length"),
    # above the run's length
    ("beyond the run", ["run", "--control-every", "99999999999999999999"],
     "--control-every must be a whole number from 1 to 9000 (the run's steps)"),
    ("beyond the run", ["run", "--interval", "1e20"],
     "--interval must be at most the run's duration (900 s)"),
    ("beyond the run", ["run", "--duration", "30", "--interval", "90"],
     "--interval must be at most the run's duration (60 s)"),
    ("beyond the run", ["run", "--duration", "86400", "--interval", "0.1"],
     "--interval must leave at most 20000 intervals in the run (at least 4.32 s in 86400 s)"),
    ("beyond the run", ["run", "--road", "incident", "--incident-to", "1e308"],
     "--incident-to must be at most the run's duration (900 s)"),
    ("beyond the run", ["sweep", "--road", "incident", "--incident-from", "700"],
     "--incident-from must be at most the run's duration (600 s)"),
    ("beyond the run", ["run", "--flow", "1800@0,900@1e308"],
     "after the end of the run (900 s)"),
    ("beyond the run", ["run", "--trajectories", "--trajectory-every", "1000"],
     "--trajectory-every must be at most the run's duration"),
    # text that is no value of the option
    ("not a value", ["sweep", "--flow", "abc"], "--flow must be a number of vehicles"),
    ("not a value", ["sweep", "--flow", ""], "--flow must be a number of vehicles"),
    ("not a value", ["sweep", "--flow", "1,2"], "--flow must be a number of vehicles"),
    ("not a value", ["sweep", "--flow", NOT_UTF8], "--flow must be a number of vehicles"),
    ("not a value", ["sweep", "--flow", LONG], "--flow must be a finite number"),
    ("not a value", ["run", "--flow", NOT_UTF8], "--flow must be a number of vehicles"),
    ("not a value", ["sweep", "--flows", "1000;abc"], "--flows: 'abc'"),
    ("not a value", ["sweep", "--shares", NOT_UTF8], "not a share"),
    ("not a value", ["sweep", "--seeds", LONG], "not a seed or a range of seeds"),
    ("not a value", ["sweep", "--controllers", ""], "not a controller"),
    ("not a value", ["sweep", "--connected-models", "krauss,"], "not a connected model"),
    ("not a value", ["run", "--sumo-outputs", ""], "--sumo-outputs takes"),
    ("not a value", ["run", "--road", LONG], "--road must be one of"),
    # the grid's size
    ("grid", ["sweep", "--seeds", "1-99999,1-2"],
     "a sweep takes at most 100000 runs, not 1199988 (6 shares x 1 demands x 99999 seeds"),
    ("grid", ["sweep", "--seeds", "0-2147483647"], "0-2147483647 alone is more seeds"),
    ("grid", ["sweep", "--shares", MANY_SHARES], "100001 shares are more than that"),
    ("grid", ["sweep", "--flows", "1000,2000,3000", "--seeds", "1-20000", "--shares", "0,1"],
     "not 240000 (2 shares x 3 demands x 20000 seeds"),
    # the engine
    ("engine", ["sweep", "--scheduler", "ucx://127.0.0.1:1"],
     "--scheduler must be an address of tcp:// or tls://"),
    ("engine", ["sweep", "--scheduler", ""], "--scheduler must be SCHEME://HOST:PORT"),
    ("engine", ["sweep", "--scheduler", "127.0.0.1"], "--scheduler must be SCHEME://HOST:PORT"),
    ("engine", ["sweep", "--scheduler", "tcp://127.0.0.1:70000"], "port from 1 to 65535"),
    ("engine", ["sweep", "--workers", "0"], "--workers must be from 1 to"),
    ("engine", ["sweep", "--timeout", "inf"], "--timeout must be"),
    ("engine", ["validate", "--workers", HUGE_INT], "--workers must be from 1 to"),
    ("engine", ["validate", "--scheduler", "ucx://127.0.0.1:1"], "--scheduler must be"),
    ("engine", ["validate", "--scheduler", "tcp://10.0.0.5:8786"], "is not on the loopback"),
    ("engine", ["validate", "--scheduler", "tls://127.0.0.1:8786"], "needs --certs DIR"),
    ("engine", ["validate", "--certs", "{dir}"], "--certs goes with --scheduler"),
    # the vehicle types' attributes, the grid's --vary and a file of options
    ("types", ["run", "--connected-type", "tau=1e308"], "tau must be at most 86400 s"),
    ("types", ["run", "--common-type", "minGap=" + HUGE_INT], "minGap must be a finite number"),
    ("types", ["run", "--connected-type", NOT_UTF8 + "=1"], "no vehicle-type attribute"),
    ("vary", ["sweep", "--vary", "duration=60,1e308"], "--duration must be at most 86400 s"),
    ("vary", ["sweep", "--vary", "duration=60,120", "--vary", "interval=60,120"],
     "--interval must be at most the run's duration (60 s)"),
    ("vary", ["sweep", "--vary", "control_every=" + HUGE_INT], "--control-every"),
    ("config", ["run", "--config", "/dev/zero"], "more than 1000000 bytes"),
    ("config", ["run", "--config", "{dir}/overflow.toml"], "duration must be at most 86400 s"),
    ("config", ["sweep", "--config", "{dir}/not-utf8.toml"], "not UTF-8 text"),
    ("config", ["run", "--config", "{dir}"], "cannot read"),
    # plot's DIR
    ("plot", ["plot", NOT_UTF8], "is not a directory"),
    ("plot", ["plot", "x" * 300], "longer than a file system takes"),
]


class Inputs(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-inputs-")
        cls.files = tempfile.mkdtemp(prefix="korrin-inputs-files-")
        for name, data in (("overflow.toml", b"duration = 1e308\n"),
                           ("not-utf8.toml", b"\xff\xfe = 1\n")):
            with open(os.path.join(cls.files, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.files, ignore_errors=True)

    def test_refused_in_one_line(self):
        here = os.getcwd()
        os.chdir(self.dir)          # plot's DIR is relative
        self.addCleanup(os.chdir, here)
        out = os.path.join(self.dir, "never", "out")
        for kind, args, words in CASES:
            with self.subTest(kind=kind, args=[a[:40] for a in args]):
                extra = [] if args[0] == "plot" else ["--out", out]
                args = [a.replace("{dir}", self.files) for a in args]
                status, printed, errors = main(*args, *extra)
                self.assertEqual(status, 2, errors[:300])
                self.assertEqual(printed, "")
                self.assertEqual(errors.count("\n"), 1, errors[:300])
                self.assertRegex(errors[:60], r"^korrin[-_]sumo %s: error: " % args[0])
                self.assertIn(words, errors)
                self.assertEqual(os.listdir(self.dir), [])

    def command(self, args, **env):
        import korrin
        environ = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]), **env)
        for name, value in env.items():
            if value is None:
                del environ[name]
        done = subprocess.run([sys.executable, "-m", "korrin_sumo"] + args, env=environ,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
                              timeout=120)
        return done.returncode, done.stdout.decode("ascii", "replace"), \
            done.stderr.decode("ascii", "replace")

    def test_surroundings(self):
        out = os.path.join(self.dir, "r\u00e9sultats")
        short = ["--duration", "10", "--length", "500"]
        # No netconvert: one line, exit status 1.
        status, _, err = self.command(["run", "--out", out] + short, PATH="/nonexistent",
                                      SUMO_HOME=None)
        self.assertEqual(status, 1, err)
        self.assertEqual(err, "korrin_sumo run: error: SUMO's program netconvert was not "
                              "found on PATH or in SUMO_HOME/bin: install Debian's sumo "
                              "package or set SUMO_HOME\n")
        self.assertFalse(os.path.exists(out))
        # An ASCII terminal and a DIR that is not: its name escaped.
        status, printed, err = self.command(["run", "--out", out] + short,
                                            PYTHONIOENCODING="ascii")
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertIn("r\\xe9sultats", printed)


if __name__ == "__main__":
    unittest.main()
