"""A grid of runs (connected shares × seeds × controllers) on Dask: a
LocalCluster of worker processes, or an existing cluster.

Every run is one task, `tasks.summarise`, on a worker process of one thread
(libsumo holds one simulation per process).  Each finished run goes to
runs.csv at once; sweep.json, sweep.png and the printed table are made from
runs.csv at the end, so a resumed sweep reports on all of its runs.
"""

from __future__ import annotations

import errno
import functools
import json
import os
import sys
import time
import uuid
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Sequence, TextIO

from .. import interrupts
from ..outputs import files
from ..outputs.folder import Folder, FolderError
from ..outputs.names import GRID_PLAN, SWEEP, SWEEP_OPTIONS
from ..run import space
from ..run.parameters import Parameters
from .engine import ClusterFault, Engine
from .versions import VersionMismatch
from .failures import error_text
from .grid import Grid, SweepError, first_difference
from .ledger import (PARAMETER_COLUMNS, Ledger, Row, failed, key, make_row, parameters,
                     row_key)

if TYPE_CHECKING:
    from ..run.trajectories import TrajectoryOptions

EXIT_FAILED = 1
POLL_S = 0.05
# Runs given to the cluster at a time: enough to keep a large cluster's
# workers busy, few enough that the scheduler holds little of a large grid.
IN_FLIGHT = 1000
_COST = {"korrin": 0, "simpla": 1, "none": 2}   # the order in which runs are given out


@dataclass
class Outcome:
    rows: List[Row]          # every row of runs.csv at the end
    failed: List[Row]        # those that raised, this time
    interrupted: Optional[KeyboardInterrupt]   # what stopped the sweep, if anything did
    wall_s: float


def prepare(ledger: Ledger, grid: Grid, resume: bool) -> List[Row]:
    """The rows of runs.csv to keep: none for a new sweep, the finished
    runs of this grid for a resumed one.  SweepError where runs.csv is
    there without --resume, or the sweep there was of another grid (DIR's
    plan, or for a sweep made before plans its runs.csv, holds other
    parameters): its first difference named."""
    if not ledger.exists():
        return []
    if not resume:
        raise SweepError("%s exists: go on with --resume, or choose another --out"
                         % ledger.path)
    plan = os.path.join(os.path.dirname(ledger.path), GRID_PLAN)
    if os.path.exists(plan):
        try:
            with open(plan, encoding="utf-8") as f:
                was = json.load(f)
            difference = first_difference(was, grid.description())
        except (OSError, ValueError, TypeError, AttributeError) as exc:
            raise SweepError("%s is not a sweep's plan: %s" % (plan, exc)) from None
        if difference is not None:
            raise SweepError("the sweep in %s is of another grid: %s; resume with the same "
                             "options, or choose another --out"
                             % (os.path.dirname(ledger.path) or ".", difference))
    try:
        rows, _ = ledger.read()
    except Exception as exc:
        raise SweepError(str(exc)) from None
    runs = grid.runs()
    planned = {key(p) for p in runs}
    foreign = [row for row in rows if row_key(row) not in planned]
    if foreign:
        raise SweepError("%s holds runs that are not in this sweep (%s): resume with the "
                         "same options" % (ledger.path, _foreign(foreign[0], runs)))
    # A failed run is run again; a run recorded twice is kept once.
    kept: Dict[Any, Row] = {}
    for row in rows:
        if not failed(row):
            kept.setdefault(row_key(row), row)
    return list(kept.values())


def _foreign(row: Row, runs: List[Parameters]) -> str:
    """What makes a run of runs.csv none of the grid's, in words: the first
    parameter whose value no run of the grid has, or else the run."""
    p = parameters(row)
    values = p.as_dict()
    for name in PARAMETER_COLUMNS:
        planned = {_cell(getattr(q, name)) for q in runs}
        if _cell(values[name]) not in planned:
            return "%s %s there, %s now" % (name, _cell(values[name]),
                                            ", ".join(sorted(planned)))
    return "share %g, seed %d, %s, ..." % (p.share, p.seed, p.controller)


