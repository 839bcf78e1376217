"""What the worker processes of a sweep's local cluster do when each of
them starts (and restarts)."""

from __future__ import annotations

import signal
from typing import Any

from ..interrupts import SIGNALS


class IgnoreInterrupt:
    """A Dask worker plugin.  Ctrl-C at a terminal, and SIGTERM from a
    batch system or a service manager, reach the whole process group; the
    sweep's own process answers them, records what has finished and shuts
    the cluster down, and the workers leave both to that.  A worker that
    is told to stop still stops: its nanny asks it to, and kills it
    (SIGKILL) if it does not within its timeout, and it ends by itself
    when the sweep's process is gone.  A worker starts with both signals
    blocked, so that one sent to the whole group while it was starting is
    pending here: ignoring it discards it, and then both are unblocked."""

    name = "korrin-ignore-interrupt"

    def setup(self, worker: Any) -> None:
        try:
            for number in SIGNALS:
                signal.signal(number, signal.SIG_IGN)
        except ValueError:      # not the main thread: nothing to be done there
            return
        if hasattr(signal, "pthread_sigmask"):
            signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
