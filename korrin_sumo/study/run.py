"""One run of the road with korrin in control (or without, for
comparison): the driving script, its outputs and its summary."""

from __future__ import annotations

import contextlib
import io
import os
import sys
import time
from typing import Any, Dict, List, Optional, Tuple

import korrin

from ..bridge.objects import Vissim as Root
from ..bridge.road import Road
from . import files
from .failures import portable
from .parameters import Parameters
from .steps import STEP_COLUMNS, Timing, control_step
from .summary import intervals, summarise as make_summary
from .views import Views


def execute(p: Parameters, out: str, progress: bool = False,
            views: Optional[Views] = None) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out` (and what `views` adds: trajectories.csv.gz,
    time-space.png); returns the summary.  The files are replaced together
    once the run has ended: a run that fails or is interrupted leaves those
    of the previous run whole.  The figures are drawn from the files' own
    contents, read back, as `plot DIR` draws them."""
    from . import redraw
    views = views or Views()
    log = io.StringIO()
    summary, rows = simulate(p, log, progress, views)
    contents = {
        os.path.join(out, "steps.csv"): files.encode_csv(STEP_COLUMNS, rows),
        os.path.join(out, "korrin.log"): log.getvalue().encode("utf-8"),
        os.path.join(out, "summary.json"): files.encode_json(summary),
    }
    contents.update(views.outputs(out))
    contents.update(redraw.run_figure_files(out, contents, views.table))
    files.replace_together(contents)
    views.remove_stale(out)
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
             views: Optional[Views] = None) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table; korrin's console lines
    go to `log` (or nowhere); `views` watch the road."""
    import pandas

    started = time.perf_counter()
    total_steps = p.total_steps
    rows: List[List[Any]] = []
    console = io.StringIO()
    timing = Timing()
    views = views or Views()
    with views.around(p) as road_options, Root(Road(p.road(), **road_options)) as Vissim, \
            _progress(total_steps, progress) as bar:
        views.attach(Vissim.road, p)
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
        views.finish(Vissim.road)
    return make_summary(p, rows, found, timing, time.perf_counter() - started), rows


def _progress(total: int, wanted: bool) -> Any:
    """The progress bar, closed as the run ends however it ends; None
    inside the block where none is wanted."""
    if not wanted:
        return contextlib.nullcontext()
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())
