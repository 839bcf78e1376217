"""The bridge's scratch files: the road's network, SUMO's outputs that the
measures read, sumo-gui's settings.  They go to one directory of the
process's own in the temporary directory, `korrin_sumo-UID-PID`, private
to the user, removed when the process ends; where the process was killed,
the next process of the same user that needs one removes it.

One directory per process rather than per run: SUMO 1.15 writes to a
simulation's SSM file once more when the process's next simulation
starts, with SSM devices or without, and aborts if it cannot, so that
file must outlive the run (see safety.py).
"""

from __future__ import annotations

import atexit
import os
import shutil
import stat
import tempfile

from .. import interrupts

PREFIX = "korrin_sumo-"


def _uid() -> int:
    return os.getuid() if hasattr(os, "getuid") else 0


def process_dir() -> str:
    """This process's scratch directory, made at the first call."""
    parent = tempfile.gettempdir()
    path = os.path.join(parent, "%s%d-%d" % (PREFIX, _uid(), os.getpid()))
    try:
        with interrupts.held():     # made and to be removed, or neither
            os.mkdir(path, 0o700)
            atexit.register(shutil.rmtree, path, True)
        _remove_orphans(parent)
    except FileExistsError:
        pass
    found = os.lstat(path)
    if not stat.S_ISDIR(found.st_mode) or found.st_uid != _uid():
        raise RuntimeError("%s is not a directory of this user's own" % path)
    return path


def folder(kind: str) -> str:
    """A fresh directory for one road's files of `kind` in the process's
    scratch directory."""
    return tempfile.mkdtemp(prefix=kind + "-", dir=process_dir())


def _remove_orphans(parent: str) -> None:
    """The scratch directories of this user's processes that are gone."""
    if os.name != "posix":
        return
    prefix = "%s%d-" % (PREFIX, _uid())
    for name in os.listdir(parent):
        pid = name[len(prefix):]
        if not name.startswith(prefix) or not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            os.kill(int(pid), 0)
        except ProcessLookupError:
            path = os.path.join(parent, name)
            try:
                if os.lstat(path).st_uid == _uid():
                    shutil.rmtree(path, ignore_errors=True)
            except OSError:
                pass
        except OSError:
            pass
