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

An upstream detector, the zone of UPSTREAM_ZONE_M centred UPSTREAM_M
before the bottleneck on the mainline's lanes, gives per interval the mean
speed of the vehicles in it over the interval's steps (a space-mean
speed); from it and the discharge `breakdown` finds when the queue formed,
the flow sustained before and the queue's discharge after (the capacity
drop under a demand that rises through capacity).  On the lane drop and
the incident the detector's speed is that of both lanes together.  At the
on-ramp the queue forms in lane 1, which the ramp joins, while lane 2
flows on: there the detector's speed is its slower mainline lane's, and
each lane's is kept (`lane_speeds`, the ramp's stretch of the zone among
them): a queue on the ramp alone, with the mainline flowing, meters the
ramp and is no breakdown of the merge.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Set, Tuple

from .binding import api
from .layouts import ON_RAMP
from .sections import Intervals, interval_of
from ..units import KMH

STOP_MS = 10.0 / KMH     # 10 km/h
ENTRY_M = 100.0
# An evaluation interval has a standing queue where at least QUEUED_VEH
# vehicles were in the queue in at least QUEUED_SHARE of its steps.
QUEUED_VEH = 5
QUEUED_SHARE = 0.9
UPSTREAM_M = 300.0        # the upstream detector's centre, before the bottleneck
UPSTREAM_ZONE_M = 50.0    # its length
# The queue has formed in the first interval from which the upstream
# detector's speed stays below BREAKDOWN_SPEED_SHARE of the speed limit for
# SUSTAINED_S; the flow before it is taken over windows of PREQUEUE_WINDOW_S.
BREAKDOWN_SPEED_SHARE = 0.5
SUSTAINED_S = 300.0
PREQUEUE_WINDOW_S = 300.0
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
    # the evaluation intervals with a standing queue (QUEUED_VEH), and the
    # first in which a vehicle passed the discharge section (None: none)
    queued_intervals: Tuple[int, ...] = ()
    first_discharge: Optional[int] = None
    # per interval from 1, the upstream detector's mean speed (m/s; None:
    # no vehicle in it)
    upstream: Tuple[Optional[float], ...] = ()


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
        self.queued_steps = Intervals()     # per interval, the steps with a standing queue
        self.first_discharge: Optional[int] = None
        self.road_step = 0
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
        self.zone = (self.position - UPSTREAM_M - UPSTREAM_ZONE_M / 2,
                     self.position - UPSTREAM_M + UPSTREAM_ZONE_M / 2)
        self._zone_sum: List[float] = []      # per interval, speeds summed over steps
        self._zone_n: List[int] = []
        # At the on-ramp, per interval and lane (0 the ramp, 1, 2), the same
        self.by_lane = layout.road == ON_RAMP
        self._lane_sum: List[List[float]] = []
        self._lane_n: List[List[int]] = []

    def __call__(self, road: Any) -> None:
        self.road_step = road.step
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
        low, high = self.zone
        zone_sum, zone_n = 0.0, 0
        by_lane = self.by_lane
        lane_sum, lane_n = [0.0, 0.0, 0.0], [0, 0, 0]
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
                    if self.first_discharge is None:
                        self.first_discharge = interval
                if before < self.entry <= x and sid not in self._begun:
                    self._begin(sid, MAINLINE, _at(self.entry, before, x, t0, t1), self.entry)
                if before < self.exit <= x:
                    self._finish(sid, _at(self.exit, before, x, t0, t1), counted)
            last[sid] = x
            if low <= x < high:
                if lane:
                    zone_sum += speed
                    zone_n += 1
                if by_lane:
                    lane_sum[lane] += speed
                    lane_n[lane] += 1
            if x < position and speed < slow and x - entered[sid] >= ENTRY_M:
                queued += 1
                if position - x > farthest:
                    farthest = position - x
            if counted and speed < self.stop:
                self.stopped.add(sid)
        self.queued = queued
        if zone_n:
            sums, counts = self._zone_sum, self._zone_n
            while len(counts) < interval:
                sums.append(0.0)
                counts.append(0)
            sums[interval - 1] += zone_sum
            counts[interval - 1] += zone_n
        if by_lane and any(lane_n):
            by_sum, by_n = self._lane_sum, self._lane_n
            while len(by_n) < interval:
                by_sum.append([0.0, 0.0, 0.0])
                by_n.append([0, 0, 0])
            for k in range(3):
                by_sum[interval - 1][k] += lane_sum[k]
                by_n[interval - 1][k] += lane_n[k]
        if queued >= QUEUED_VEH:
            self.queued_steps.add(interval)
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
        last = interval_of(self.road_step, self.steps_per_interval) if self.road_step else 0
        whole = QUEUED_SHARE * self.steps_per_interval
        queued = tuple(k for k in range(1, last + 1) if self.queued_steps.count(k) >= whole)
        upstream = tuple(self.upstream_speed(k) for k in range(1, last + 1))
        return BottleneckFigures(self.position, self.section, self.queue_veh_s,
                                 self.max_queue_m, len(self.stopped), self.trips, blocked,
                                 queued, self.first_discharge, upstream)

    def upstream_speed(self, interval: int) -> Optional[float]:
        """The upstream detector's mean speed in the interval, m/s (at the
        on-ramp the slower mainline lane's, of those with a vehicle in it);
        None where no vehicle was in it."""
        if self.by_lane:
            means = [v for v in (self._lane_speed(interval, 1), self._lane_speed(interval, 2))
                     if v is not None]
            return min(means) if means else None
        if interval > len(self._zone_n) or not self._zone_n[interval - 1]:
            return None
        return self._zone_sum[interval - 1] / self._zone_n[interval - 1]

    def lane_speeds(self, interval: int) -> Optional[List[Optional[float]]]:
        """At the on-ramp, the mean speed in the interval of the vehicles in
        the detector's zone per lane, m/s: the ramp's (0), lane 1's and
        lane 2's, None where none was in it; None on another road."""
        if not self.by_lane:
            return None
        return [self._lane_speed(interval, lane) for lane in range(3)]

    def _lane_speed(self, interval: int, lane: int) -> Optional[float]:
        if interval > len(self._lane_n) or not self._lane_n[interval - 1][lane]:
            return None
        return self._lane_sum[interval - 1][lane] / self._lane_n[interval - 1][lane]

    def discharge(self, interval: int) -> int:
        return self.discharged.count(interval)


