"""The output folder DIR of a run or a sweep: held by one process at a
time, and for a run replaced as a whole.

The lock is the system's lock of a file beside DIR (".NAME.korrin-lock":
flock on POSIX systems, a locked byte on Windows): the system releases it
when its process ends, however it ends, so a killed run leaves nothing
held.  A second process asking for the same DIR is
refused at once.

A run writes everything it makes (whatever files: those of the run, of
its views, of SUMO's own outputs) into a fresh folder beside DIR,
".NAME.korrin-new-PID".  Once the run has ended and every file is on
the disk, the folder takes DIR's place: the previous DIR is renamed
aside (".NAME.korrin-old-PID"), the new one renamed to DIR, the previous
one removed, with signals held for those steps.  Whatever a process that
was killed left beside DIR is cleaned up by the next process that takes
DIR's lock; one killed between the two renames has its finished run put
in place.  So DIR is at every moment one run's outputs, whole (or, for
the instant between the two renames, absent).
"""

from __future__ import annotations

import errno
import hashlib
import os
import shutil
import stat
from typing import Any, List, Optional

try:
    import fcntl
except ImportError:             # Windows: msvcrt's locks instead
    fcntl = None                # type: ignore[assignment]  # the module or None

from .. import interrupts
from . import files

NEW, OLD, LOCK = "new", "old", "lock"
NAME_MAX = 255            # bytes of a file's name (Linux's file systems)
# What marks a folder as a run's outputs (every run writes it).
RUN_MARK = "summary.json"
SWEEP_MARK = "runs.csv"
# Windows locks a byte range, and a locked byte cannot be read by others:
# the byte locked lies far past the holder's pid, which others read.
_LOCKED_BYTE = 1 << 20


class FolderError(Exception):
    """DIR cannot be taken: in use, not a folder of outputs, not
    writable.  The message names it."""


def _tag(name: str) -> str:
    """The part of the side files' names that says whose they are: the
    folder's name, or a digest of a name too long to take more."""
    if len(os.fsencode(name)) <= 64:     # bytes: a name's characters may take four
        return name
    return hashlib.sha1(name.encode("utf-8", "surrogateescape")).hexdigest()[:16]


