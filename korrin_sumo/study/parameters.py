"""What a run is made of: the road's options, the control and the length
of the run."""

from __future__ import annotations

from dataclasses import dataclass

from ..bridge.options import OptionError, RoadOptions, number, whole_steps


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

    @property
    def total_steps(self) -> int:
        return max(1, int(round(self.duration / self.step_length)))


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    p.check()
