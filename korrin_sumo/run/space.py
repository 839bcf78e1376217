"""Room on the disk for a run's outputs: checked before the run, from a
lower bound of their size that the options imply, so that a run the
folder cannot take is refused before it starts rather than lost at its
end.

The bound takes half the sizes measured on the default road (SUMO 1.15:
60 bytes a row of steps.csv, 10 bytes a row of trajectories.csv.gz,
90 kB for plot.png and 570 kB for time-space.png; for a sweep, 450 bytes
a row of runs.csv and 25 kB for the least sweep.png); korrin's console lines
(korrin.log, about 770 bytes a control step there) depend on the
platoons and are left out.  What it leaves out can still fill the disk:
then the run ends with one line naming the folder, and DIR keeps the
previous outputs.
"""

from __future__ import annotations

import errno
import math
import os
import shutil
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple

from .parameters import Parameters, resolved
from ..units import crossing_s

if TYPE_CHECKING:
    from .trajectories import TrajectoryOptions

STEP_ROW_BYTES = 30
TRAJECTORY_ROW_BYTES = 5
FIGURE_BYTES = 45_000
TIME_SPACE_BYTES = 285_000
RUN_ROW_BYTES = 225           # a sweep's runs.csv
SWEEP_FIGURE_BYTES = 12_500
JAM_SPACING_M = 7.5           # a car's length and its gap at a standstill
MB = 1e6


class NoSpace(OSError):
    """The folder cannot take the outputs: ENOSPC with the figures."""

    def __init__(self, folder: str, needed: Optional[int], free: Optional[int],
                 advice: str = "free some space or choose another --out") -> None:
        super().__init__(errno.ENOSPC, "no space left on the device")
        self.folder, self.needed, self.free, self.advice = folder, needed, free, advice

    def __reduce__(self) -> Any:       # from a sweep's worker, whole
        return (NoSpace, (self.folder, self.needed, self.free, self.advice))

    def __str__(self) -> str:
        text = "not enough space in %s for the outputs" % self.folder
        if self.needed is not None:
            text += ": at least %s needed" % _mb(self.needed)
            if self.free is not None:
                text += ", %s free" % _mb(self.free)
        return text + "; " + self.advice


def _mb(size: int) -> str:
    return "%.1f MB" % (size / MB) if size >= MB / 10 else "%d kB" % math.ceil(size / 1000)


def vehicles_on_road(p: Parameters) -> float:
    """How many vehicles the road holds at the least: the mainline's demand
    over the time to cross it at the speed limit, at most a standing queue
    on both lanes."""
    from ..bridge.profiles import parse
    crossing = crossing_s(p.length, p.speed_limit_ms)
    flow = min(rate for _, rate in parse(p.flow))     # the least of a profile's
    return float(min(flow / 3600.0 * crossing, 2 * p.length / JAM_SPACING_M))


def needed(p: Parameters, trajectory_samples: Optional[int] = None) -> int:
    """The least size of a run's outputs; `trajectory_samples`: how many
    times the trajectories are sampled, None without them."""
    rows = math.ceil(p.total_steps / p.control_every) + 1
    size = rows * STEP_ROW_BYTES + FIGURE_BYTES
    if trajectory_samples is not None:
        size += int(vehicles_on_road(p) * trajectory_samples * TRAJECTORY_ROW_BYTES)
        size += TIME_SPACE_BYTES
    return int(size)


def sweep_needed(runs: Sequence[Parameters],
                 trajectories: Optional["TrajectoryOptions"] = None,
                 sumo_outputs: Sequence[str] = ()) -> int:
    """The least size of what a sweep adds for `runs`: their rows of
    runs.csv, their trajectories and SUMO's outputs, and the sweep's
    figures."""
    size = len(runs) * RUN_ROW_BYTES + SWEEP_FIGURE_BYTES
    per_step = sum(SUMO_VEHICLE_STEP_BYTES.get(name, 0) for name in sumo_outputs)
    if trajectories is not None or per_step:
        for p in runs:
            on_road = vehicles_on_road(resolved(p))
            if trajectories is not None:
                samples = p.total_steps // trajectories.steps(p.step_length) + 1
                size += int(on_road * samples * TRAJECTORY_ROW_BYTES)
            size += int(on_road * p.total_steps * per_step)
    return size


def full(exc: BaseException) -> bool:
    """Whether `exc` is a full disk."""
    return isinstance(exc, OSError) and exc.errno in (errno.ENOSPC, errno.EDQUOT)


# SUMO's own outputs, bytes a vehicle-step at the least (half what the
# default road gave: fcd 10, emissions 25); the others grow with the
# vehicles or the intervals, not the steps, and are left out.
SUMO_VEHICLE_STEP_BYTES = {"fcd": 5, "emissions": 12}
# What SUMO may write at once into one of its output files (its
# compressed stream's buffer, at most 1 MB of text), and so the room a
# watched place keeps free.
SUMO_WRITE_BYTES = 1_000_000


def sumo_needed(p: Parameters, names: Sequence[str]) -> int:
    """The least size of SUMO's outputs `names` of a run, with the room
    the watch keeps."""
    if not names:
        return 0
    per_step = sum(SUMO_VEHICLE_STEP_BYTES.get(name, 0) for name in names)
    return int(vehicles_on_road(p) * p.total_steps * per_step) \
        + (len(names) + 1) * SUMO_WRITE_BYTES


class Watch:
    """The room left where SUMO writes its own outputs, looked at after
    every step: SUMO 1.15 aborts the process when a write of its outputs
    fails, so the run stops with NoSpace while SUMO can still write what
    it holds (a compressed stream's buffer per file).  Before SUMO closes,
    its files are emptied, so that what it writes at its close finds the
    room (the run is lost anyway).  A listener of the road."""

    def __init__(self) -> None:
        # (directory, how the message names it, advice, the files there)
        self.places: List[Tuple[str, str, str, List[str]]] = []

    def add(self, directory: str, shown: str, advice: str, paths: Sequence[str]) -> None:
        self.places.append((directory, shown, advice, list(paths)))

    def __call__(self, road: object) -> None:
        for directory, shown, advice, paths in self.places:
            try:
                free = shutil.disk_usage(directory).free
            except OSError:
                continue
            if free < (len(paths) + 1) * SUMO_WRITE_BYTES:
                self.empty()
                raise NoSpace(shown, None, free, advice)

    def empty(self) -> None:
        for _, _, _, paths in self.places:
            for path in paths:
                try:
                    os.truncate(path, 0)
                except OSError:
                    pass


def tmpdir_space(exc: OSError) -> Optional[NoSpace]:
    """NoSpace naming the temporary directory, where `exc` is a full disk
    there."""
    import tempfile
    if exc.errno not in (errno.ENOSPC, errno.EDQUOT) or not exc.filename:
        return None
    where = os.path.realpath(tempfile.gettempdir())
    path = os.path.realpath(os.fsdecode(exc.filename))
    if path == where or path.startswith(where + os.sep):
        return NoSpace(where, None, None, TMPDIR_ADVICE)
    return None


TMPDIR_ADVICE = "free some space there, or set TMPDIR to a folder with more"


def check(folder: str, directory: str, size: int) -> None:
    """NoSpace where `directory` (on the disk where the outputs go) has
    less than `size` bytes free; `folder` is how the message names it."""
    try:
        free = shutil.disk_usage(directory).free
    except OSError:
        return
    if free < size:
        raise NoSpace(folder, size, free)
