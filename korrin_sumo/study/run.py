"""One run of the road with its controller (korrin, none, or SUMO's
platoon manager simpla): the driving script, its outputs and its summary."""

from __future__ import annotations

import contextlib
import io
import os
import sys
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import korrin

from ..bridge.objects import Vissim as Root
from ..bridge.road import Road
from . import files, plots
from .failures import portable
from .parameters import Parameters
from .steps import STEP_COLUMNS, Timing, control_step
from .summary import intervals, summarise as make_summary


def execute(p: Parameters, out: str, progress: bool = False) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out`, and simpla.cfg.xml for a simpla run; returns the
    summary.  The files are replaced together once the run has ended: a
    run that fails or is interrupted leaves those of the previous run
    whole."""
    log = io.StringIO()
    summary, rows = simulate(p, log, progress)
    outputs = {
        os.path.join(out, "steps.csv"): files.encode_csv(STEP_COLUMNS, rows),
        os.path.join(out, "korrin.log"): log.getvalue().encode("utf-8"),
        os.path.join(out, "summary.json"): files.encode_json(summary),
        os.path.join(out, "plot.png"): plots.run_plot(rows, summary),
    }
    config = os.path.join(out, "simpla.cfg.xml")
    if p.controller == "simpla":
        from .platooning import config_text
        outputs[config] = config_text(p.simpla()).encode("utf-8")
    files.replace_together(outputs)
    if p.controller != "simpla" and os.path.exists(config):
        os.unlink(config)       # a former simpla run's, not this run's
    return summary


def summarise(p: Parameters) -> Dict[str, Any]:
    """One run, its summary only: what a sweep's task returns.  An error
    the worker could not send back whole is raised as a RunError with its
    type and message."""
    try:
        return simulate(p, None)[0]
    except Exception as exc:
        sent = portable(exc)
        if sent is exc:
            raise
        raise sent from None


def simulate(p: Parameters, log: Optional[io.StringIO], progress: bool = False,
             watch: Optional[Callable[[Road], None]] = None
             ) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table; korrin's console lines
    go to `log` (or nowhere).  `watch` is called with the road after every
    step, after the controller."""
    import pandas

    started = time.perf_counter()
    total_steps = p.total_steps
    rows: List[List[Any]] = []
    console = io.StringIO()
    timing = Timing()
    with Root(Road(p.road())) as Vissim, _progress(total_steps, progress) as bar, \
            _platoon_manager(Vissim.road, p) as manager:
        if watch is not None:
            Vissim.road.listeners.append(watch)
        korrin.change_rate(Vissim, p.share)
        done = 0
        while done < total_steps:
            rows.append(control_step(Vissim, p, pandas, console, log, timing))
            n = min(p.control_every, total_steps - done)
            t = time.perf_counter()
            korrin.run_time(n, Vissim)
            timing.stepping_s += time.perf_counter() - t
            done += n
            if bar is not None:
                bar.update(n)
        timing.sumo_step_s = Vissim.road.sumo_seconds
        found = intervals(Vissim, p, total_steps)
    summary = make_summary(p, rows, found, timing, time.perf_counter() - started)
    summary["platooning"] = manager.report() if manager is not None else None
    return summary, rows


@contextlib.contextmanager
def _platoon_manager(road: Road, p: Parameters) -> Iterator[Any]:
    """simpla over the road for a simpla run (None for the others), stopped
    as the run ends however it ends."""
    if p.controller != "simpla":
        yield None
        return
    from . import platooning
    manager = platooning.start(road, p.simpla())
    try:
        yield manager
    except BaseException:
        try:
            manager.stop()
        except Exception:
            pass        # the error that ended the run is the one to report
        raise
    manager.stop()


def _progress(total: int, wanted: bool) -> Any:
    """The progress bar, closed as the run ends however it ends; None
    inside the block where none is wanted."""
    if not wanted:
        return contextlib.nullcontext()
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())
