"""What the bridge takes of a road's options: the inputs a `Road` is
opened with, declared here so that the bridge depends on nothing above it.
The package's `RoadOptions` (the option table's road options) is one such
set of inputs; a caller may pass any object that has them.  Speeds are in
m/s, the bridge's one unit."""

from __future__ import annotations

from typing import Optional, Protocol

from .layouts import Geometry
from .profiles import FlowValue


class RoadInputs(Protocol):
    @property
    def seed(self) -> int: ...

    @property
    def step_length(self) -> float: ...

    @property
    def steps_per_interval(self) -> int: ...

    @property
    def flow(self) -> FlowValue: ...

    @property
    def share(self) -> float: ...

    @property
    def speed_limit_ms(self) -> float:
        """The speed limit, m/s."""

    @property
    def speed_spread(self) -> float: ...

    @property
    def depart_speed(self) -> str:
        """SUMO's departSpeed of every vehicle: "max" or "desired"."""

    @property
    def speed_writes(self) -> str: ...

    @property
    def lane_change_s(self) -> float: ...

    @property
    def lane_hold(self) -> str: ...

    @property
    def collision_check(self) -> str: ...

    @property
    def connected_model(self) -> str: ...

    @property
    def connected_gap(self) -> Optional[float]: ...

    @property
    def common_model(self) -> str: ...

    @property
    def connected_type(self) -> Optional[str]:
        """The connected type's attributes, `KEY=VALUE,...` (vtypes.py)."""

    @property
    def common_type(self) -> Optional[str]: ...

    @property
    def korrin_acts(self) -> str:
        """Which of korrin's writes reach SUMO: "lanes,speeds", "lanes" or
        "speeds"."""

    def check(self) -> None:
        """ValueError for inputs that make no road, before SUMO starts."""

    def seconds(self, steps: int) -> float:
        """The simulated time of `steps` steps, as SUMO's clock gives it."""

    def geometry(self) -> Geometry:
        """The road's geometry, its defaults filled in."""

    def ramp_demand(self) -> Optional[FlowValue]:
        """The ramp's demand on the on-ramp, None on the other roads."""
