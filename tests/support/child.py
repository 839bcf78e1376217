"""Scripts run in a child interpreter that imports the same korrin and the
same tests as this one (for what must be in place before the module first
prints, or may crash)."""

import os
import subprocess
import sys

import korrin

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))


def run_child(script, *args):
    """Runs `python -c script ROOT args...`; returns the exit status and
    the standard output and error as text."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    proc = subprocess.Popen(
        [sys.executable, "-c", script, ROOT] + [str(a) for a in args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate()
    return (proc.returncode, out.decode("utf-8", "replace"),
            err.decode("utf-8", "replace"))


def assert_child_done(case, script, *args):
    """Runs the script and fails `case` unless it exits with status 0 and
    its last line is "done 0"."""
    status, out, err = run_child(script, *args)
    case.assertEqual(status, 0, out + err[-3000:])
    case.assertEqual(out.strip().splitlines()[-1:], ["done 0"],
                     out + err[-3000:])