def _cell(value: Any) -> str:
    return "%g" % value if isinstance(value, float) else str(value)


def write_plan(out: str, grid: Grid) -> None:
    """DIR's plan: the grid the sweep is made of, which --resume holds the
    command line against."""
    files.write_json(os.path.join(out, GRID_PLAN), grid.description())


Task = Callable[[Parameters], Dict[str, Any]]
Keep = Callable[[Parameters, Dict[str, Any]], None]


def left(grid: Grid, kept: List[Row]) -> List[Parameters]:
    """The runs of the grid that `kept` lacks."""
    done = {row_key(row) for row in kept}
    return [p for p in grid.runs() if key(p) not in done]


def execute(grid: Grid, engine: Engine, ledger: Ledger, kept: List[Row],
            progress: bool = False, task: Optional[Task] = None,
            keep: Optional[Keep] = None) -> Outcome:
    """Runs what `kept` lacks of the grid and records every run as it ends.
    `task` runs one run on a worker (default: tasks.summarise); `keep` takes
    what a task returns beside the summary out of it."""
    if task is None:
        from .tasks import summarise
        task = summarise
    run: Task = task

    started = time.perf_counter()
    # The longest runs first (korrin's, then simpla's, then those without
    # control; the higher shares first, whose platoons give the controller
    # more to do), so that the last wave is of short runs and the workers
    # finish close together.
    todo = sorted(left(grid, kept), key=lambda p: (_COST.get(p.controller, 0), -p.share))
    rows = list(kept)
    failures: List[Row] = []
    token = uuid.uuid4().hex[:8]
    futures: Dict[Any, Parameters] = {}
    interrupted: Optional[KeyboardInterrupt] = None
    bar = None
    queue = iter(enumerate(todo))

    def submit() -> Optional[Any]:
        """The next run given to the cluster, None when none is left."""
        rank, p = next(queue, (0, None))
        if p is None:
            return None
        name = "korrin-run-%s-%d-share%r-seed%d-%s" % (
            token, rank, p.share, p.seed, p.controller)
        future = engine.submit(run, p, key=name, pure=False, priority=len(todo) - rank)
        futures[future] = p
        return future

    try:
        ledger.start(kept)
        bar = _progress(len(grid.runs()), len(kept), progress)
        interrupts.pause("planned")
        # At most IN_FLIGHT runs given out at a time, one more as each
        # ends: what the cluster holds of the grid stays the same however
        # large the grid is.
        from distributed import as_completed
        waiting = as_completed([f for f in (submit() for _ in range(IN_FLIGHT))
                                if f is not None])
        for future in _as_completed(waiting):
            p = futures.pop(future)
            if future.status == "cancelled":
                raise engine.lost()
            if future.status == "error" and isinstance(future.exception(), VersionMismatch):
                raise ClusterFault(str(future.exception()))     # a worker that joined later
            more = submit()
            if more is not None:
                waiting.add(more)
            row = _row_of(future, p, keep)
            ledger.append(row)
            rows.append(row)
            if len(rows) == len(kept) + 1:
                interrupts.pause("recorded")
            if failed(row):
                failures.append(row)
            future.release()
            if bar is not None:
                bar.update(1)
                bar.set_postfix(failed=len(failures), refresh=False)
    except KeyboardInterrupt as exc:
        interrupted = exc
        try:
            engine.client.cancel(list(futures))
        except Exception:
            pass
    except ClusterFault as exc:
        raise ClusterFault("%s; %d of %d runs are in %s, go on with --resume"
                           % (exc, len(rows), len(grid.runs()), ledger.path)) from None
    finally:
        ledger.close()
        if bar is not None:
            bar.close()
    return Outcome(rows, failures, interrupted, time.perf_counter() - started)


def _as_completed(waiting: Any) -> Iterator[Any]:
    """The futures of `waiting` (distributed's as_completed, which takes
    more on the way) as they finish, with a look for a swallowed
    interrupt (interrupts.check) every POLL_S while none does."""
    while not waiting.is_empty():
        batch = waiting.next_batch(block=False)
        if not batch:
            interrupts.check()
            time.sleep(POLL_S)
            continue
        for future in batch:
            yield future
        interrupts.check()


