"""What the vehicles do from step to step, read from the state cache's
subscription results after every step: decelerations (the speed lost in
the step over its length), lane changes, fuel and CO2, the mean speed.
Every vehicle on the road counts, the ramp's too, with its lane as the
state cache maps it (0 for the ramp and the acceleration lane, so that a
merge is a lane change and the end of an edge is none) and its distance
from the road's start; a vehicle that SUMO teleports is out of the
results while it is off the road and starts a new track when it is back.

One pass over the vehicles per step; nothing is asked of SUMO but a few
values of each vehicle as it departs."""

from __future__ import annotations

from typing import Any, Dict, List

from .binding import api
from .lane_changes import LaneChanges
from ..units import KMH

_tc = api.constants
# ml/s with --emissions.volumetric-fuel (which Measures sets), mg/s
FUEL, CO2 = _tc.VAR_FUELCONSUMPTION, _tc.VAR_CO2EMISSION
_SPEED = _tc.VAR_SPEED
_TOLERANCE = 1e-6         # m/s², so that braking at the limit is not counted above it

# A vehicle's track: its values after the last step, its sums over the
# counted steps, and what it keeps from its departure.
_SPEED_I, _LANE_I, _POS_I, _FUEL_I, _CO2_I, _DIST_I, _HARD_I, _EMERGENCY_I, _NO_I = range(9)


class Motion:
    """A listener of the road (road.listeners).  The steps after
    `start_step` are counted; the step table's columns count every step."""

    def __init__(self, road: Any, start_step: int, lane_changes: LaneChanges,
                 energy: bool = True) -> None:
        """`energy`: whether to read fuel and CO2 (two more values of the
        subscription, from the last step before the counted ones on) and sum
        them."""
        self.start_step = start_step
        self.lane_changes = lane_changes
        self.step_length = road.step_length
        self.energy = energy
        if energy and start_step == 0:
            road.state.variables += [FUEL, CO2]
        # Counted steps.
        self.hard_braking = 0        # vehicle-steps above the vehicle's deceleration
        self.emergency_braking = 0   # above its emergency deceleration
        self.max_decel = 0.0         # m/s²
        self.fuel_ml = 0.0           # of the vehicles that finished
        self.co2_mg = 0.0
        self.distance_m = 0.0
        self.finished = 0
        # Since the last row of the step table.
        self.row_lane_changes = 0
        self.row_hard_braking = 0
        self.mean_speed_kmh: Any = ""   # of the vehicles on the road after the last step
        # Per vehicle number: the desired speed as drawn, m/s (the road's
        # limit times the speed factor the vehicle entered with, at most its
        # maximum speed), kept to the end; a controller that changes the
        # factor later (simpla) does not change it.
        self.desired_speed: Dict[int, float] = {}
        # the road's limit as the network holds it (to 0.01 m/s)
        self._limit = round(float(road.options.speed_limit_ms), 2)
        self._tracks: Dict[str, List[Any]] = {}

    def __call__(self, road: Any) -> None:
        counted = road.step > self.start_step
        summed = counted and self.energy
        results = road.state.results
        place = road.state.place
        tracks = self._tracks
        hard = emergency = 0
        max_drop = 0.0
        total_speed = 0.0
        state = road.state
        for no in state.departed:      # numbered now: a ramp vehicle on the mainline
            track = tracks.get(state.sumo_id[no])
            if track is not None and track[_NO_I] != no:
                self.desired_speed[no] = self.desired_speed.pop(track[_NO_I])
                track[_NO_I] = no
        for sid, values in results.items():
            speed = values[_SPEED]
            total_speed += speed
            track = tracks.get(sid)
            lane, pos, _ = place[sid]
            if track is None:
                tracks[sid] = self._depart(road, sid, speed, lane, pos)
                continue
            drop = track[_SPEED_I] - speed
            if drop > track[_HARD_I]:
                hard += 1
                if drop > track[_EMERGENCY_I]:
                    emergency += 1
            if drop > max_drop:
                max_drop = drop
            if lane != track[_LANE_I]:
                self.row_lane_changes += 1
                self.lane_changes.changed(track[_NO_I], track[_LANE_I], lane,
                                          road.time, counted)
                track[_LANE_I] = lane
            if summed:
                track[_FUEL_I] += values[FUEL]
                track[_CO2_I] += values[CO2]
                track[_DIST_I] += pos - track[_POS_I]
            track[_SPEED_I] = speed
            track[_POS_I] = pos
        self.row_hard_braking += hard
        if counted:
            self.hard_braking += hard
            self.emergency_braking += emergency
            decel = max_drop / self.step_length
            if decel > self.max_decel:
                self.max_decel = decel
        self.mean_speed_kmh = total_speed / len(results) * KMH if results else ""
        if len(tracks) != len(results):
            self._leave(road, [sid for sid in tracks if sid not in results])
        if self.energy and road.step == self.start_step > 0:
            self._read_energy(road)

    def _read_energy(self, road: Any) -> None:
        """Fuel and CO2 into every vehicle's subscription from the next step
        on: SUMO works them out only for the counted steps."""
        variables = road.state.variables
        variables += [FUEL, CO2]
        subscribe = api.vehicle.subscribe
        for sid in road.state.results:
            subscribe(sid, variables)

    def _depart(self, road: Any, sid: str, speed: float, lane: int, pos: float) -> List[Any]:
        """A vehicle's track from its first step on the road (or back on
        it); `no` is its number, or its SUMO id where it has none yet."""
        no = road.state.number.get(sid, sid)
        dt = self.step_length
        vehicle = api.vehicle
        self.desired_speed[no] = min(self._limit * road.traffic.drawn_factor[sid],
                                     vehicle.getMaxSpeed(sid))
        hard = (vehicle.getDecel(sid) + _TOLERANCE) * dt
        emergency = (vehicle.getEmergencyDecel(sid) + _TOLERANCE) * dt
        return [speed, lane, pos, 0.0, 0.0, 0.0, hard, emergency, no]

    def _leave(self, road: Any, gone: List[str]) -> None:
        arrived = set(api.simulation.getArrivedIDList())
        dt = self.step_length
        for sid in gone:
            track = self._tracks.pop(sid)
            self.lane_changes.gone(track[_NO_I])
            if sid in arrived and track[_DIST_I] > 0:
                self.finished += 1
                self.fuel_ml += track[_FUEL_I] * dt
                self.co2_mg += track[_CO2_I] * dt
                self.distance_m += track[_DIST_I]

    def take_row(self) -> List[Any]:
        """The step table's columns since the last row: lane changes made,
        vehicle-steps of hard braking, and the mean speed now (km/h)."""
        row = [self.row_lane_changes, self.row_hard_braking, self.mean_speed_kmh]
        self.row_lane_changes = self.row_hard_braking = 0
        return row
