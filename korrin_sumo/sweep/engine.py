"""The Dask engine of a sweep: a client on a LocalCluster of worker
processes of its own, or on an existing scheduler."""

from __future__ import annotations

import logging
import os
import sys
from typing import Any, Dict, Optional

from .. import interrupts
from ..bridge import scratch
from .grid import SweepError

LOOPBACK = "127.0.0.1"


def _probe() -> Dict[str, str]:
    """Runs on each worker before the first task: what it would run with.
    Loading what a run needs here keeps that out of the first run's time."""
    import korrin
    import pandas  # noqa: F401

    import korrin_sumo
    from korrin_sumo.bridge import binding  # noqa: F401  (fails without SUMO's binding)
    from korrin_sumo.sweep import tasks  # noqa: F401
    return {"korrin_sumo": korrin_sumo.__version__,
            "korrin": getattr(korrin, "__version__", "?"),
            "python": sys.version.split()[0]}


def cores() -> int:
    """The cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


class Engine:
    """A Dask client, on a LocalCluster of its own or on `scheduler`."""

    def __init__(self, workers: Optional[int] = None, scheduler: Optional[str] = None,
                 timeout: float = 10.0) -> None:
        self.workers, self.scheduler, self.timeout = workers, scheduler, timeout
        self.client: Any = None
        self._cluster: Any = None
        self._loop: Any = None          # the local cluster's event loop

    def __enter__(self) -> "Engine":
        """Ctrl-C and SIGTERM wait for the engine to be up (a Dask cluster
        cut off in its start-up reports every part of it that stopped), and
        then close it."""
        try:
            with interrupts.held():
                self._open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def _open(self) -> None:
        import dask
        from distributed import Client, LocalCluster
        from distributed.utils import LoopRunner
        if self.scheduler:
            try:
                self.client = Client(self.scheduler, timeout=self.timeout)
            except (OSError, ValueError, TypeError) as exc:
                raise SweepError("no Dask scheduler answers at %s: %s"
                                 % (self.scheduler, exc)) from None
            try:
                self.client.wait_for_workers(1, timeout=self.timeout)
            except (OSError, TimeoutError):
                raise SweepError("the Dask scheduler at %s has no workers (waited %g s)"
                                 % (self.scheduler, self.timeout)) from None
        else:
            # On the loopback only, and without Dask's pages: its scheduler
            # serves them (and its dashboard) on every interface otherwise.
            # The cluster runs on an event loop whose thread begins with
            # Ctrl-C and SIGTERM blocked, and so do the threads and the
            # worker processes it starts: a signal to the whole process
            # group stays pending in a worker until IgnoreInterrupt, while
            # this thread, which answers it, takes it at once.
            with interrupts.kept_from_children():
                self._loop = LoopRunner(asynchronous=False)
                self._loop.start()
            with dask.config.set({"distributed.scheduler.http.routes": [],
                                  "distributed.worker.http.routes": []}):
                self._cluster = LocalCluster(
                    n_workers=self.workers or cores(), threads_per_worker=1,
                    processes=True, host=LOOPBACK, dashboard_address=None,
                    scheduler_kwargs={"dashboard": False,
                                      "dashboard_address": LOOPBACK + ":0"},
                    worker_dashboard_address=LOOPBACK + ":0",
                    silence_logs=logging.ERROR, local_directory=scratch.process_dir(),
                    loop=self._loop.loop)
            self.client = Client(self._cluster)
            interrupts.pause("cluster")
            from .worker import IgnoreInterrupt
            self.client.register_worker_plugin(IgnoreInterrupt())
        found = self.client.run(_probe, on_error="return")
        broken = {w: v for w, v in found.items() if isinstance(v, BaseException)}
        if broken:
            worker, error = sorted(broken.items())[0]
            raise SweepError("worker %s cannot run korrin_sumo: %s: %s"
                             % (worker, type(error).__name__, error))

    def where(self) -> str:
        workers = len(self.client.scheduler_info().get("workers", {}))
        if self.scheduler:
            return "%d workers at %s" % (workers, self.scheduler)
        return "a local cluster of %d worker processes" % workers

    def close(self) -> None:
        """Closes the client and the cluster.  A signal meanwhile is only
        remembered (interrupts.received): a close cut short leaves the
        cluster to Dask's exit hook, which closes it again, 10 s later."""
        with interrupts.held(then_raise=False):
            if self.client is not None:
                interrupts.pause("closing")
            for part in (self.client, self._cluster):
                if part is not None:
                    try:
                        part.close()
                    except Exception:
                        pass
            self.client = self._cluster = None
            if self._loop is not None:
                self._loop.stop()
                self._loop = None
