"""A grid of runs (connected shares × seeds × with and without control) on
Dask: a LocalCluster of worker processes, or an existing cluster.

Every run is one task, `run.summarise`, on a worker process of one thread
(libsumo holds one simulation per process).  Each finished run goes to
runs.csv at once; sweep.json, sweep.png and the printed table are made from
runs.csv at the end, so a resumed sweep reports on all of its runs.
"""

from __future__ import annotations

import logging
import os
import sys
import time
import uuid
from dataclasses import dataclass, replace
from typing import Any, Callable, Dict, List, Optional, TextIO

from . import files
from .ledger import Ledger, Row, failed, key, make_row, parameters, row_key
from .run import Parameters, check

EXIT_FAILED = 1
EXIT_INTERRUPTED = 130


class SweepError(Exception):
    """The sweep cannot start: a bad argument, an engine that does not
    answer, a runs.csv that does not fit."""


def parse_shares(text: str) -> List[float]:
    """"0,0.2,1" -> [0.0, 0.2, 1.0]; each between 0 and 1, no repeats."""
    shares: List[float] = []
    for part in text.split(","):
        part = part.strip()
        try:
            share = float(part)
        except ValueError:
            raise SweepError("not a share: %r" % part) from None
        if not 0 <= share <= 1:
            raise SweepError("a share must lie between 0 and 1, not %s" % part)
        if share not in shares:
            shares.append(share)
    return shares


def parse_seeds(text: str) -> List[int]:
    """"1-10", "3", "1,4,7-9": the seeds in the order given, no repeats."""
    seeds: List[int] = []
    for part in text.split(","):
        part = part.strip()
        first, dash, last = part.partition("-")
        try:
            low = int(first)
            high = int(last) if dash else low
        except ValueError:
            raise SweepError("not a seed or a range of seeds: %r" % part) from None
        if low < 0:
            raise SweepError("a seed must not be negative: %r" % part)
        if high < low:
            raise SweepError("empty seed range: %s" % part)
        for seed in range(low, high + 1):
            if seed not in seeds:
                seeds.append(seed)
    return seeds


@dataclass
class Grid:
    shares: List[float]
    seeds: List[int]
    road: Parameters      # duration and road options; share, seed, control unused

    def runs(self) -> List[Parameters]:
        """Share by share, seed by seed, with control and without."""
        return [replace(self.road, share=share, seed=seed, control=control)
                for share in self.shares for seed in self.seeds
                for control in (True, False)]

    def check(self) -> None:
        for p in self.runs():
            try:
                check(p)
            except ValueError as exc:
                raise SweepError(str(exc)) from None

    def fixed(self) -> Dict[str, Any]:
        """The parameters that every run of the grid shares."""
        road = {name: getattr(self.road, name)
                for name in ("duration", "flow", "length", "step_length", "interval",
                             "control_every")}
        return dict(road, shares=self.shares, seeds=self.seeds)


def _probe() -> Dict[str, str]:
    """Runs on each worker before the first task: what it would run with.
    Loading what a run needs here keeps that out of the first run's time."""
    import korrin
    import pandas  # noqa: F401

    import korrin_sumo
    from korrin_sumo import run, sumo  # noqa: F401  (sumo fails without SUMO's binding)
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

    def __enter__(self) -> "Engine":
        try:
            self._open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def _open(self) -> None:
        from distributed import Client, LocalCluster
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
            self._cluster = LocalCluster(
                n_workers=self.workers or cores(), threads_per_worker=1,
                processes=True, host="127.0.0.1", dashboard_address=None,
                silence_logs=logging.ERROR)
            self.client = Client(self._cluster)
            from .worker import IgnoreInterrupt
            self.client.register_worker_plugin(IgnoreInterrupt())
        found = self.client.run(_probe, on_error="return")
        broken = {w: v for w, v in found.items() if isinstance(v, BaseException)}
        if broken:
            worker, exc = sorted(broken.items())[0]
            raise SweepError("worker %s cannot run korrin_sumo: %s: %s"
                             % (worker, type(exc).__name__, exc))

    def where(self) -> str:
        workers = len(self.client.scheduler_info().get("workers", {}))
        if self.scheduler:
            return "%d workers at %s" % (workers, self.scheduler)
        return "a local cluster of %d worker processes" % workers

    def close(self) -> None:
        for part in (self.client, self._cluster):
            if part is not None:
                try:
                    part.close()
                except Exception:
                    pass
        self.client = self._cluster = None


@dataclass
class Outcome:
    rows: List[Row]          # every row of runs.csv at the end
    failed: List[Row]        # those that raised, this time
    interrupted: bool
    wall_s: float


def prepare(ledger: Ledger, grid: Grid, resume: bool) -> List[Row]:
    """The rows of runs.csv to keep: none for a new sweep, the finished
    runs of this grid for a resumed one.  SweepError where runs.csv is
    there without --resume, or holds runs of other parameters."""
    if not ledger.exists():
        return []
    if not resume:
        raise SweepError("%s exists: go on with --resume, or choose another --out"
                         % ledger.path)
    try:
        rows, _ = ledger.read()
    except Exception as exc:
        raise SweepError(str(exc)) from None
    planned = {key(p) for p in grid.runs()}
    foreign = [row for row in rows if row_key(row) not in planned]
    if foreign:
        p = parameters(foreign[0])
        raise SweepError("%s holds runs that are not in this sweep (share %g, seed %d, "
                         "duration %g, flow %g, ...): resume with the same options"
                         % (ledger.path, p.share, p.seed, p.duration, p.flow))
    # A failed run is run again; a run recorded twice is kept once.
    kept: Dict[Any, Row] = {}
    for row in rows:
        if not failed(row):
            kept.setdefault(row_key(row), row)
    return list(kept.values())


