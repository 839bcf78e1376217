"""What a run is made of: the road's options, the controller, the length
of the run and its warm-up; every field declared in `options.OPTIONS`."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, cast

from ..bridge import layouts, models, profiles, vtypes
from ..options import (CONTROLLERS, PARAMETERS, ROAD_OPTIONS, RoadOptions, Values,
                       check as check_options, intervals, speed_limit_ms, values_class)
from ..units import crossing_s

__all__ = ["CHANGE_RATE_TOTAL", "CONTROLLERS", "Parameters", "check", "default_warmup",
           "first_counted_interval", "resolved"]


# korrin.change_rate(Vissim, x) writes the relative flows 1.02 - x (common)
# and x (connected vehicles), as a script for the commercial simulator
# expects: the connected fraction it gives is x / 1.02, and a share of 1
# leaves the common vehicles 0.02 of 1.02.  The run asks it for 1.02 S
# (control.rate_for), whose flows 1.02 (1 - S) and 1.02 S give the share S
# itself.
CHANGE_RATE_TOTAL = 1.02


class _Run(Values):
    """The parameters of one run (a dataclass, one field per option of the
    road or of a run)."""

    def road_options(self) -> RoadOptions:
        """The options of the road this run drives on."""
        return RoadOptions(**{o.name: getattr(self, o.name) for o in ROAD_OPTIONS})

    def simpla(self) -> Any:
        """simpla's settings for this run."""
        from .platooning import Settings
        return Settings(headway_s=self.simpla_headway_s, join_s=self.simpla_join_s,
                        catchup_speed=self.simpla_catchup_speed,
                        factors=self.simpla_factors)

    def check(self) -> None:
        """OptionError (a ValueError) for the first parameter that makes no
        run: the road's options first, then those of the run."""
        check_options(self, PARAMETERS)

    @property
    def speed_limit_ms(self) -> float:
        return speed_limit_ms(self)

    @property
    def total_steps(self) -> int:
        return max(1, int(round(self.duration / self.step_length)))


if TYPE_CHECKING:
    Parameters = _Run
else:
    Parameters = values_class("Parameters", __name__, PARAMETERS, _Run)


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    p.check()


# The default warm-up, in free-flow travel times (the road's length at the
# speed limit): the first vehicles cross the empty road in one, the slower
# drivers and the queues the first ones leave settle by the second.
WARMUP_CROSSINGS = 2.0


def default_warmup(p: Parameters) -> float:
    """Twice the free-flow travel time (the road's length at the speed
    limit), rounded up to whole intervals; a run too short for that counts
    from the start of its last interval."""
    limit = p.speed_limit_ms
    if not all(math.isfinite(v) and v > 0 for v in (limit, p.length, p.interval, p.duration)):
        return 0.0    # no run: check() says why
    crossing = intervals(WARMUP_CROSSINGS * crossing_s(p.length, limit), p.interval)
    last = max(0, intervals(p.duration, p.interval) - 1)
    # an int where the interval is one, as given
    return cast(float, round(min(crossing, last) * p.interval, 9))


def resolved(p: Parameters) -> Parameters:
    """`p` with its warm-up as a number of seconds, the connected vehicles'
    time gap as a number (None for a model that keeps none of its own: a
    sweep's gap is its CACC runs'), the types' attributes in their
    canonical text (vtypes.canonical), a flow profile in its canonical text
    and the geometry options of its road filled in (those of the other
    roads None)."""
    gap = models.gap_of(p.connected_model, p.connected_gap)
    if p.connected_gap != gap:
        p = p.replace(connected_gap=gap)
    for kind in ("connected", "common"):
        given = getattr(p, kind + "_type")
        try:
            pairs = models.attributes(getattr(p, kind + "_model"), given)
        except ValueError:
            continue            # check() says why
        canonical = vtypes.canonical(pairs) or None
        if given != canonical:
            p = p.replace(**{kind + "_type": canonical})
    if isinstance(p.flow, str) or isinstance(p.ramp_flow, str):
        p = p.replace(flow=profiles.text(p.flow),
                      ramp_flow=None if p.ramp_flow is None else profiles.text(p.ramp_flow))
    own = layouts.OWN.get(p.road, ())
    if any(getattr(p, name) is None for name in own):
        road = p.road_options()
        geometry = road.geometry()
        filled = {name: getattr(geometry, name) for name in own if name != "ramp_flow"}
        if "ramp_flow" in own:
            filled["ramp_flow"] = road.ramp_demand()
        p = p.replace(**{k: v for k, v in filled.items() if getattr(p, k) is None})
    if p.warmup is not None:
        return p
    return p.replace(warmup=default_warmup(p))


def first_counted_interval(p: Parameters) -> int:
    """The first evaluation interval (from 1) that the measures count: the
    first that begins at or after the end of the warm-up."""
    assert p.warmup is not None, "resolved() first"
    return intervals(p.warmup, p.interval) + 1
