"""One run of the road with korrin in control (or without, for
comparison): the driving script, its outputs and its summary."""

from __future__ import annotations

import io
import os
import sys
import time
from typing import Any, Dict, List, Optional, Tuple

import korrin

from ..bridge.objects import Vissim as Root
from ..bridge.road import Road
from . import files
from .parameters import Parameters
from .steps import STEP_COLUMNS, Timing, control_step
from .summary import intervals, summarise as make_summary
from .views import Views


def execute(p: Parameters, out: str, progress: bool = False,
            views: Optional[Views] = None) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out` (and what `views` adds); returns the summary."""
    from . import redraw
    views = views or Views()
    log = io.StringIO()
    summary, rows = simulate(p, log, progress, views)
    files.write_csv(os.path.join(out, "steps.csv"), STEP_COLUMNS, rows)
    files.write_text(os.path.join(out, "korrin.log"), log.getvalue())
    files.write_json(os.path.join(out, "summary.json"), summary)
    views.write(out)
    redraw.run_figures(out, views.table)
    return summary


def summarise(p: Parameters) -> Dict[str, Any]:
    """One run, its summary only: what a sweep's task returns."""
    return simulate(p, None)[0]


def simulate(p: Parameters, log: Optional[io.StringIO], progress: bool = False,
             views: Optional[Views] = None) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table; korrin's console lines
    go to `log` (or nowhere); `views` watch the road."""
    import pandas

    started = time.perf_counter()
    total_steps = max(1, int(round(p.duration / p.step_length)))
    rows: List[List[Any]] = []
    console = io.StringIO()
    timing = Timing()
    bar = _progress(total_steps, progress)
    views = views or Views()
    with views.around(p) as road_options, Root(Road(p.road(), **road_options)) as Vissim:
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
        if bar is not None:
            bar.close()
        timing.sumo_step_s = Vissim.road.sumo_seconds
        found = intervals(Vissim, p, total_steps)
        views.finish(Vissim.road)
    return make_summary(p, rows, found, timing, time.perf_counter() - started), rows


def _progress(total: int, wanted: bool) -> Optional[Any]:
    if not wanted:
        return None
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())
