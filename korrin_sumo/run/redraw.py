"""The figures of a run, drawn from the files in its directory.

A run draws its own figures through these functions, from the contents of
the files it writes, read back, so that `python3 -m korrin_sumo plot DIR`
gives the same files byte for byte."""

from __future__ import annotations

import io
import json
import os
from typing import TYPE_CHECKING, Any, Dict, List, Optional

from ..outputs import files
from ..outputs.drawing import drawn
from ..outputs.names import RUN_PLOT, STEPS, SUMMARY, TIME_SPACE, TRAJECTORIES
from .run_plot import run_plot
from .step_lines import lines, rows_of

if TYPE_CHECKING:
    from .trajectories import FigureRows


def read_steps(data: bytes) -> List[List[Any]]:
    """steps.csv's rows, each cell a number as it was written ("" stays)."""
    return list(rows_of(io.StringIO(data.decode("utf-8"), newline="")))


def run_figure_files(out: str, contents: Dict[str, bytes],
                     trajectories: Optional[FigureRows] = None) -> Dict[str, bytes]:
    """plot.png and, with the rows of the trajectories it draws,
    time-space.png, each with its PDF, drawn from the contents of summary.json and steps.csv
    (paths in `out`; steps.csv read from the file there, a row at a time,
    where `contents` lacks it).  Those rows are the ones
    trajectories.csv.gz gives back (figure_rows), to the very same
    numbers."""
    summary = json.loads(contents[os.path.join(out, SUMMARY)].decode("utf-8"))
    if not isinstance(summary, dict):
        raise ValueError("%s is not a run's summary (not a JSON object)"
                         % os.path.join(out, SUMMARY))
    steps_path = os.path.join(out, STEPS)
    if steps_path in contents:
        steps = lines(summary, read_steps(contents[steps_path]))
    else:
        with open(steps_path, encoding="utf-8", newline="") as f:
            steps = lines(summary, rows_of(f))
    found = drawn(os.path.join(out, RUN_PLOT), run_plot(steps, summary))
    if trajectories is not None:
        from . import timespace
        found.update(drawn(os.path.join(out, TIME_SPACE),
                           timespace.time_space_png(
                               trajectories.table(), summary, trajectories.every_vehicle,
                               trajectories.ramp_every_vehicle)))
    return found


def _read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def run_figures(out: str) -> List[str]:
    """Draws plot.png and, where the run kept its trajectories,
    time-space.png again from the run's files; the files drawn."""
    contents = {os.path.join(out, SUMMARY): _read(os.path.join(out, SUMMARY))}
    rows = None
    path = os.path.join(out, TRAJECTORIES)
    summary = json.loads(contents[os.path.join(out, SUMMARY)].decode("utf-8"))
    if os.path.exists(path) and isinstance(summary, dict):
        from .trajectories import figure_rows
        p = summary["parameters"]
        rows = figure_rows(path, float(p["step_length"]), float(p["duration"]))
    found = run_figure_files(out, dict(contents), rows)
    files.replace_together(found)
    return list(found)