Task = Callable[[Parameters], Dict[str, Any]]


def execute(grid: Grid, engine: Engine, ledger: Ledger, kept: List[Row],
            progress: bool = False, task: Optional[Task] = None) -> Outcome:
    """Runs what `kept` lacks of the grid and records every run as it ends.
    `task` runs one run on a worker (default: run.summarise)."""
    from distributed import as_completed

    if task is None:
        from .run import summarise as task

    started = time.perf_counter()
    done = {row_key(row) for row in kept}
    # The longest runs first (with control, then the higher shares, whose
    # platoons give korrin more to do), so that the last wave is of short
    # runs and the workers finish close together.
    todo = sorted((p for p in grid.runs() if key(p) not in done),
                  key=lambda p: (not p.control, -p.share))
    rows = list(kept)
    failures: List[Row] = []
    ledger.start(kept)
    bar = _progress(len(grid.runs()), len(kept), progress)
    token = uuid.uuid4().hex[:8]
    futures: Dict[Any, Parameters] = {}
    interrupted = False
    try:
        for rank, p in enumerate(todo):
            name = "korrin-run-%s-share%r-seed%d-%s" % (
                token, p.share, p.seed, "control" if p.control else "nocontrol")
            futures[engine.client.submit(task, p, key=name, pure=False,
                                         priority=len(todo) - rank)] = p
        for future in as_completed(list(futures)):
            p = futures.pop(future)
            row = _row_of(future, p)
            ledger.append(row)
            rows.append(row)
            if failed(row):
                failures.append(row)
            future.release()
            if bar is not None:
                bar.update(1)
                bar.set_postfix(failed=len(failures), refresh=False)
    except KeyboardInterrupt:
        interrupted = True
        try:
            engine.client.cancel(list(futures))
        except Exception:
            pass
    finally:
        ledger.close()
        if bar is not None:
            bar.close()
    return Outcome(rows, failures, interrupted, time.perf_counter() - started)


def _row_of(future: Any, p: Parameters) -> Row:
    if future.status == "finished":
        try:
            return make_row(p, future.result(), None)
        except Exception as exc:        # lost between the status and the result
            return make_row(p, None, "%s: %s" % (type(exc).__name__, exc))
    if future.status == "error":
        exc = future.exception()
        return make_row(p, None, "%s: %s" % (type(exc).__name__, exc))
    return make_row(p, None, "the run was %s" % future.status)


def _progress(total: int, already: int, wanted: bool) -> Optional[Any]:
    if not wanted:
        return None
    from tqdm import tqdm
    return tqdm(total=total, initial=already, unit="run", file=sys.stderr,
                disable=not sys.stderr.isatty(), postfix={"failed": 0})


def report(grid: Grid, outcome: Outcome, out: str) -> Dict[str, Any]:
    """Writes sweep.json and sweep.png from the rows; returns sweep.json's
    content."""
    from . import figures, plots
    planned = len(grid.runs())
    finished = [row for row in outcome.rows if not failed(row)]
    result = {
        "parameters": grid.fixed(),
        "runs": {"planned": planned, "finished": len(finished),
                 "failed": len(outcome.failed),
                 "missing": planned - len(outcome.rows)},
        "wall_s": outcome.wall_s,
        "groups": figures.groups(outcome.rows),
    }
    files.write_json(os.path.join(out, "sweep.json"), result)
    plots.write_sweep_plot(os.path.join(out, "sweep.png"), result)
    return result


def print_report(result: Dict[str, Any], outcome: Outcome, out: str,
                 stream: Optional[TextIO] = None) -> None:
    from . import figures
    stream = stream or sys.stdout
    runs = result["runs"]
    print("korrin_sumo sweep: %d of %d runs finished, %d failed, in %.1f s"
          % (runs["finished"], runs["planned"], runs["failed"], outcome.wall_s), file=stream)
    for line in figures.table(result["groups"]):
        print("  " + line, file=stream)
    for row in outcome.failed:
        print("  failed: share %g, seed %d, %s: %s"
              % (row["share"], row["seed"], "control" if row["control"] else "no control",
                 row["error"]), file=stream)
    print("  outputs in %s" % out, file=stream)


def sweep(grid: Grid, out: str, engine: Engine, resume: bool = False,
          progress: bool = False, stream: Optional[TextIO] = None,
          task: Optional[Task] = None) -> int:
    """The whole sweep; its exit status.  SweepError before any run starts."""
    stream = stream or sys.stdout
    grid.check()
    files.check_writable(out)
    ledger = Ledger(out)
    kept = prepare(ledger, grid, resume)
    with engine:
        print("korrin_sumo sweep: %d runs, %d already in %s, on %s"
              % (len(grid.runs()), len(kept), ledger.path, engine.where()), file=stream)
        stream.flush()
        outcome = execute(grid, engine, ledger, kept, progress, task)
    if outcome.interrupted:
        print("korrin_sumo sweep: interrupted; %d of %d runs are in %s, go on with --resume"
              % (len(outcome.rows), len(grid.runs()), ledger.path), file=stream)
        return EXIT_INTERRUPTED
    result = report(grid, outcome, out)
    print_report(result, outcome, out, stream)
    return EXIT_FAILED if outcome.failed else 0
