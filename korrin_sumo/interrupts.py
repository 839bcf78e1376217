"""Ctrl-C (SIGINT) and SIGTERM: how the command line stops at any moment.

`install` makes both signals raise `Interrupted` (a KeyboardInterrupt) in
the main thread, as Ctrl-C does by default, and remembers that one came:
an interrupt raised inside the initialisation of an extension module or
a garbage-collector callback is swallowed there, so the run checks for one
at the points where it could go on without noticing (`check`), and the
command line never reports success after one.  `held` defers them over a
block that must not be cut in half (the renames that put a run's outputs
in place, the start of a Dask cluster); a second signal ends it at once.

The state lives in the handler itself (`signal.getsignal`), the one
place a signal handler's state is per process anyway.

A signal that comes while a module is being imported is held until the
import is over: one raised inside an extension module's initialisation
(numpy's, under pandas') breaks that import for good, where it should
only end the command.  Where the system has interval timers, the handler
looks again every few milliseconds and raises it once no import runs;
elsewhere the next `check` does.

For the tests, KORRIN_SUMO_PAUSE=NAME makes the process stop at the
point of that name (`pause`), say so on stderr ("korrin_sumo: paused at
NAME") and wait there until a signal comes (or a line on stdin), so
that a signal can be sent, or a process killed, at a known moment;
unset, `pause` does nothing.
"""

from __future__ import annotations

import os
import sys
import time

# Loaded first of all, before the interpreter takes a signal as the
# command line does: nothing here imports more than the interpreter has
# loaded by then (`_signal`, not `signal`, which loads enum).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import signal
    from types import FrameType, TracebackType
    from typing import Any, List, Optional, Type
else:
    import _signal as signal

SIGNALS = (signal.SIGINT, signal.SIGTERM)
PAUSE_VARIABLE = "KORRIN_SUMO_PAUSE"
PAUSE_LIMIT_S = 120.0
# The timer that looks again at a signal held over an import; its period.
POLL = getattr(signal, "SIGALRM", None) if hasattr(signal, "setitimer") else None
POLL_S = 0.005
_IMPORT_FRAMES = "<frozen importlib._bootstrap"


class Interrupted(KeyboardInterrupt):
    """Ctrl-C or SIGTERM; `signal` is its number."""

    def __init__(self, number: int = signal.SIGINT) -> None:
        super().__init__()
        self.signal = number


def exit_status(exc: BaseException) -> int:
    """The exit status of a process ended by `exc`: 128 + the signal's
    number, 130 for Ctrl-C."""
    return 128 + int(getattr(exc, "signal", signal.SIGINT))


def word(exc: BaseException) -> str:
    return "terminated" if getattr(exc, "signal", None) == signal.SIGTERM else "interrupted"


class _Handler:
    """The handler of both signals: raises Interrupted unless held, and
    remembers the first signal either way."""

    def __init__(self) -> None:
        self.received: Optional[int] = None
        self.holds = 0
        self.starting = False   # the command line, before its main() runs

    def __call__(self, number: int, frame: Optional[FrameType]) -> None:
        if number == POLL:      # the timer, after a signal held over an import
            if self.received is None or self.holds:
                return          # nothing to raise, or check() raises it
            if _importing(frame):
                _poll_later()
                return
            raise Interrupted(self.received)
        _poll_later(0.0)        # no more looking, once one is raised
        if self.received is None:
            self.received = number
            if self.holds:
                return
            if _importing(frame):
                _poll_later()
                return
        elif self.starting:
            # A second signal while the command loads, before anything is
            # done: nothing to clean up, and nothing above to catch it.
            os.write(2, b"korrin_sumo: %s\n" % word(Interrupted(number)).encode())
            os._exit(exit_status(Interrupted(number)))
        # not held, or a second signal: what is held must not keep the
        # process from ending (a start-up that hangs)
        raise Interrupted(number)


def _importing(frame: Optional[FrameType]) -> bool:
    """Whether `frame` runs inside an import."""
    while frame is not None:
        if frame.f_code.co_filename.startswith(_IMPORT_FRAMES):
            return True
        frame = frame.f_back
    return False


def _poll_later(seconds: float = POLL_S) -> None:
    """The timer looks again in `seconds`; 0: it does not."""
    if POLL is not None:
        signal.setitimer(signal.ITIMER_REAL, seconds)


def _handler() -> Optional[_Handler]:
    found = signal.getsignal(signal.SIGINT)
    return found if isinstance(found, _Handler) else None


