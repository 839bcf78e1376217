"""Time-to-collision conflicts and collisions, counted by the bridge from
the state cache's lanes, positions and speeds (conflicts.py); where the
road keeps SUMO's own collision check (collision_check "sumo"), the
collisions counted are SUMO's, read after every step."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional

from .binding import api
from .conflicts import TTC_CONFLICT_S, Conflicts
from .state import LATERAL


@dataclass
class SafetyFigures:
    ttc_conflicts: int
    min_ttc_s: Optional[float]   # the least time to collision among them
    collisions: int
    # of them, those with a vehicle off the mainline (the ramp, the
    # acceleration lane); None on SUMO's own collision check
    ramp_conflicts: int = 0
    ramp_collisions: Optional[int] = 0


class Safety:
    """Counts from time `start_s` on, once attached to a road."""

    def __init__(self, start_s: float, step_length: float,
                 threshold_s: float = TTC_CONFLICT_S) -> None:
        self.conflicts = Conflicts(start_s, step_length, threshold_s)
        self._start_step = int(round(start_s / step_length))
        self._sumo_collisions: Optional[int] = None

    def attach(self, road: Any) -> None:
        """Before the first step."""
        road.listeners.append(self.conflicts)
        if road.options.lane_change_s > 0 and LATERAL not in road.state.variables:
            # Lane changes take time: two vehicles may share a lane side by side.
            road.state.variables.append(LATERAL)
        if road.options.collision_check == "sumo":
            self._sumo_collisions = 0
            road.listeners.append(self._count_sumo_collisions)

    def _count_sumo_collisions(self, road: Any) -> None:
        if road.step > self._start_step:
            collisions = api.simulation.getCollisions()
            if collisions:
                self._sumo_collisions = (self._sumo_collisions or 0) + len(collisions)

    def figures(self) -> SafetyFigures:
        conflicts, least, collisions = self.conflicts.finish()
        ramp_collisions: Optional[int] = self.conflicts.ramp_collisions
        if self._sumo_collisions is not None:
            collisions = self._sumo_collisions
            ramp_collisions = None
        return SafetyFigures(conflicts, least, collisions, self.conflicts.ramp_conflicts,
                             ramp_collisions)
