"""The Dask engine of a sweep: a client on a LocalCluster of worker
processes of its own, or on an existing scheduler."""

from __future__ import annotations

import logging
import os
import sys
from typing import Any, Callable, Dict, Optional

from .. import interrupts
from ..bridge import scratch
from . import versions
from .grid import SweepError

LOOPBACK = "127.0.0.1"


def _probe() -> Dict[str, str]:
    """Runs on each worker before the first task: what it would run with.
    Loading what a run needs here keeps that out of the first run's time."""
    import korrin  # noqa: F401
    import pandas  # noqa: F401

    from korrin_sumo.bridge import binding  # noqa: F401  (fails without SUMO's binding)
    from korrin_sumo.sweep import tasks  # noqa: F401
    return dict(versions.own(), python=sys.version.split()[0])


def cores() -> int:
    """The cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


class ClusterFault(Exception):
    """The cluster cannot go on with the sweep: the connection to its
    scheduler was lost (its runs still out are Dask's no longer), or a
    worker of other versions joined it."""


def _quiet(name: str) -> None:
    """The loggers `name` and `name.*` silent but for CRITICAL (Dask sets
    the levels of some of its own), and so is what the package `name`
    logs through other loggers (its log_errors logs to the logger of its
    caller's module, asyncio's, without a handler of its own)."""
    for found in [name] + [other for other in logging.root.manager.loggerDict
                           if other.startswith(name + ".")]:
        logging.getLogger(found).setLevel(logging.CRITICAL)
    package = sys.modules.get(name)
    where = os.path.dirname(getattr(package, "__file__", None) or "") + os.sep
    if where != os.sep and logging.lastResort is not None:
        logging.lastResort.addFilter(
            lambda record: not record.pathname.startswith(where)
            or record.levelno >= logging.CRITICAL)


class Engine:
    """A Dask client, on a LocalCluster of its own or on `scheduler`."""

    def __init__(self, workers: Optional[int] = None, scheduler: Optional[str] = None,
                 timeout: float = 10.0, security: Any = None) -> None:
        self.workers, self.scheduler, self.timeout = workers, scheduler, timeout
        self.security = security        # a distributed.Security, for a tls:// scheduler
        self.versions: Optional[Dict[str, str]] = None   # what a worker must run with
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
            # Dask's client logs a lost scheduler on stderr, and so on:
            # a lost scheduler ends the sweep with one line (ClusterFault).
            _quiet("distributed")
            try:
                self.client = Client(self.scheduler, timeout=self.timeout,
                                     security=self.security)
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
        if self.scheduler:
            # Workers of another cluster's making: the same versions as
            # this process, checked again by every task (workers may join
            # later).
            self.versions = versions.own()
            for worker, theirs in sorted(found.items()):
                try:
                    versions.compare(worker, theirs, self.versions)
                except versions.VersionMismatch as exc:
                    raise SweepError(str(exc)) from None

    def submit(self, task: Callable[..., Any], *args: Any, **options: Any) -> Any:
        """The future of `task(*args)` on a worker; on a cluster that is
        not the sweep's own, one of the sweep's versions."""
        if self.versions is not None:
            return self.client.submit(versions.checked, self.versions, task, *args,
                                      **options)
        return self.client.submit(task, *args, **options)

    def lost(self) -> ClusterFault:
        """What a run that the sweep did not cancel, cancelled, means:
        Dask's client cancels every future when its connection to the
        scheduler breaks, whether it reconnects or not."""
        return ClusterFault("the connection to the Dask scheduler at %s was lost"
                            % (self.scheduler or "of the local cluster"))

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
