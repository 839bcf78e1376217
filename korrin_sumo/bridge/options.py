"""What a road is made of: the options of `open_road`, checked before SUMO
starts."""

from __future__ import annotations

import math
from dataclasses import dataclass

SEED_LIMIT = 2 ** 31 - 1      # SUMO takes its seed as a C int


@dataclass(frozen=True)
class RoadOptions:
    seed: int = 1              # SUMO's seed and the seed of the arrivals
    flow: float = 1800.0       # vehicles per hour over both lanes
    share: float = 0.5         # share of connected vehicles at the start
    length: float = 2000.0     # the link's length, m
    step_length: float = 0.1   # the simulation step, s
    interval: float = 60.0     # the evaluation interval of the measurements, s

    def check(self) -> None:
        """ValueError for options that make no road."""
        for name in ("seed", "flow", "share", "length", "step_length", "interval"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, float)) \
                    or not math.isfinite(value):
                raise ValueError("%s must be a finite number, not %r" % (name, value))
        if self.seed != int(self.seed) or self.seed < 0:
            raise ValueError("seed must be a whole number from 0")
        if self.flow < 0:
            raise ValueError("flow must not be negative")
        if not 0 <= self.share <= 1:
            raise ValueError("share must lie between 0 and 1")
        if self.length < 100:
            raise ValueError("length must be at least 100 m")
        if not 0.001 <= self.step_length <= 1:
            raise ValueError("step_length must lie between 0.001 and 1 s")
        if self.interval < self.step_length:
            raise ValueError("interval must be at least one step long")

    @property
    def steps_per_interval(self) -> int:
        return max(1, int(round(self.interval / self.step_length)))
