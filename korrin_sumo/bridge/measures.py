"""What a run measures beyond the object model's own measurements: the
lane changes, braking, fuel and CO2 (motion.py, lane_changes.py), the
conflicts and collisions (safety.py, conflicts.py), the teleports and, on a
road with a bottleneck, its discharge and queue (bottleneck.py), from a
start step on.

    measures = Measures(start_step, lane_change_s)
    road = Road(options, sumo_options=measures.sumo_options())
    measures.attach(road)          # before the first step
    ...                            # the run
    road.close()
    figures = measures.finish()
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from .binding import api
from .bottleneck import Bottleneck, BottleneckFigures
from .headways import HeadwayFigures, Headways, WrittenTime
from .lane_changes import LaneChanges
from .motion import Motion
from .safety import Safety, SafetyFigures


@dataclass
class Figures:
    """A run's counts from the start step on."""
    ordered: int
    made: int
    made_on_order: int
    reversed: int
    max_decel_ms2: float
    hard_braking: int
    emergency_braking: int
    safety: Optional[SafetyFigures]   # None: not measured
    finished: int               # vehicles that finished, for fuel and CO2
    fuel_ml: float
    co2_mg: float
    distance_m: float
    desired_speed: Dict[int, float]   # per vehicle number, m/s
    headways: HeadwayFigures
    written_s: float            # vehicle-seconds driven by a written speed
    connected_s: float          # the connected vehicles' vehicle-seconds
    impossible: int = 0         # "DesLane" writes the bridge could not pass on
    teleports: int = 0          # vehicles SUMO teleported (after a collision, a jam)
    bottleneck: Optional[BottleneckFigures] = None
    lane_orders_withheld: int = 0   # korrin's "DesLane" writes left out (korrin_acts)
    speed_writes_withheld: int = 0  # and its "Speed" writes


PARTS = ("energy", "safety")   # the parts a run may leave out


class Measures:
    """`energy` and `safety` False leave out fuel and CO2, or the conflicts
    and collisions (their figures are None then): for timing their cost."""

    def __init__(self, start_step: int, lane_change_s: float = 0.0,
                 energy: bool = True, safety: bool = True) -> None:
        self.start_step = start_step
        self.lane_changes = LaneChanges(lane_change_s)
        self.energy = energy
        self.measure_safety = safety
        self.safety: Optional[Safety] = None
        self.motion: Optional[Motion] = None
        self.bottleneck: Optional[Bottleneck] = None
        self.impossible = 0
        self.teleports = 0
        self.headways = Headways(start_step)
        self.written: Optional[WrittenTime] = None
        self._road: Any = None
        self._step_length = 0.0
        self._withheld_before = (0, 0)   # the writes withheld before the start step

    def sumo_options(self) -> Tuple[str, ...]:
        """Fuel in ml (SUMO's own density of the emission class's fuel)."""
        return ("--emissions.volumetric-fuel", "true") if self.energy else ()

    def attach(self, road: Any) -> None:
        self._road = road
        self._step_length = road.step_length
        self.motion = Motion(road, self.start_step, self.lane_changes, self.energy)
        road.listeners.append(self.motion)
        road.listeners.append(self._teleports)
        if self.start_step > 0:
            road.listeners.append(self._withheld_start)
        road.listeners.append(self.headways)
        self.written = WrittenTime(self.start_step, road.step_length)
        road.before_step.append(self.written)
        road.writes.order_listeners.append(self._order)
        road.writes.refusal_listeners.append(self._refused)
        if road.layout.bottleneck_m is not None:
            self.bottleneck = Bottleneck(road, self.start_step, road.options.speed_limit_ms)
            road.listeners.append(self.bottleneck)
        if self.measure_safety:
            self.safety = Safety(road.options.seconds(self.start_step), road.step_length)
            self.safety.attach(road)

    def _teleports(self, road: Any) -> None:
        if road.step > self.start_step:
            self.teleports += api.simulation.getStartingTeleportNumber()

    def _withheld(self) -> Tuple[int, int]:
        writes = self._road.writes
        return writes.lane_orders_withheld, writes.speed_writes_withheld

    def _withheld_start(self, road: Any) -> None:
        """The writes of the steps before the start step are not counted."""
        if road.step == self.start_step:
            self._withheld_before = self._withheld()

    def _refused(self, no: int, lane: int) -> None:
        if self._road.step >= self.start_step:
            self.impossible += 1

    def _order(self, no: int, lane: int) -> None:
        road = self._road
        self.lane_changes.order(no, lane, road.time, road.step >= self.start_step)

    def take_row(self) -> List[Any]:
        """The step table's columns since its last row."""
        assert self.motion is not None, "attach() first"
        row = self.motion.take_row()
        if self.bottleneck is not None:
            row.append(self.bottleneck.take_row())
        return row

    def finish(self) -> Figures:
        """The figures, once the road is closed."""
        motion, written = self.motion, self.written
        assert motion is not None and written is not None, "attach() first"
        safety = None if self.safety is None else self.safety.figures()
        lc = self.lane_changes
        blocked = self._road.incident_times   # closed, opened again
        lanes, speeds = (now - then for now, then in zip(self._withheld(), self._withheld_before))
        return Figures(lc.ordered, lc.made, lc.made_on_order, lc.reversed,
                       motion.max_decel, motion.hard_braking, motion.emergency_braking,
                       safety, motion.finished, motion.fuel_ml, motion.co2_mg,
                       motion.distance_m, motion.desired_speed, self.headways.figures(),
                       written.written_s, written.connected_s, self.impossible,
                       self.teleports,
                       self.bottleneck.figures((blocked[0], blocked[1]))
                       if self.bottleneck is not None else None, lanes, speeds)
