"""korrin_sumo as a Windows Python would run it: without `fcntl` and with
only the names a Windows Python's `signal` module has, on real SUMO and
a real Dask cluster.

The child interpreter loads the standard library and the packages of
others first (they have Windows branches of their own), then hides
`fcntl` and gives korrin_sumo a `signal` of Windows' names only, and a
stand-in for Windows' `msvcrt` (its byte-range lock over POSIX record
locks, which like Windows' belong to the process and end with it).
"""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WINDOWS = r'''
import os, sys, types
import fcntl as posix_fcntl, signal as posix_signal
# What loads before korrin_sumo, with the names it needs on this system.
import argparse, asyncio, concurrent.futures, csv, gzip, json, multiprocessing  # noqa
import select, shutil, subprocess, tempfile, threading  # noqa
import numpy, pandas, matplotlib, tqdm  # noqa
import distributed, dask.dataframe, locket, scipy.stats  # noqa

# A Windows Python's signal module: these names and no others.
NAMES = {"SIGABRT", "SIGFPE", "SIGILL", "SIGINT", "SIGSEGV", "SIGTERM", "SIG_DFL",
         "SIG_IGN", "NSIG", "Signals", "Handlers", "default_int_handler", "getsignal",
         "signal", "raise_signal", "set_wakeup_fd", "strsignal", "valid_signals"}
windows_signal = types.ModuleType("signal")
for name in NAMES:
    setattr(windows_signal, name, getattr(posix_signal, name))

# msvcrt.locking(fd, mode, n): n bytes from the file's position, at once or OSError.
msvcrt = types.ModuleType("msvcrt")
msvcrt.LK_UNLCK, msvcrt.LK_NBLCK = 0, 2
def locking(fd, mode, n):
    how = posix_fcntl.LOCK_UN if mode == msvcrt.LK_UNLCK else \
        posix_fcntl.LOCK_EX | posix_fcntl.LOCK_NB
    posix_fcntl.lockf(fd, how, n, 0, os.SEEK_CUR)
msvcrt.locking = locking

assert not any(m == "korrin_sumo" or m.startswith("korrin_sumo.") for m in sys.modules)
sys.modules["fcntl"] = None
sys.modules["signal"] = windows_signal
sys.modules["msvcrt"] = msvcrt

# Not in a sweep's worker processes, which import this file as their main
# module.
if __name__ == "__main__":
    if sys.argv[1] == "import-all":
        import importlib, pkgutil, korrin_sumo
        names = [m.name for m in pkgutil.walk_packages(korrin_sumo.__path__, "korrin_sumo.")]
        for name in names:
            importlib.import_module(name)
        print("imported", len(names))
        sys.exit(0)
    from korrin_sumo import cli
    sys.exit(cli.main(sys.argv[1:]))
'''


def setUpModule():
    if os.name != "posix":
        raise unittest.SkipTest("stands a POSIX system in for Windows")
    bridge()


class WindowsNames(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korrin-windows-")
        self.addCleanup(__import__("shutil").rmtree, self.tmp, True)
        self.script = os.path.join(self.tmp, "windows_python.py")
        with open(self.script, "w") as f:
            f.write(WINDOWS)

    def child(self, *args, **env):
        import korrin
        environ = dict(os.environ, TMPDIR=self.tmp, **env)
        environ["PYTHONPATH"] = os.pathsep.join(
            [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
        environ.pop("KORRIN_SUMO_PAUSE", None)
        environ.update(env)
        return subprocess.Popen([sys.executable, self.script] + list(args), cwd=self.tmp,
                                env=environ, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True)

    def end(self, child, timeout=300):
        out, err = child.communicate(timeout=timeout)
        return child.returncode, out, err

    def test_every_module_imports(self):
        code, out, err = self.end(self.child("import-all"))
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^imported \d+\n$")

    def test_a_run_its_lock_a_signal_and_its_figures_redrawn(self):
        out = os.path.join(self.tmp, "out")
        code, printed, err = self.end(self.child("run", "--duration", "30", "--out", out))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        for name in ("summary.json", "steps.csv", "korrin.log", "plot.png"):
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
        # DIR held by a run stopped at its start: a second one is refused in
        # one line; SIGTERM ends the first in one line too.
        first = self.child("run", "--duration", "30", "--out", out,
                           KORRIN_SUMO_PAUSE="start")
        try:
            self.assertEqual(first.stderr.readline(), "korrin_sumo: paused at start\n")
            code, _, err = self.end(self.child("run", "--duration", "30", "--out", out))
            self.assertEqual(code, 2, err)
            self.assertEqual(err, "korrin_sumo run: error: %s is in use by another korrin_sumo "
                                  "process (pid %d): wait for it to end, or choose another "
                                  "--out\n" % (out, first.pid))
            first.send_signal(signal.SIGTERM)
            code, _, err = self.end(first)
            self.assertEqual((code, err), (143, "korrin_sumo run: terminated\n"))
        finally:
            if first.poll() is None:
                first.kill()
                first.communicate()
        self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith(".")), [])
        code, printed, err = self.end(self.child("plot", out))
        self.assertEqual(code, 0, err)
        self.assertIn(os.path.join(out, "plot.png"), printed)

    def test_a_sweep_on_a_local_cluster(self):
        out = os.path.join(self.tmp, "sweep")
        code, printed, err = self.end(self.child(
            "sweep", "--shares", "0.5", "--seeds", "1,2", "--controllers", "korrin,none",
            "--duration", "30", "--workers", "2", "--out", out), timeout=120)
        self.assertEqual(code, 0, err)
        with open(os.path.join(out, "runs.csv"), encoding="utf-8") as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 4)
        for name in ("sweep.json", "sweep.png", "sweep.toml"):
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)


if __name__ == "__main__":
    unittest.main()
