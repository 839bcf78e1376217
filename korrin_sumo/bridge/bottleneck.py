"""What happens at a road's bottleneck (layouts.Layout.bottleneck_m): the
vehicles discharged past a section DISCHARGE_OFFSET_M downstream of it,
the queue upstream of it, the vehicles that stopped, and the travel times
of the mainline's and the ramp's vehicles apart.

A listener of the road, after every step, over every vehicle on the road
(the state cache's `place`: the ramp's vehicles too, not those that SUMO
is teleporting).  The queue is the vehicles upstream of the bottleneck at
less than half the speed limit, leaving out those within ENTRY_M of where
they entered the road (the mainline's start, the ramp's): SUMO inserts a
vehicle at the speed its leader allows, and one that follows another
closely starts slow wherever the queue is.  A vehicle has stopped when
its speed fell below STOP_MS (10 km/h).  The steps after `start_step` are counted; the
discharge is counted per evaluation interval over the whole run.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Set, Tuple

from .binding import api
from .sections import Intervals, interval_of
from ..units import KMH

STOP_MS = 10.0 / KMH     # 10 km/h
ENTRY_M = 100.0
_SPEED = api.constants.VAR_SPEED
MAINLINE, RAMP = "mainline", "ramp"


@dataclass
class BottleneckFigures:
    position_m: float
    section_m: float
    queue_veh_s: float
    max_queue_m: float
    stops: int
    # per stream (mainline, ramp): the vehicles that crossed the exit
    # section in the counted steps, their mean travel time and delay
    trips: Dict[str, List[Tuple[float, float]]]
    # the incident's lane: when it was closed and opened again (None: not)
    blocked: Tuple[Optional[float], Optional[float]] = (None, None)


class Bottleneck:

    def __init__(self, road: Any, start_step: int, speed_limit_ms: float) -> None:
        layout = road.layout
        self.position = float(layout.bottleneck_m)
        self.section = float(layout.discharge_m)
        self.entry, self.exit = road.sections.entry, road.sections.exit
        self.slow = speed_limit_ms / 2.0
        self.stop = STOP_MS
        self.start_step = start_step
        self.step_length = road.step_length
        self.steps_per_interval = road.steps_per_interval
        self.discharged = Intervals()
        self.queue_veh_s = 0.0
        self.max_queue_m = 0.0
        self.queued = 0                 # vehicles in the queue after the last step
        self.stopped: Set[str] = set()
        self._x: Dict[str, float] = {}
        self._entered: Dict[str, float] = {}    # where each vehicle entered the road
        # SUMO id -> stream, time and distance where its timed trip began,
        # desired speed (m/s)
        self._begun: Dict[str, Tuple[str, float, float, float]] = {}
        self.trips: Dict[str, List[Tuple[float, float]]] = {MAINLINE: [], RAMP: []}

    def __call__(self, road: Any) -> None:
        state = road.state
        place, results = state.place, state.results
        counted = road.step > self.start_step
        t0, t1 = road.time - self.step_length, road.time
        interval = interval_of(road.step, self.steps_per_interval)
        position, section, slow = self.position, self.section, self.slow
        last = self._x
        entered = self._entered
        queued = 0
        farthest = 0.0
        for sid, (lane, x, _) in place.items():
            speed = results[sid][_SPEED]
            before = last.get(sid)
            if before is None:
                if sid not in entered:
                    entered[sid] = x
                self._arrive(sid, lane, x, t1)
            else:
                if before < section <= x:
                    self.discharged.add(interval)
                if before < self.entry <= x and sid not in self._begun:
                    self._begin(sid, MAINLINE, _at(self.entry, before, x, t0, t1), self.entry)
                if before < self.exit <= x:
                    self._finish(sid, _at(self.exit, before, x, t0, t1), counted)
            last[sid] = x
            if x < position and speed < slow and x - entered[sid] >= ENTRY_M:
                queued += 1
                if position - x > farthest:
                    farthest = position - x
            if counted and speed < self.stop:
                self.stopped.add(sid)
        self.queued = queued
        if counted:
            self.queue_veh_s += queued * self.step_length
            if farthest > self.max_queue_m:
                self.max_queue_m = farthest
        if len(last) != len(place):
            for sid in [sid for sid in last if sid not in place]:
                del last[sid]           # left the road, or off it (teleported)
                self._begun.pop(sid, None)
                if sid not in state.hidden:
                    entered.pop(sid, None)

    def _arrive(self, sid: str, lane: int, x: float, t: float) -> None:
        """A vehicle first seen on the road: a ramp vehicle's trip begins
        where it enters (a mainline vehicle's at the entry section)."""
        if lane == 0 and sid not in self._begun:
            self._begin(sid, RAMP, t, x)

    def _begin(self, sid: str, stream: str, t: float, x: float) -> None:
        self._begun[sid] = (stream, t, x, api.vehicle.getAllowedSpeed(sid))

    def _finish(self, sid: str, t: float, counted: bool) -> None:
        begun = self._begun.pop(sid, None)
        if begun is None or not counted:
            return
        stream, start, x, desired = begun
        travel = t - start
        self.trips[stream].append((travel, travel - (self.exit - x) / desired))

    def take_row(self) -> int:
        """The vehicles in the queue now, for the step table."""
        return self.queued

    def figures(self, blocked: Tuple[Optional[float], Optional[float]] = (None, None)
                ) -> BottleneckFigures:
        return BottleneckFigures(self.position, self.section, self.queue_veh_s,
                                 self.max_queue_m, len(self.stopped), self.trips, blocked)

    def discharge(self, interval: int) -> int:
        return self.discharged.count(interval)


def _at(section: float, before: float, after: float, t0: float, t1: float) -> float:
    if after <= before:
        return t1
    return t0 + (t1 - t0) * (section - before) / (after - before)


def summary(figures: Optional[BottleneckFigures], discharge_veh_h: Optional[float]
            ) -> Optional[Dict[str, Any]]:
    """summary.json's `bottleneck` section; None on a road without one."""
    if figures is None:
        return None
    found: Dict[str, Any] = {
        "position_m": figures.position_m,
        "section_m": figures.section_m,
        "discharge_veh_h": discharge_veh_h,
        "queue_veh_s": figures.queue_veh_s,
        "max_queue_m": figures.max_queue_m,
        "stops": figures.stops,
        "blocked_from_s": figures.blocked[0],
        "blocked_to_s": figures.blocked[1],
    }
    for stream in (MAINLINE, RAMP):
        trips = figures.trips[stream]
        n = len(trips)
        found[stream + "_trips"] = n
        found[stream + "_travel_time_s"] = sum(t for t, _ in trips) / n if n else None
        found[stream + "_delay_s"] = sum(d for _, d in trips) / n if n else None
    return found
