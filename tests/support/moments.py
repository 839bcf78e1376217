"""A signal at a given moment of a command's first fraction of a second:
what the command did.  Shared by tests/test_sumo_start.py and
bench/signal_moments.py.

A moment is seconds after the process was started (after exec).  The
outcomes:

- "clean": exit status 128 + the signal's number, and one line,
  "korrin_sumo...: interrupted" (korrin-sumo as the console command) (or "terminated"), nothing left behind;
- "before": killed by the signal with nothing said, before the
  interpreter installed its own handler (its first milliseconds);
- "interpreter": the interpreter's own start-up, before the command's
  first statement: CPython reports a KeyboardInterrupt in importing its
  site module as "Fatal Python error: init_...", or site swallows it in
  a .pth file or in one of importlib's callbacks ("Exception ignored")
  and the command runs on, or it lands as the script is read, before
  it has a frame (a bare "KeyboardInterrupt"), or as the script's frame
  is made ("line 0").  No line of korrin_sumo runs yet;
- anything else is a fault ("fault").
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "korrin-sumo")
ARGS = ["run", "--duration", "10", "--length", "500"]


def environment():
    import korrin
    env = dict(os.environ)
    env.pop("KORRIN_SUMO_PAUSE", None)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    return env


def commands():
    """The two ways in: the console command's script, and -m."""
    return {"korrin-sumo": [sys.executable, SCRIPT], "-m": [sys.executable, "-m", "korrin_sumo"]}


def _default_signals():
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


def ours(text):
    """Whether a traceback passes through a file of korrin_sumo or the
    console command's script."""
    return "korrin_sumo" in text or "korrin-sumo" in text


def _interpreters(err):
    """Whether stderr is the interpreter's own report of a KeyboardInterrupt
    in its start-up: site's, or runpy's before the package's first line
    (importlib's frames are left out of tracebacks)."""
    if "Fatal Python error: init_" in err or "Error processing line" in err:
        return not ours(err)
    if err.startswith("Exception ignored in") and "KeyboardInterrupt" in err:
        # CPython's own handler, in importlib's callback of a module lock
        # as runpy finds the package: swallowed there, the command runs on
        return not ours(err.split("(left:")[0])
    # before the script has a frame: the signal taken while the interpreter
    # opens, reads or compiles it, so that its report names no frame
    if err == "KeyboardInterrupt\n":
        return True
    # the script's "line 0": its frame made, its first statement not begun
    frames = [line.strip() for line in err.splitlines() if line.strip().startswith("File ")]
    return err.rstrip().endswith("KeyboardInterrupt") and bool(frames) \
        and all(f.startswith('File "<frozen ') or f.endswith(", line 0, in <module>")
                for f in frames)


def outcome(command, moment, number, directory=None):
    """(outcome, exit status, stderr) of `command` + ARGS signalled
    `number` at `moment`."""
    tmp = tempfile.mkdtemp(prefix="moment-", dir=directory)
    try:
        scratch = os.path.join(tmp, "scratch")
        os.mkdir(scratch)
        env = environment()
        env["TMPDIR"] = scratch
        process = subprocess.Popen(command + ARGS + ["--out", os.path.join(tmp, "out")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=tmp, env=env,
                                   preexec_fn=_default_signals)
        started = time.monotonic()
        time.sleep(max(0.0, moment - (time.monotonic() - started)))
        process.send_signal(number)
        _, err = process.communicate(timeout=120)
        err = err.decode("utf-8", "replace")
        status = process.returncode
        left = sorted(os.listdir(tmp))
        word = "terminated" if number == signal.SIGTERM else "interrupted"
        if status == 128 + number and err.count("\n") == 1 \
                and err.startswith(("korrin_sumo", "korrin-sumo")) and err.endswith(": %s\n" % word) \
                and left == ["scratch"] and os.listdir(scratch) == []:
            return "clean", status, err
        if status == -number and err == "":
            return "before", status, err
        if _interpreters(err):
            return "interpreter", status, err
        return "fault", status, err + "(left: %s, in TMPDIR: %s)" % (left, os.listdir(scratch))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
