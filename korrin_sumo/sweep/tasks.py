"""What a sweep's workers run: one run each, its summary returned.

A task is a function of this module, pickled by its name, so the workers
need the same version of korrin_sumo as the sweep's own process.  A
worker's files are not the sweep's (on a cluster they are on another
machine), so a run's trajectories and SUMO's own outputs come back as
bytes beside its summary, and the sweep's own process writes them into
DIR/trajectories/ and DIR/sumo/RUN/."""

from __future__ import annotations

import functools
import os
import shutil
import tempfile
from typing import Any, Callable, Dict, Optional, Sequence

from .. import interrupts
from ..outputs import files
from ..outputs.names import SUMO_FOLDER, TRAJECTORIES, TRAJECTORY_FOLDER, run_trajectories
from ..run import space
from ..run.parameters import Parameters
from ..run.simulation import simulate
from ..run.trajectories import TrajectoryOptions
from ..run.views import Views
from .failures import portable

_RESULT_KEY = TRAJECTORIES   # a task's file, beside its summary
_SUMO_KEY = "sumo outputs"   # {file name: bytes} of SUMO's outputs, beside it


def _discard(row: Any) -> None:
    """The step table's rows, which a sweep does not keep."""


def summarise(p: Parameters) -> Dict[str, Any]:
    """One run, its summary only: what a sweep's task returns.  An error
    the worker could not send back whole is raised as a RunError with its
    type and message."""
    try:
        return simulate(p, None, steps=_discard)[0]
    except Exception as exc:
        sent = portable(_named(exc))
        if sent is exc:
            raise
        raise sent from None


def _named(exc: Exception) -> Exception:
    """A full disk of the worker's as NoSpace naming its temporary
    directory, where all a worker writes goes."""
    if space.full(exc) and not isinstance(exc, space.NoSpace):
        return space.NoSpace(tempfile.gettempdir(), None, None, space.TMPDIR_ADVICE)
    return exc


def views_task(p: Parameters, every: Optional[float],
               outputs: Sequence[str] = ()) -> Dict[str, Any]:
    """One run's summary with its trajectories file (`every` not None) and
    SUMO's outputs (the names `outputs`) as bytes beside it."""
    staging = tempfile.mkdtemp(prefix="korrin_sumo-task-")
    try:
        views = Views(TrajectoryOptions(every) if every is not None else None,
                      sumo_outputs=outputs, staging=staging)
        try:
            summary, _ = simulate(p, None, views=views, steps=_discard)
        except Exception as exc:
            sent = portable(_named(exc))
            if sent is exc:
                raise
            raise sent from None
        summary = dict(summary)
        if views.figure is not None:
            summary[_RESULT_KEY] = views.encoded()
        if outputs:
            found = {}
            for path in views.sumo_files:
                with open(path, "rb") as f:
                    found[os.path.basename(path)] = f.read()
            summary[_SUMO_KEY] = found
        return summary
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def with_views(trajectories: Optional[TrajectoryOptions], outputs: Sequence[str]
               ) -> Callable[[Parameters], Dict[str, Any]]:
    return functools.partial(views_task, every=None if trajectories is None
                             else trajectories.every, outputs=tuple(outputs))


# The dimensions every run's file names.
_NAMED = ("share", "seed", "controller", "connected_model", "flow")


def file_name(p: Parameters, varied: Sequence[str] = ()) -> str:
    """A run's trajectories file: named by its share, seed, controller and
    model, and by the other dimensions of `varied` (the demand first)."""
    return run_trajectories(p.share, p.seed, p.controller, p.connected_model,
                            p.flow if "flow" in varied else None,
                            [(name, getattr(p, name)) for name in varied
                             if name not in _NAMED])


def sumo_folder(p: Parameters, varied: Sequence[str] = ()) -> str:
    """The folder of a run's SUMO outputs in DIR/sumo/."""
    return file_name(p, varied)[:-len(".csv.gz")]


def keep(out: str, p: Parameters, summary: Dict[str, Any], varied: Sequence[str] = ()
         ) -> None:
    """Writes the trajectories a task returned into DIR/trajectories/ and
    SUMO's outputs into DIR/sumo/RUN/ (that folder replaced whole), and
    takes them out of its summary; `varied`: the dimensions of several
    values, whose values the files name beside the share, seed, controller
    and model."""
    data = summary.pop(_RESULT_KEY, None)
    if data is not None:
        folder = os.path.join(out, TRAJECTORY_FOLDER)
        os.makedirs(folder, exist_ok=True)
        files.replace_atomically(os.path.join(folder, file_name(p, varied)),
                                 lambda f: f.write(data))
    outputs = summary.pop(_SUMO_KEY, None)
    if outputs is not None:
        parent = os.path.join(out, SUMO_FOLDER)
        os.makedirs(parent, exist_ok=True)
        name = sumo_folder(p, varied)
        staging = tempfile.mkdtemp(prefix=".%s." % name, suffix=".part", dir=parent)
        try:
            for file, content in outputs.items():
                with open(os.path.join(staging, file), "wb") as f:
                    f.write(content)
            os.chmod(staging, 0o777 & ~files.umask())
            _swap(staging, os.path.join(parent, name))
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _swap(folder: str, target: str) -> None:
    """`folder` in the place of `target` (a former run's, if any), with
    Ctrl-C held back between the two renames; the former one removed."""
    old = tempfile.mkdtemp(prefix=".%s." % os.path.basename(target), suffix=".old",
                           dir=os.path.dirname(target))
    try:
        with interrupts.held():
            if os.path.lexists(target):
                os.replace(target, os.path.join(old, "replaced"))
            os.replace(folder, target)
    finally:
        shutil.rmtree(old, ignore_errors=True)
