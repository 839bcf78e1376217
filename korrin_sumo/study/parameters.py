"""What a run is made of: the road's options, the controller and the
length of the run."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from ..bridge.options import OptionError, RoadOptions, number, whole_steps

# Who controls the connected vehicles: korrin, nobody, or SUMO's platoon
# manager simpla.  The order is the order of the sweep's figures.
CONTROLLERS = ("korrin", "none", "simpla")
SIMPLA_FACTORS = ("own", "reset")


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
    controller: str = "korrin"
    speed_limit: float = 120.0      # km/h
    speed_spread: float = 0.1
    speed_writes: str = "instant"
    lane_change_s: float = 3.0
    lane_hold: str = "next-write"
    # simpla's settings (see platooning.Settings); they matter to simpla runs only
    simpla_headway_s: float = 0.5
    simpla_join_s: float = 1.5
    simpla_catchup_speed: float = 1.1
    simpla_factors: str = "own"

    def road(self) -> RoadOptions:
        """The options of the road this run drives on."""
        return RoadOptions(seed=self.seed, flow=self.flow, share=self.share,
                           length=self.length, step_length=self.step_length,
                           interval=self.interval, speed_limit=self.speed_limit,
                           speed_spread=self.speed_spread,
                           speed_writes=self.speed_writes,
                           lane_change_s=self.lane_change_s, lane_hold=self.lane_hold)

    def simpla(self) -> Any:
        """simpla's settings for this run."""
        from .platooning import Settings
        return Settings(headway_s=self.simpla_headway_s, join_s=self.simpla_join_s,
                        catchup_speed=self.simpla_catchup_speed,
                        factors=self.simpla_factors)

    def check(self) -> None:
        """OptionError (a ValueError) for the first parameter that makes no
        run: the road's options first, then those of the run."""
        self.road().check()
        if whole_steps(number(self, "duration"), self.step_length) < 1:
            raise OptionError("duration", "must be a positive whole number of steps "
                              "of %g s, not %g" % (self.step_length, self.duration))
        every = number(self, "control_every")
        if every != int(every) or every < 1:
            raise OptionError("control_every", "must be a whole number from 1, not %r"
                              % (every,))
        if self.controller not in CONTROLLERS:
            raise OptionError("controller", "must be one of %s, not %r"
                              % (", ".join(CONTROLLERS), self.controller))
        for name in ("simpla_headway_s", "simpla_join_s"):
            if not number(self, name) > 0:
                raise OptionError(name, "must be positive, not %g" % getattr(self, name))
        if not number(self, "simpla_catchup_speed") >= 1:
            raise OptionError("simpla_catchup_speed", "must be at least 1, not %g"
                              % self.simpla_catchup_speed)
        if self.simpla_factors not in SIMPLA_FACTORS:
            raise OptionError("simpla_factors", "must be one of %s, not %r"
                              % (", ".join(SIMPLA_FACTORS), self.simpla_factors))

    @property
    def total_steps(self) -> int:
        return max(1, int(round(self.duration / self.step_length)))


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    p.check()
