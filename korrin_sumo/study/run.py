"""One run of the road with its controller (korrin, none, or SUMO's
platoon manager simpla): the driving script, its outputs and its summary."""

from __future__ import annotations

import io
import os
import sys
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

import korrin

from ..bridge.objects import Vissim as Root
from ..bridge.road import Road
from . import files, plots
from .parameters import Parameters
from .steps import STEP_COLUMNS, Timing, control_step
from .summary import intervals, summarise as make_summary


def execute(p: Parameters, out: str, progress: bool = False) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out`, and simpla.cfg.xml for a simpla run; returns the
    summary."""
    log = io.StringIO()
    summary, rows = simulate(p, log, progress)
    if p.controller == "simpla":
        from .platooning import config_text
        files.write_text(os.path.join(out, "simpla.cfg.xml"), config_text(p.simpla()))
    files.write_csv(os.path.join(out, "steps.csv"), STEP_COLUMNS, rows)
    files.write_text(os.path.join(out, "korrin.log"), log.getvalue())
    files.write_json(os.path.join(out, "summary.json"), summary)
    plots.write_run_plot(os.path.join(out, "plot.png"), rows, summary)
    return summary


def summarise(p: Parameters) -> Dict[str, Any]:
    """One run, its summary only: what a sweep's task returns."""
    return simulate(p, None)[0]


def simulate(p: Parameters, log: Optional[io.StringIO], progress: bool = False,
             watch: Optional[Callable[[Road], None]] = None
             ) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table; korrin's console lines
    go to `log` (or nowhere).  `watch` is called with the road after every
    step, after the controller."""
    import pandas

    started = time.perf_counter()
    total_steps = max(1, int(round(p.duration / p.step_length)))
    rows: List[List[Any]] = []
    console = io.StringIO()
    timing = Timing()
    bar = _progress(total_steps, progress)
    manager = None
    with Root(Road(p.road())) as Vissim:
        if p.controller == "simpla":
            from . import platooning
            manager = platooning.start(Vissim.road, p.simpla())
        if watch is not None:
            Vissim.road.listeners.append(watch)
        try:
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
        except BaseException:
            if manager is not None:
                try:
                    manager.stop()
                except Exception:
                    pass        # the error that ended the run is the one to report
            raise
        finally:
            if bar is not None:
                bar.close()
        if manager is not None:
            manager.stop()
        timing.sumo_step_s = Vissim.road.sumo_seconds
        found = intervals(Vissim, p, total_steps)
    summary = make_summary(p, rows, found, timing, time.perf_counter() - started)
    summary["platooning"] = manager.report() if manager is not None else None
    return summary, rows


def _progress(total: int, wanted: bool) -> Optional[Any]:
    if not wanted:
        return None
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())
