"""What a road is made of: the options of `open_road`, checked before SUMO
starts."""

from __future__ import annotations

import math
from dataclasses import dataclass

SEED_LIMIT = 2 ** 31 - 1      # SUMO takes its seed as a C int

SPEED_WRITES = ("instant", "bounded")
LANE_HOLDS = ("3s", "next-write")
SPEED_LIMITS_KMH = (10.0, 200.0)   # up to the vehicles' own maximum speed
MAX_SPEED_SPREAD = 0.5
MAX_LANE_CHANGE_S = 10.0


@dataclass(frozen=True)
class RoadOptions:
    seed: int = 1              # SUMO's seed and the seed of the arrivals
    flow: float = 1800.0       # vehicles per hour over both lanes
    share: float = 0.5         # share of connected vehicles at the start
    length: float = 2000.0     # the link's length, m
    step_length: float = 0.1   # the simulation step, s
    interval: float = 60.0     # the evaluation interval of the measurements, s
    speed_limit: float = 120.0     # the link's speed limit, km/h
    speed_spread: float = 0.1      # sd of the vehicles' desired-speed factor
    speed_writes: str = "instant"  # what a "Speed" write means: instant, bounded
    lane_change_s: float = 3.0     # how long a lane change takes, s (0: at once)
    lane_hold: str = "next-write"  # how long a "DesLane" write holds: 3s, next-write

    def check(self) -> None:
        """ValueError for options that make no road."""
        for name in ("seed", "flow", "share", "length", "step_length", "interval",
                     "speed_limit", "speed_spread", "lane_change_s"):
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
        check_driving(self.speed_limit, self.speed_spread, self.speed_writes,
                      self.lane_change_s, self.lane_hold)

    @property
    def steps_per_interval(self) -> int:
        return max(1, int(round(self.interval / self.step_length)))


def check_driving(speed_limit: float, speed_spread: float, speed_writes: str,
                  lane_change_s: float, lane_hold: str) -> None:
    """ValueError for the options of the road's speeds and of the writes'
    meanings that SUMO cannot take, each with a message of one line."""
    low, high = SPEED_LIMITS_KMH
    if not low <= speed_limit <= high:
        raise ValueError("the speed limit must lie between %g and %g km/h, not %g"
                         % (low, high, speed_limit))
    if not 0 <= speed_spread <= MAX_SPEED_SPREAD:
        raise ValueError("the speed spread must lie between 0 and %g, not %g"
                         % (MAX_SPEED_SPREAD, speed_spread))
    if speed_writes not in SPEED_WRITES:
        raise ValueError("the speed writes must be one of %s, not %r"
                         % (", ".join(SPEED_WRITES), speed_writes))
    if not 0 <= lane_change_s <= MAX_LANE_CHANGE_S:
        raise ValueError("the lane-change duration must lie between 0 and %g s, not %g"
                         % (MAX_LANE_CHANGE_S, lane_change_s))
    if lane_hold not in LANE_HOLDS:
        raise ValueError("the lane hold must be one of %s, not %r"
                         % (", ".join(LANE_HOLDS), lane_hold))
