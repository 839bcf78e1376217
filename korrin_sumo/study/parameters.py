"""What a run is made of: the road's options, the control and the length
of the run."""

from __future__ import annotations

import math
from dataclasses import dataclass, replace
from typing import Optional

from ..bridge.options import RoadOptions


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
    # Seconds left out of every measure; None: the default (see default_warmup).
    warmup: Optional[float] = None

    def road(self) -> RoadOptions:
        """The options of the road this run drives on."""
        return RoadOptions(seed=self.seed, flow=self.flow, share=self.share,
                           length=self.length, step_length=self.step_length,
                           interval=self.interval)


KMH = 3.6
_EPS = 1e-9


def _intervals(seconds: float, interval: float) -> int:
    """How many evaluation intervals `seconds` begin or fill."""
    return max(0, int(math.ceil(seconds / interval - _EPS)))


def default_warmup(p: Parameters) -> float:
    """Long enough for the first vehicles to cross the empty road at the
    speed limit, rounded up to whole intervals; a run too short for that
    counts from the start of its last interval."""
    limit = float(getattr(p, "speed_limit", 120.0)) / KMH
    if not all(math.isfinite(v) and v > 0 for v in (limit, p.length, p.interval, p.duration)):
        return 0.0    # no run: check() says why
    crossing = _intervals(p.length / limit, p.interval)
    last = max(0, _intervals(p.duration, p.interval) - 1)
    return round(min(crossing, last) * p.interval, 9)


def resolved(p: Parameters) -> Parameters:
    """`p` with its warm-up as a number of seconds."""
    if p.warmup is not None:
        return p
    return replace(p, warmup=default_warmup(p))


def first_counted_interval(p: Parameters) -> int:
    """The first evaluation interval (from 1) that the measures count: the
    first that begins at or after the end of the warm-up."""
    assert p.warmup is not None, "resolved() first"
    return _intervals(p.warmup, p.interval) + 1


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    for name in ("duration", "share", "flow", "length", "step_length", "interval"):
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
    if p.warmup is not None:
        if isinstance(p.warmup, bool) or not isinstance(p.warmup, (int, float)) \
                or not math.isfinite(p.warmup):
            raise ValueError("the warm-up must be a finite number of seconds")
        if p.warmup < 0:
            raise ValueError("the warm-up must not be negative, not %g" % p.warmup)
        if p.warmup >= p.duration:
            raise ValueError("the warm-up (%g s) must be shorter than the duration (%g s)"
                             % (p.warmup, p.duration))
        if (first_counted_interval(p) - 1) * p.interval >= p.duration - _EPS:
            raise ValueError("the warm-up (%g s) rounded up to whole intervals of %g s "
                             "leaves nothing of the %g s run to count"
                             % (p.warmup, p.interval, p.duration))