def _row_of(future: Any, p: Parameters, keep: Optional[Keep] = None) -> Row:
    """The row of a finished task.  A full disk, the worker's or DIR's, is
    no run's failure: it stops the sweep (OSError)."""
    if future.status == "finished":
        try:
            summary = future.result()
            if keep is not None:
                keep(p, summary)
            return make_row(p, summary, None)
        except Exception as exc:        # lost between the status and the result
            if space.full(exc):
                raise
            return make_row(p, None, error_text(exc))
    if future.status == "error":
        found = future.exception()
        if space.full(found):
            raise found
        return make_row(p, None, error_text(found))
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
    from . import statistics, sweep_plots
    planned = len(grid.runs())
    finished = [row for row in outcome.rows if not failed(row)]
    design = statistics.Design(grid.dimensions, grid.against)
    result = {
        "parameters": grid.fixed(),
        "dimensions": grid.dimensions,
        "against": {name: design.reference(name) for name in design.compared},
        "runs": {"planned": planned, "finished": len(finished),
                 "failed": len(outcome.failed),
                 "missing": planned - len(outcome.rows)},
        "wall_s": outcome.wall_s,
        "groups": statistics.groups(outcome.rows, design),
        "differences": statistics.differences(outcome.rows, design),
        "levels": statistics.levels(outcome.rows, design),
    }
    found = statistics.capacities(outcome.rows, design)
    if found["capacity"]:
        result.update(found)
    files.write_json(os.path.join(out, SWEEP), result)
    sweep_plots.draw(out)
    return result


def print_report(result: Dict[str, Any], outcome: Outcome, out: str,
                 stream: Optional[TextIO] = None, against: Sequence[str] = ()) -> None:
    """The printed report; the levels of the share, the demand and the
    connected model are compared in it where `against` (--against's
    options) names them, those of every other option always."""
    from . import statistics
    stream = stream or sys.stdout
    runs = result["runs"]
    print("korrin_sumo sweep: %d of %d runs finished, %d failed, in %.1f s"
          % (runs["finished"], runs["planned"], runs["failed"], outcome.wall_s), file=stream)
    for line in statistics.table(result["groups"]):
        print("  " + line, file=stream)
    if result["differences"]:
        print("  paired differences, mean [95 % interval], over the seeds both finished:",
              file=stream)
    for line in statistics.difference_lines(result["differences"]):
        print("  " + line, file=stream)
    # The levels of the options the sweep varies beside the share and the
    # demand, or that --against names: against their reference level.
    named = [n for n in result["against"]
             if n not in ("share", "flow", "connected_model") or n in against]
    if named and result["levels"]:
        print("  each level against the reference level, paired differences over the "
              "seeds both finished:", file=stream)
    for line in statistics.level_lines(result["levels"], named):
        print("  " + line, file=stream)
    if result.get("capacity"):
        for line in statistics.capacity_lines(result):
            print("  " + line, file=stream)
    others = [n for n, values in result["dimensions"].items() if len(values) > 1
              and n not in ("share", "seed", "controller", "connected_model", "flow")]
    for row in outcome.failed:
        model = row.get("connected_model") or "krauss"
        print("  failed: share %g, seed %d, %s%s%s%s: %s"
              % (row["share"], row["seed"], row["controller"],
                 "" if model == "krauss" else ", " + model,
                 "" if len({str(r["flow"]) for r in outcome.rows}) < 2
                 else ", %s veh/h" % row["flow"],
                 "".join(", %s %s" % (n, _cell(row[n])) for n in others),
                 row["error"]), file=stream)
    print("  outputs in %s" % out, file=stream)


