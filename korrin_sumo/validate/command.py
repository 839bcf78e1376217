"""The validation command: its sweeps one after the other, each into
DIR/NAME with the sweep's own engine, runs.csv and resume, then the
report over all of them."""

from __future__ import annotations

import io
import os
import sys
from typing import Optional, TextIO

from ..outputs.folder import Folder, FolderError
from ..sweep.engine import Engine
from ..sweep.grid import SweepError
from ..sweep.runner import sweep
from .battery import FULL, QUICK, grids, tasks


def validate(out: str, engine: Engine, quick: bool = False, resume: bool = False,
             progress: bool = True, stream: Optional[TextIO] = None) -> int:
    """The whole battery into `out`; its exit status.  SweepError before
    any run starts."""
    from .report import JSON, report, summary_lines
    stream = stream or sys.stdout
    battery = grids(QUICK if quick else FULL)
    task = tasks()
    for grid in battery.values():
        grid.check()
    if os.path.isdir(out):
        names = set(os.listdir(out))
        if names and not names & (set(battery) | {JSON}):
            raise SweepError("%s holds files that are not a validation's outputs: choose "
                             "another --out" % out)
    try:
        # DIR locked as a plot locks it: its sweeps lock and check their own
        folder = Folder(out, "plot").take()
        os.makedirs(out, exist_ok=True)
    except (FolderError, OSError) as exc:
        raise SweepError(str(exc)) from None
    with folder:
        for name, grid in battery.items():
            where = os.path.join(out, name)
            print("korrin_sumo validate: %s, %d runs, into %s" % (name, len(grid.runs()), where),
                  file=stream)
            stream.flush()
            said = io.StringIO()
            status = sweep(grid, where, engine, resume=resume, progress=progress,
                           stream=said, task=task[name])
            if status != 0:
                stream.write(said.getvalue())
                print("korrin_sumo validate: %s ended with status %d; go on with --resume"
                      % (name, status), file=stream)
                return status
        found = report(out)
    print("korrin_sumo validate: %d results, %d within their band" % (
        len(found["results"]), sum(r["verdict"] == "within" for r in found["results"])),
        file=stream)
    for line in summary_lines(found):
        print("  " + line, file=stream)
    print("  outputs in %s (validation.md, validation.json, figures)" % out, file=stream)
    return 0