def _at(section: float, before: float, after: float, t0: float, t1: float) -> float:
    if after <= before:
        return t1
    return t0 + (t1 - t0) * (section - before) / (after - before)


def capacity_drop(figures: BottleneckFigures, intervals: Sequence[Dict[str, Any]],
                  first_counted: int) -> Tuple[Optional[float], Optional[float],
                                               Optional[float]]:
    """The queue discharge against the pre-queue capacity, from the
    summary's intervals (each with its "interval", "start_s", "end_s" and
    "discharge"): the pre-queue capacity is the highest discharge rate of
    a whole interval of flow (after the one in which the first vehicle
    reached the discharge section) before the queue formed: before the
    interval ahead of the first one with a standing queue, in which it
    formed; the queue discharge the mean rate over the counted intervals
    with a standing queue; and the drop, 1 − the one over the other.  Each
    None where its intervals are missing: a demand that breaks down as
    soon as it reaches the bottleneck has no pre-queue capacity."""
    queued = set(figures.queued_intervals)
    rate = {i["interval"]: i["discharge"] * 3600.0 / (i["end_s"] - i["start_s"])
            for i in intervals if i["end_s"] > i["start_s"]}
    before: List[float] = []
    if figures.first_discharge is not None and queued:
        formed = min(queued) - 1
        before = [rate[k] for k in sorted(rate) if figures.first_discharge < k < formed]
    during = [rate[k] for k in sorted(queued) if k >= first_counted and k in rate]
    prequeue = max(before) if before and queued else None
    discharge = sum(during) / len(during) if during else None
    drop = None
    if prequeue and discharge is not None:
        drop = 1.0 - discharge / prequeue
    return prequeue, discharge, drop


class Breakdown(NamedTuple):
    """The capacity drop under a demand that rises through capacity (see
    `breakdown`); each None where it cannot be measured."""
    at_s: Optional[float] = None           # when the queue formed
    prequeue_veh_h: Optional[float] = None
    discharge_veh_h: Optional[float] = None
    drop_veh_h: Optional[float] = None
    drop: Optional[float] = None           # drop_veh_h over prequeue_veh_h