class Folder:
    """DIR for one process.  `take()` locks it (and for a run makes the
    fresh folder the run writes into: `staging`); `commit()` puts that in
    DIR's place; `release()` removes what is left and unlocks, whatever
    happened."""

    def __init__(self, path: str, kind: str = "run") -> None:
        assert kind in ("run", "sweep", "plot")
        self.shown = path
        self.kind = kind
        self.path = os.path.realpath(path)
        self.parent, name = os.path.split(self.path)
        self._side = os.path.join(self.parent, "." + _tag(name) + ".korrin-")
        self.staging: Optional[str] = None
        self._lock: Optional[int] = None
        self._made: List[str] = []         # DIR's parents this made, deepest first
        self._made_dir = False               # a sweep's DIR this made

    def side(self, kind: str, pid: Optional[int] = None) -> str:
        return self._side + kind + ("" if pid is None else "-%d" % pid)

    # -- taking -----------------------------------------------------------

    def take(self) -> "Folder":
        """Locks DIR, cleans up what killed processes left and, for a run,
        makes the folder it writes into.  FolderError where DIR cannot be
        taken, OSError where it cannot be written."""
        try:
            self._check_kind()
            self._made = files.missing(self.parent)
            os.makedirs(self.parent, exist_ok=True)
            with interrupts.held():     # the lock's file made and known, or neither
                self._take_lock()
            self._recover()
            if self.kind == "run":
                self._check_run_folder()
                self.staging = self.side(NEW, os.getpid())
                os.mkdir(self.staging)
                if os.path.isdir(self.path):
                    os.chmod(self.staging, stat.S_IMODE(os.stat(self.path).st_mode))
            elif self.kind == "sweep":
                self._check_sweep_folder()
                self._made_dir = not os.path.lexists(self.path)
                os.makedirs(self.path, exist_ok=True)
        except OSError as exc:
            self.release()
            raise FolderError("cannot write to %s: %s" % (self.shown, exc.strerror or exc)) \
                from None
        except BaseException:
            self.release()
            raise
        return self

    def __enter__(self) -> "Folder":
        return self if self._lock is not None else self.take()

    def __exit__(self, *exc: object) -> None:
        self.release()

    def _check_kind(self) -> None:
        name = os.path.basename(self.path)
        if len(os.fsencode(name)) > NAME_MAX:
            raise FolderError("%s: the name %s... is longer than a file system takes (%d "
                              "bytes)" % (self.shown, name[:20], NAME_MAX))
        if os.path.lexists(self.path) and not os.path.isdir(self.path):
            raise FolderError("%s is not a directory" % self.shown)
        if self.kind == "run" and os.path.isdir(self.path):
            if os.path.ismount(self.path):
                raise FolderError("%s is a mount point, which a run cannot replace as a "
                                  "whole: choose a folder inside it" % self.shown)
            here = os.path.realpath(os.getcwd())
            if here == self.path or here.startswith(self.path + os.sep):
                raise FolderError("%s holds the current directory: choose another --out"
                                  % self.shown)

    def _take_lock(self) -> None:
        path = self.side(LOCK)
        while True:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0),
                         0o666 & ~files.umask())
            try:
                _lock(fd)
            except OSError as exc:
                os.close(fd)
                if exc.errno not in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES,
                                     errno.EDEADLK):
                    raise
                raise FolderError("%s is in use by another korrin_sumo process%s: wait "
                                  "for it to end%s"
                                  % (self.shown, _holder(path), "" if self.kind == "plot"
                                     else ", or choose another --out")) from None
            # The file may have been removed by the holder that released it
            # just before: lock the one at the path.
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(path))
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(fd)
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\n" % os.getpid())
        self._lock = fd

    def _recover(self) -> None:
        """Under the lock: what processes that were killed left beside DIR.
        A run killed between its two renames left the previous DIR aside
        and its own finished folder: that one becomes DIR."""
        prefix = os.path.basename(self._side)
        found = [n for n in os.listdir(self.parent) if n.startswith(prefix)]
        if not os.path.lexists(self.path):
            for name in found:
                kind, _, pid = name[len(prefix):].partition("-")
                new = self.side(NEW, int(pid)) if kind == OLD and pid.isdigit() else ""
                if new and os.path.isdir(new):
                    os.rename(new, self.path)
                    break
        for name in found:
            if name[len(prefix):].split("-")[0] in (NEW, OLD):
                shutil.rmtree(os.path.join(self.parent, name), ignore_errors=True)
        if os.path.isdir(self.path):
            for name in os.listdir(self.path):
                # files written whole to a temporary file first (files.py)
                if name.startswith(".") and name.endswith(".part"):
                    try:
                        os.unlink(os.path.join(self.path, name))
                    except OSError:
                        pass

    def _check_run_folder(self) -> None:
        if os.path.isdir(self.path):
            names = os.listdir(self.path)
            if names and RUN_MARK not in names:
                raise FolderError("%s holds files that are not a run's outputs (no %s), "
                                  "which a run would replace: choose another --out"
                                  % (self.shown, RUN_MARK))

    def _check_sweep_folder(self) -> None:
        if os.path.isdir(self.path):
            names = os.listdir(self.path)
            if names and SWEEP_MARK not in names:
                raise FolderError("%s holds files that are not a sweep's outputs (no %s): "
                                  "choose another --out" % (self.shown, SWEEP_MARK))

    # -- the end ----------------------------------------------------------

    def commit(self) -> None:
        """Puts the run's folder in DIR's place, with signals held."""
        assert self.staging is not None, "take() a run's folder first"
        _sync(self.staging)
        old = self.side(OLD, os.getpid())
        try:
            with interrupts.held():
                if os.path.lexists(self.path):
                    os.rename(self.path, old)
                    interrupts.pause("swap")
                os.rename(self.staging, self.path)
                self.staging = None
                _sync_entry(self.parent)
        finally:
            shutil.rmtree(old, ignore_errors=True)

    def release(self) -> None:
        """Removes the run's folder where it was not committed, the parents
        of DIR this made where they are empty, and unlocks DIR."""
        if self.staging is not None:
            shutil.rmtree(self.staging, ignore_errors=True)
            self.staging = None
        if self._made_dir:
            files.remove_if_empty([self.path])
            self._made_dir = False
        if self._lock is not None:
            path = self.side(LOCK)
            try:
                same = os.path.samestat(os.fstat(self._lock), os.stat(path))
            except OSError:
                same = False
            if same and os.name == "posix":
                _unlink(path)
            os.close(self._lock)
            self._lock = None
            if same and os.name != "posix":
                # Windows removes no file that is open, so the lock file goes
                # once closed, unless another process has it open meanwhile
                # (whose own release removes it then).
                _unlink(path)
        files.remove_if_empty(self._made)
        self._made = []


def _lock(fd: int) -> None:
    """The system's lock of the open file `fd`, at once or OSError."""
    if fcntl is not None:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return
    import importlib
    msvcrt: Any = importlib.import_module("msvcrt")
    os.lseek(fd, _LOCKED_BYTE, os.SEEK_SET)
    msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
    os.lseek(fd, 0, os.SEEK_SET)


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def _holder(lock: str) -> str:
    try:
        with open(lock, "rb") as f:
            pid = f.read(32).strip()
    except OSError:
        return ""
    return " (pid %s)" % pid.decode("ascii") if pid.isdigit() else ""


def _sync(directory: str) -> None:
    """The run's folder on the disk: its files, its folders and their
    names.  Only what the run made is opened: anything else a folder may
    hold (a FIFO, a socket, a link) is left alone."""
    for root, folders, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            try:
                regular = stat.S_ISREG(os.lstat(path).st_mode)
            except OSError:
                continue
            if regular:
                _sync_entry(path)
        _sync_entry(root)


def _sync_entry(path: str) -> None:
    """One file, or one folder's names, on the disk (where the system lets
    a folder be opened and synced)."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0)
                     | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)
