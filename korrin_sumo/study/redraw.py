"""The figures of a run or a sweep, drawn from the files in its directory.

A run and a sweep draw their own figures through these functions, from
what they have just written, so that `python3 -m korrin_sumo plot DIR`
gives the same files byte for byte."""

from __future__ import annotations

import csv
import json
import os
from typing import Any, List

from . import plots
from .trajectories import FILE as TRAJECTORIES

RUN_PLOT = "plot.png"
TIME_SPACE = "time-space.png"
SWEEP_PLOT = "sweep.png"


def _cell(text: str) -> Any:
    if text == "":
        return ""
    try:
        return int(text)
    except ValueError:
        return float(text)


def read_steps(path: str) -> List[List[Any]]:
    """steps.csv's rows, each cell a number as it was written ("" stays)."""
    with open(path, newline="", encoding="utf-8") as f:
        lines = list(csv.reader(f))
    return [[_cell(c) for c in row] for row in lines[1:]]


def _json(path: str) -> Any:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def run_figures(out: str, trajectories: Any = None) -> List[str]:
    """plot.png and, where the run kept its trajectories, time-space.png;
    the files drawn.  `trajectories`: the table just written to
    trajectories.csv.gz, which reads back to the same numbers, to spare
    reading it."""
    summary = _json(os.path.join(out, "summary.json"))
    drawn = [os.path.join(out, RUN_PLOT)]
    plots.write_run_plot(drawn[0], read_steps(os.path.join(out, "steps.csv")), summary)
    path = os.path.join(out, TRAJECTORIES)
    if trajectories is not None or os.path.exists(path):
        from . import timespace
        from .trajectories import read
        drawn.append(os.path.join(out, TIME_SPACE))
        timespace.write_time_space(drawn[-1], read(path) if trajectories is None
                                   else trajectories, summary)
    return drawn


def sweep_figures(out: str) -> List[str]:
    """sweep.png, from sweep.json."""
    path = os.path.join(out, SWEEP_PLOT)
    plots.write_sweep_plot(path, _json(os.path.join(out, "sweep.json")))
    return [path]


def figures(out: str) -> List[str]:
    """Every figure of the run or sweep in `out`.  FileNotFoundError where
    `out` holds neither."""
    if os.path.exists(os.path.join(out, "summary.json")):
        return run_figures(out)
    if os.path.exists(os.path.join(out, "sweep.json")):
        return sweep_figures(out)
    raise FileNotFoundError("%s holds no run (summary.json) and no sweep (sweep.json)" % out)