def breakdown(figures: BottleneckFigures, intervals: Sequence[Dict[str, Any]],
              speed_limit_ms: float) -> Breakdown:
    """When the queue formed and the flows past the discharge section before
    and after, from the summary's intervals (each with its "interval",
    "start_s", "end_s" and "discharge") and the upstream detector's speeds.

    - The queue formed at the start of the first whole interval from which
      the upstream detector's speed stays below BREAKDOWN_SPEED_SHARE of the
      speed limit for SUSTAINED_S (an interval without a vehicle in the
      detector is not below it).
    - The pre-queue capacity is the highest mean discharge rate over
      PREQUEUE_WINDOW_S of whole intervals that begin after the one in which
      the first vehicle reached the discharge section and end before the
      interval ahead of the one in which the queue formed (in that one the
      queue may already stand between the bottleneck and the detector).
    - The queue discharge is the mean discharge rate over the whole
      intervals from the queue's formation on in which the detector's speed
      is below the threshold (the queue stands there).
    - The drop is the one less the other, in veh/h and as a share of the
      pre-queue capacity.

    Warm-up included: the design, a rising demand, is the whole run."""
    whole = [i for i in intervals if i["end_s"] > i["start_s"]]
    if not whole:
        return Breakdown()
    length = max(i["end_s"] - i["start_s"] for i in whole)
    whole = [i for i in whole if i["end_s"] - i["start_s"] >= length - 1e-9]
    threshold = BREAKDOWN_SPEED_SHARE * speed_limit_ms
    speeds = figures.upstream

    def below(k: int) -> bool:
        v = speeds[k - 1] if k <= len(speeds) else None
        return v is not None and v < threshold

    sustain = max(1, int(round(SUSTAINED_S / length)))
    numbers = [i["interval"] for i in whole]
    formed = next((k for k in numbers
                   if all(below(k + j) for j in range(sustain)) and k + sustain - 1
                   <= numbers[-1]), None)
    if formed is None:
        return Breakdown()
    at = next(i["start_s"] for i in whole if i["interval"] == formed)
    rate = {i["interval"]: i["discharge"] * 3600.0 / (i["end_s"] - i["start_s"])
            for i in whole}
    window = max(1, int(round(PREQUEUE_WINDOW_S / length)))
    first = figures.first_discharge
    before = [k for k in numbers if first is not None and first < k < formed - 1]
    means = [sum(rate[k] for k in before[j:j + window]) / window
             for j in range(len(before) - window + 1)
             if before[j + window - 1] - before[j] == window - 1]
    prequeue = max(means) if means else None
    during = [rate[k] for k in numbers if k >= formed and below(k)]
    discharge = sum(during) / len(during) if during else None
    if prequeue is None or discharge is None:
        return Breakdown(at, prequeue, discharge)
    drop = prequeue - discharge
    return Breakdown(at, prequeue, discharge, drop, drop / prequeue if prequeue else None)


def summary(figures: Optional[BottleneckFigures], discharge_veh_h: Optional[float],
            drop: Tuple[Optional[float], Optional[float], Optional[float]] = (None, None, None),
            rising: Breakdown = Breakdown()) -> Optional[Dict[str, Any]]:
    """summary.json's `bottleneck` section; None on a road without one."""
    if figures is None:
        return None
    found: Dict[str, Any] = {
        "position_m": figures.position_m,
        "section_m": figures.section_m,
        "discharge_veh_h": discharge_veh_h,
        "prequeue_veh_h": drop[0],
        "queue_discharge_veh_h": drop[1],
        "capacity_drop": drop[2],
        "breakdown_s": rising.at_s,
        "breakdown_prequeue_veh_h": rising.prequeue_veh_h,
        "breakdown_discharge_veh_h": rising.discharge_veh_h,
        "breakdown_drop_veh_h": rising.drop_veh_h,
        "breakdown_drop": rising.drop,
        "queued_intervals": len(figures.queued_intervals),
        "queue_veh_s": figures.queue_veh_s,
        "max_queue_m": figures.max_queue_m,
        "stops": figures.stops,
        "blocked_from_s": figures.blocked[0],
        "blocked_to_s": figures.blocked[1],
    }
    # Every vehicle's: the mainline's and the ramp's trips together.
    every = figures.trips[MAINLINE] + figures.trips[RAMP]
    found["trips"] = len(every)
    found["delay_s"] = sum(d for _, d in every) / len(every) if every else None
    for stream in (MAINLINE, RAMP):
        trips = figures.trips[stream]
        n = len(trips)
        found[stream + "_trips"] = n
        found[stream + "_travel_time_s"] = sum(t for t, _ in trips) / n if n else None
        found[stream + "_delay_s"] = sum(d for _, d in trips) / n if n else None
    return found