def install(starting: bool = False) -> None:
    """Both signals raise Interrupted from now on in this process (the
    main thread's; elsewhere signals cannot be handled).  Called again (a
    new command in the same process), it forgets the signals of before.

    `starting`: the command line's first statement, before it imports
    what it runs with; a signal is held until its main() calls `install`
    again (and raises it with `check`), a second one ends the process at
    once with one line."""
    found = _handler()
    if found is not None:
        if found.starting:
            found.starting = False
            found.holds -= 1
        else:
            found.received = None
        return
    handler = _Handler()
    if starting:
        handler.starting = True
        handler.holds = 1
    try:
        for number in SIGNALS + (() if POLL is None else (POLL,)):
            signal.signal(number, handler)
    except ValueError:          # not the main thread
        return
    previous = sys.unraisablehook

    def unraisable(found: Any) -> None:
        # An interrupt raised where Python cannot pass it on (a garbage
        # collector's callback): check() raises it later.
        if not isinstance(found.exc_value, KeyboardInterrupt):
            previous(found)
    sys.unraisablehook = unraisable


def finishing() -> None:
    """The command has its exit status: from now on a signal is only
    remembered, and a second one ends the process at once with one line,
    as while the command line loads; a later `install` (a new command in
    the same process) takes them again."""
    handler = _handler()
    if handler is not None and not handler.starting:
        handler.starting = True
        handler.holds += 1


def received() -> Optional[int]:
    """The signal that came since `install`, if one did."""
    handler = _handler()
    return handler.received if handler is not None else None


def check() -> None:
    """Raises Interrupted where a signal came and was swallowed."""
    handler = _handler()
    if handler is not None and handler.received is not None and not handler.holds:
        _poll_later(0.0)
        raise Interrupted(handler.received)


class held:
    """A signal inside the block takes effect at its end.  Where `install`
    has not been called (a library caller), Ctrl-C is held the same way
    and then raised as KeyboardInterrupt, unless it is ignored (a sweep's
    worker), which it stays.  `then_raise=False`: where `install` has been
    called, the signal is only remembered (`received`), for the caller to
    answer after the block."""

    def __init__(self, then_raise: bool = True) -> None:
        self._then_raise = then_raise
        self._handler: Optional[_Handler] = None
        self._caught: List[Any] = []
        self._previous: Any = None
        self._replaced = False

    def __enter__(self) -> None:
        handler = self._handler = _handler()
        if handler is not None:
            handler.holds += 1
            return
        if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
            return              # a process that leaves Ctrl-C to another
        try:
            self._previous = signal.signal(signal.SIGINT,
                                           lambda *frame: self._caught.append(frame))
            self._replaced = True
        except ValueError:      # not the main thread: signals go elsewhere
            pass

    def __exit__(self, kind: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if self._handler is not None:
            self._handler.holds -= 1
            if exc is None and self._then_raise:
                check()
            return
        if self._replaced:
            previous = self._previous
            signal.signal(signal.SIGINT, signal.SIG_DFL if previous is None else previous)
            if self._caught and exc is None:
                raise KeyboardInterrupt


class kept_from_children:
    """Ctrl-C and SIGTERM are blocked in this thread over the block, and so
    in every thread made in it and in every process those threads start
    (a blocked signal stays blocked across fork and exec); this thread
    takes them when the block ends.  A signal to a whole process group (a
    terminal's Ctrl-C, a batch system's SIGTERM) then stays pending in a
    worker process started from there until the worker decides what to do
    with it, rather than ending it half-way through its imports.  Where
    threads' signal masks are unknown, it does nothing."""

    def __init__(self) -> None:
        self._previous: Optional[Any] = None

    def __enter__(self) -> None:
        if not hasattr(signal, "pthread_sigmask"):
            return
        # multiprocessing's resource tracker unblocks both in the thread
        # that first starts it: started from here first, it is running
        # before the mask is set.
        from multiprocessing import resource_tracker
        resource_tracker.ensure_running()
        self._previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)

    def __exit__(self, *exc: Any) -> None:
        if self._previous is not None:
            signal.pthread_sigmask(signal.SIG_SETMASK, self._previous)


def pause(name: str) -> None:
    """The tests' staged moment `name` (see the module's text): waits for
    a signal, or a line on stdin, which lets it go on."""
    if os.environ.get(PAUSE_VARIABLE) != name:
        return
    import select
    print("korrin_sumo: paused at %s" % name, file=sys.stderr, flush=True)
    deadline = time.monotonic() + PAUSE_LIMIT_S
    while received() is None and time.monotonic() < deadline:
        if select.select([sys.stdin], [], [], 0.01)[0]:
            sys.stdin.readline()
            return