def sweep(grid: Grid, out: str, engine: Engine, resume: bool = False,
          progress: bool = False, stream: Optional[TextIO] = None,
          task: Optional[Task] = None,
          trajectories: Optional["TrajectoryOptions"] = None,
          sumo_outputs: Sequence[str] = (), options_text: Optional[str] = None) -> int:
    """The whole sweep; its exit status.  SweepError before any run starts.
    With `trajectories`, every run's go to DIR/trajectories/; with
    `sumo_outputs`, SUMO's own outputs of every run to DIR/sumo/RUN/; with
    `options_text`, the sweep's options file to DIR/sweep.toml.  DIR
    is the sweep's own while it runs (folder.Folder): a second sweep or run
    into it is refused."""
    stream = stream or sys.stdout
    grid.check()
    try:
        folder = Folder(out, "sweep").take()
    except FolderError as exc:
        raise SweepError(str(exc)) from None
    with folder:
        ledger = Ledger(out)
        kept = prepare(ledger, grid, resume)
        space.check(out, out, space.sweep_needed(left(grid, kept), trajectories,
                                                 sumo_outputs))
        try:
            return _sweep(grid, out, engine, ledger, kept, progress, stream, task,
                          trajectories, sumo_outputs, options_text)
        except space.NoSpace as exc:     # a worker's
            raise space.NoSpace(exc.folder, None, None,
                                exc.advice + "; then go on with --resume") from None
        except OSError as exc:
            if exc.errno in (errno.ENOSPC, errno.EDQUOT) \
                    and not isinstance(exc, files.OutputError):
                raise space.NoSpace(out, None, None, "free some space and go on with "
                                    "--resume") from None
            raise


def _sweep(grid: Grid, out: str, engine: Engine, ledger: Ledger, kept: List[Row],
           progress: bool, stream: TextIO, task: Optional[Task],
           trajectories: Optional["TrajectoryOptions"], sumo_outputs: Sequence[str],
           options_text: Optional[str] = None) -> int:
    """The sweep in DIR, taken, with its runs.csv prepared."""
    planned = len(grid.runs())
    if len(kept) == planned:
        # nothing left to run: no engine, the report made again
        if options_text is not None:
            files.write_text(os.path.join(out, SWEEP_OPTIONS), options_text)
        print("korrin_sumo sweep: %d runs, %d already in %s, none left to run"
              % (planned, len(kept), ledger.path), file=stream)
        write_plan(out, grid)
        ledger.start(kept)         # in today's form
        ledger.close()
        outcome = Outcome(list(kept), [], None, 0.0)
    else:
        with engine:
            if options_text is not None:
                files.write_text(os.path.join(out, SWEEP_OPTIONS), options_text)
            print("korrin_sumo sweep: %d runs, %d already in %s, on %s"
                  % (planned, len(kept), ledger.path, engine.where()),
                  file=stream)
            stream.flush()
            write_plan(out, grid)      # once the engine is there, as runs.csv is
            keep = None
            if trajectories is not None or sumo_outputs:
                from . import tasks
                task = task or tasks.with_views(trajectories, sumo_outputs)
                keep = functools.partial(tasks.keep, out, varied=grid.varied)
            outcome = execute(grid, engine, ledger, kept, progress, task, keep)
    came = interrupts.received()
    if outcome.interrupted is None and came is not None:    # while the engine closed
        outcome.interrupted = interrupts.Interrupted(came)
    if outcome.interrupted:
        print("korrin_sumo sweep: %s; %d of %d runs are in %s, go on with --resume"
              % (interrupts.word(outcome.interrupted), len(outcome.rows),
                 len(grid.runs()), ledger.path), file=stream)
        return interrupts.exit_status(outcome.interrupted)
    outcome.rows = recorded(ledger, outcome.rows)
    result = report(grid, outcome, out)
    print_report(result, outcome, out, stream, list(grid.against))
    return EXIT_FAILED if outcome.failed else 0


def recorded(ledger: Ledger, rows: List[Row]) -> List[Row]:
    """The rows of runs.csv, which the report is made of; SweepError where
    it lacks a run this process recorded (the file was replaced)."""
    found, _ = ledger.read()
    keys = {row_key(row) for row in found}
    lost = [row for row in rows if row_key(row) not in keys]
    if lost:
        raise SweepError("%s lacks %d of the runs recorded in it (share %g, seed %d, %s, "
                         "...): it was replaced during the sweep"
                         % (ledger.path, len(lost), lost[0]["share"], lost[0]["seed"],
                            lost[0]["controller"]))
    return found
