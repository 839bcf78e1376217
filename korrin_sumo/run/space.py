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
import shutil
from typing import TYPE_CHECKING, Optional, Sequence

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
                 trajectories: Optional["TrajectoryOptions"] = None) -> int:
    """The least size of what a sweep adds for `runs`: their rows of
    runs.csv and their trajectories, and the sweep's figures."""
    size = len(runs) * RUN_ROW_BYTES + SWEEP_FIGURE_BYTES
    if trajectories is not None:
        for p in runs:
            samples = p.total_steps // trajectories.steps(p.step_length) + 1
            size += int(vehicles_on_road(resolved(p)) * samples * TRAJECTORY_ROW_BYTES)
    return size


def check(folder: str, directory: str, size: int) -> None:
    """NoSpace where `directory` (on the disk where the outputs go) has
    less than `size` bytes free; `folder` is how the message names it."""
    try:
        free = shutil.disk_usage(directory).free
    except OSError:
        return
    if free < size:
        raise NoSpace(folder, size, free)
