"""What a run is made of: the road's options, the control and the length
of the run."""

from __future__ import annotations

import math
from dataclasses import dataclass

from ..bridge.options import RoadOptions, check_driving


@dataclass
class Parameters:
    duration: float = 300.0
    share: float = 0.5
    seed: int = 1
    flow: float = 1800.0
    length: float = 2000.0
    step_length: float = 0.1
    interval: float = 60.0
    control_every: int = 1
    control: bool = True
    speed_limit: float = 120.0      # km/h
    speed_spread: float = 0.1
    speed_writes: str = "instant"
    lane_change_s: float = 3.0
    lane_hold: str = "next-write"

    def road(self) -> RoadOptions:
        """The options of the road this run drives on."""
        return RoadOptions(seed=self.seed, flow=self.flow, share=self.share,
                           length=self.length, step_length=self.step_length,
                           interval=self.interval, speed_limit=self.speed_limit,
                           speed_spread=self.speed_spread,
                           speed_writes=self.speed_writes,
                           lane_change_s=self.lane_change_s, lane_hold=self.lane_hold)


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    for name in ("duration", "share", "flow", "length", "step_length", "interval",
                 "speed_limit", "speed_spread", "lane_change_s"):
        value = getattr(p, name)
        if not math.isfinite(value):
            raise ValueError("%s must be a finite number" % name)
    if p.duration <= 0:
        raise ValueError("the duration must be positive")
    if not 0 <= p.share <= 1:
        raise ValueError("the share must lie between 0 and 1, not %g" % p.share)
    if p.seed < 0:
        raise ValueError("the seed must not be negative")
    if p.flow < 0:
        raise ValueError("the flow must not be negative")
    if p.length < 100:
        raise ValueError("the road must be at least 100 m long")
    if not 0.001 <= p.step_length <= 1:
        raise ValueError("the step length must lie between 0.001 and 1 s")
    if p.interval < p.step_length:
        raise ValueError("the interval must be at least one step long")
    if p.control_every < 1:
        raise ValueError("--control-every must be at least 1")
    check_driving(p.speed_limit, p.speed_spread, p.speed_writes, p.lane_change_s,
                  p.lane_hold)
