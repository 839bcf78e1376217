"""How closely the vehicles follow: the time headway of every vehicle that
has a leader in its lane, after every counted step, from the state
cache's leaders and gaps; and how long written speeds, not the vehicles'
own car-following models, drive the connected vehicles.

The time headway here is the gap from the leader's back to the follower's
front over the follower's speed: the quantity a car-following model's
desired time gap (SUMO's `tau`) sets.  A vehicle at a standstill has none.
Headways are kept as counts in bins of BIN_S seconds, so that a run of any
length holds the same small table; the median is read from the bins to
within BIN_S.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, List, Optional

from ..vehicle_types import CONNECTED

BIN_S = 0.01               # the resolution of the medians, s
TOP_S = 60.0               # headways at or above this count in one last bin
BELOW_S = 1.0              # the shares are of headways below this
MOVING = 0.1               # m/s: slower, a vehicle has no time headway
_BINS = int(round(TOP_S / BIN_S)) + 1
_BELOW_BIN = int(round(BELOW_S / BIN_S))


@dataclass
class HeadwayFigures:
    """The samples (vehicle-steps), the median (s) and the share below
    BELOW_S of the two kinds of pair; None where there is no sample."""
    connected_samples: int
    connected_median_s: Optional[float]
    connected_below_1s: Optional[float]
    other_samples: int
    other_median_s: Optional[float]
    other_below_1s: Optional[float]


class Histogram:
    def __init__(self) -> None:
        self.counts: List[int] = [0] * _BINS
        self.total = 0

    def add(self, seconds: float) -> None:
        self.counts[min(_BINS - 1, int(seconds / BIN_S))] += 1
        self.total += 1

    def median(self) -> Optional[float]:
        """The middle sample's bin, as its centre (the top bin: TOP_S)."""
        if not self.total:
            return None
        half = (self.total + 1) // 2
        seen = 0
        for i, n in enumerate(self.counts):
            seen += n
            if seen >= half:
                return TOP_S if i == _BINS - 1 else round((i + 0.5) * BIN_S, 6)
        return TOP_S    # not reached

    def share_below(self) -> Optional[float]:
        if not self.total:
            return None
        return sum(self.counts[:_BELOW_BIN]) / self.total


class Headways:
    """A listener of the road (road.listeners), counting after the steps
    that follow `start_step`.  A connected vehicle behind a connected one is
    one kind of pair; every other pair (a common vehicle behind anyone, a
    connected one behind a common one) the other.  The vehicles' classes
    are their types at departure, "630" or "100", whatever simpla makes of
    them."""

    def __init__(self, start_step: int) -> None:
        self.start_step = start_step
        self.connected = Histogram()
        self.other = Histogram()

    def __call__(self, road: Any) -> None:
        if road.step <= self.start_step:
            return
        state = road.state
        speed, veh_type = state.speed, state.veh_type
        leaders, gaps = state.leader_columns()     # in the order of the numbers, as speed
        # Histogram.add, written out: a call less per sample.
        connected, other = self.connected.counts, self.other.counts
        top = _BINS - 1
        n_connected = n_other = 0
        for (no, v), ahead, gap in zip(speed.items(), leaders, gaps):
            if v < MOVING or ahead is None:
                continue
            headway = (gap if gap > 0.0 else 0.0) / v     # max(0.0, gap) / v
            k = int(headway / BIN_S)
            if k > top:
                k = top
            if veh_type[no] == CONNECTED and veh_type[ahead] == CONNECTED:
                connected[k] += 1
                n_connected += 1
            else:
                other[k] += 1
                n_other += 1
        self.connected.total += n_connected
        self.other.total += n_other

    def figures(self) -> HeadwayFigures:
        c, o = self.connected, self.other
        return HeadwayFigures(c.total, c.median(), c.share_below(),
                              o.total, o.median(), o.share_below())


class WrittenTime:
    """A listener before every step (road.before_step): the vehicle-seconds
    during which a written speed, not the vehicle's car-following model,
    sets a vehicle's speed, and the connected vehicles' vehicle-seconds on
    the road, over the steps after `start_step`."""

    def __init__(self, start_step: int, step_length: float) -> None:
        self.start_step = start_step
        self.step_length = step_length
        self.written_steps = 0
        self.connected_steps = 0

    def __call__(self, road: Any) -> None:
        if road.step < self.start_step:     # the coming step is road.step + 1
            return
        self.written_steps += road.writes.speeds_in_force()
        self.connected_steps += list(road.state.veh_type.values()).count(CONNECTED)

    @property
    def written_s(self) -> float:
        return round(self.written_steps * self.step_length, 6)

    @property
    def connected_s(self) -> float:
        return round(self.connected_steps * self.step_length, 6)
