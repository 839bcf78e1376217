"""The running road: SUMO's simulation of the two-lane link, the traffic
that enters it, the vehicle numbers, a cache of SUMO's state per step and
the measurements.

The object model (objects.py) answers every read from this cache.  Each
step refreshes it from one subscription call; each write updates the
entries it changes, so that a read after a write sees the written value.
"""

from __future__ import annotations

import math
import numbers
import random
import shutil
import subprocess
import tempfile
import time
from typing import Any, Dict, List, Optional, Tuple

from . import network
from .colours import RGBA, rgba
from .errors import BridgeError
from .measure import Sections, begun, interval_of
from .sumo import IN_PROCESS, api, loaded, tool

COMMON = "100"
CONNECTED = "630"
KMH = 3.6                 # km/h per m/s
LOOK_AHEAD = 1e6          # FollowDist of a vehicle with nobody ahead, m
KEEP_LANE_S = 3.0         # a "DesLane" write holds the lane this long
SECTION_MARGIN = 10.0     # the measuring sections' distance from either end, m
SAFE_SPEED_ONLY = 1       # SUMO speed mode: only the safe speed bounds it
DEFAULT_SPEED_MODE = 31   # SUMO speed mode: every bound in force
_COLOURS = {COMMON: (255, 200, 0, 255), CONNECTED: (0, 160, 255, 255)}

_tc = api.constants
_SUBSCRIBED = (_tc.VAR_LANE_INDEX, _tc.VAR_LANEPOSITION, _tc.VAR_SPEED)
_LANE, _POS, _SPEED = _SUBSCRIBED


_LANES = network.LANES


def _lane_number(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) \
            or not 1 <= value <= _LANES:  # type: ignore[operator]
        raise BridgeError("DesLane must be a lane number from 1 to %d, not %r"
                          % (_LANES, value))
    return int(value)


class Road:
    """One simulation of the road; one at a time per process."""

    def __init__(self, seed: int = 1, flow: float = 1800, share: float = 0.5,
                 length: float = 2000.0, step_length: float = 0.1,
                 interval: float = 60) -> None:
        _check(seed=seed, flow=flow, share=share, length=length,
               step_length=step_length, interval=interval)
        if loaded():
            raise BridgeError("a road is already open in this process; "
                              "close it first")
        self.seed, self.flow, self.share = int(seed), float(flow), float(share)
        self.step_length = float(step_length)
        self.interval = float(interval)
        self.steps_per_interval = max(1, int(round(self.interval / self.step_length)))
        self.step = 0
        self.time = 0.0
        self.sumo_seconds = 0.0   # wall time spent in SUMO's own steps
        self.rel_flows = [1.0 - self.share, self.share]
        self._rng = random.Random(self.seed)
        self._rate = self.flow / 3600.0
        self._next_arrival = self._draw_headway()
        self._generated = 0

        self._dir: Optional[str] = tempfile.mkdtemp(prefix="korrin_sumo-")
        try:
            net = network.build(self._dir, length)
            command = [tool("sumo"), "--net-file", net,
                       "--step-length", repr(self.step_length),
                       "--seed", str(self.seed),
                       "--no-step-log", "true", "--no-warnings", "true",
                       "--duration-log.disable", "true",
                       "--xml-validation", "never"]
            if IN_PROCESS:
                api.start(command)
            else:
                api.start(command, stdout=subprocess.DEVNULL)
            self._define_traffic()
        except BaseException:
            self._remove_files()
            raise
        self.length = api.lane.getLength(network.EDGE + "_0")
        self.sections = Sections(SECTION_MARGIN, self.length - SECTION_MARGIN)
        self.open = True

        # Per vehicle number.  The dicts keep the numbers in ascending order,
        # the order of insertion.
        self.sumo_id: Dict[int, str] = {}
        self.number: Dict[str, int] = {}
        self.veh_type: Dict[int, str] = {}
        self.length_of: Dict[int, float] = {}
        # what SafeDist needs, in one lookup: SUMO id, deceleration, min gap
        self.gap_of: Dict[int, Tuple[str, float, float]] = {}
        self.des_speed: Dict[int, float] = {}     # km/h
        # the colours written, by name, then by vehicle
        self.colours: Dict[str, Dict[int, object]] = {
            "Color%d" % k: {} for k in range(1, 5)}
        self.handles: Dict[int, Any] = {}   # the object model's vehicle objects
        self.des_lane: Dict[int, Tuple[int, float]] = {}  # lane, held until
        # The state after the last step (speeds in m/s).
        self.lane: Dict[int, int] = {}
        self.pos: Dict[int, float] = {}
        self.speed: Dict[int, float] = {}
        self._leaders: Optional[Dict[int, Tuple[Optional[int], float]]] = None
        self._safe: Dict[int, float] = {}
        self._held: Dict[int, str] = {}   # speeds written, to release after a step
        # The calls korrin's reads and writes make most, bound once.
        self._change_lane = api.vehicle.changeLane
        self._set_color = api.vehicle.setColor
        self._secure_gap = api.vehicle.getSecureGap
        self.rgba_of: Dict[int, RGBA] = {}  # colours as SUMO's RGBA
        self._colour1 = self.colours["Color1"]
        self._next_no = 1

    # -- set-up ---------------------------------------------------------------

    def _define_traffic(self) -> None:
        api.route.add("road", [network.EDGE])
        for type_id in (COMMON, CONNECTED):
            api.vehicletype.copy("DEFAULT_VEHTYPE", type_id)
            api.vehicletype.setColor(type_id, _COLOURS[type_id])

    def _draw_headway(self) -> float:
        if self._rate <= 0:
            return math.inf
        return self._rng.expovariate(self._rate)

    # -- stepping ---------------------------------------------------------------

    def run_step(self) -> None:
        """One simulation step: the arrivals of the step enter the queue,
        SUMO moves the traffic, the cache and the measurements follow."""
        if not self.open:
            raise BridgeError("the road is closed")
        t0 = self.time
        t1 = (self.step + 1) * self.step_length
        while self._next_arrival <= t1:
            self._insert()
            self._next_arrival += self._draw_headway()
        started = time.perf_counter()
        api.simulationStep()
        self.sumo_seconds += time.perf_counter() - started
        self.step += 1
        self.time = api.simulation.getTime()
        arrived = api.simulation.getArrivedIDList()
        if self._held:
            gone = set(arrived)
            for sid in self._held.values():
                if sid not in gone:
                    api.vehicle.setSpeed(sid, -1)
                    api.vehicle.setSpeedMode(sid, DEFAULT_SPEED_MODE)
            self._held = {}
        self._refresh(arrived, t0, self.time)

    def _insert(self) -> None:
        """Puts one new vehicle into SUMO's insertion queue, on a random lane;
        its type is drawn from the relative flows in force now."""
        self._generated += 1
        common, connected = (max(0.0, float(f)) for f in self.rel_flows)
        total = common + connected
        draw = self._rng.random()
        type_id = CONNECTED if total > 0 and draw * total < connected else COMMON
        lane = self._rng.randrange(network.LANES)
        api.vehicle.add("q%d" % self._generated, "road", typeID=type_id,
                        departLane=str(lane), departSpeed="max")

    def _refresh(self, arrived: Tuple[str, ...], t0: float, t1: float) -> None:
        interval = interval_of(self.step, self.steps_per_interval)
        for sid in arrived:
            no = self.number.pop(sid, None)
            if no is not None:
                self._drop(no, t1, interval)
        for sid in api.simulation.getDepartedIDList():
            no = self._next_no
            self._next_no += 1
            self.number[sid] = no
            self.sumo_id[no] = sid
            self.veh_type[no] = api.vehicle.getTypeID(sid)
            self.length_of[no] = api.vehicle.getLength(sid)
            self.gap_of[no] = (sid, api.vehicle.getDecel(sid), api.vehicle.getMinGap(sid))
            self.des_speed[no] = api.vehicle.getAllowedSpeed(sid) * KMH
            self.pos[no] = 0.0
            api.vehicle.subscribe(sid, _SUBSCRIBED)
        results = api.vehicle.getAllSubscriptionResults()
        lane, pos, speed, sections = self.lane, self.pos, self.speed, self.sections
        for no, sid in list(self.sumo_id.items()):
            values = results.get(sid)
            if values is None:          # gone without arriving (removed)
                self.number.pop(sid, None)
                self._drop(no, t1, interval)
                continue
            before = pos[no]
            after = values[_POS]
            lane[no] = values[_LANE] + 1
            pos[no] = after
            speed[no] = values[_SPEED]
            if before < sections.exit:
                sections.moved(no, before, after, t0, t1, interval)
        self._leaders = None
        self._safe = {}

    def _drop(self, no: int, t1: float, interval: int) -> None:
        self.sections.left_road(no, self.pos.get(no, 0.0), t1, interval)
        for table in self._vehicle_tables():
            table.pop(no, None)

    def _vehicle_tables(self) -> Tuple[Dict[int, Any], ...]:
        return (self.sumo_id, self.veh_type, self.length_of, self.gap_of, self.des_speed,
                *self.colours.values(), self.des_lane, self.handles, self.lane, self.pos,
                self.speed)

    # -- reads ----------------------------------------------------------------

    def leader(self, no: int) -> Tuple[Optional[int], float]:
        """The vehicle ahead in the same lane and the gap to its back, m;
        (None, LOOK_AHEAD) when there is none."""
        leaders = self._leaders
        if leaders is None:
            leaders = self._leaders = self._find_leaders()
        return leaders[no]

    def _find_leaders(self) -> Dict[int, Tuple[Optional[int], float]]:
        lanes: Dict[int, List[int]] = {}
        pos = self.pos
        for no, lane in self.lane.items():
            lanes.setdefault(lane, []).append(no)
        found: Dict[int, Tuple[Optional[int], float]] = {}
        for in_lane in lanes.values():
            in_lane.sort(key=pos.__getitem__)
            for follower, ahead in zip(in_lane, in_lane[1:]):
                found[follower] = (ahead, pos[ahead] - self.length_of[ahead] - pos[follower])
            found[in_lane[-1]] = (None, LOOK_AHEAD)
        return found

    def safe_dist(self, no: int) -> float:
        """SUMO's secure gap at the vehicle's current speed behind a vehicle
        of the same speed, plus its standstill gap: the front-to-back
        distance below which it cannot react to the vehicle ahead braking."""
        value = self._safe.get(no)
        if value is not None:
            return value
        sid, decel, min_gap = self.gap_of[no]
        v = self.speed[no]
        value = self._safe[no] = self._secure_gap(sid, v, v, decel) + min_gap
        return value

    # -- writes ---------------------------------------------------------------

    def set_speed(self, no: int, kmh: float) -> None:
        """The vehicle drives `kmh` from now: SUMO's setSpeed holds the speed
        through the next step with only the safe-speed bound in force (speed
        mode 1: no acceleration or deceleration limit), so that the vehicle
        reaches it in that one step unless it would then be unsafe; after the
        step the bridge hands the vehicle back to its car-following model
        (setSpeed -1, the default speed mode).  setPreviousSpeed would only
        change the speed the next step starts from, and slowDown spreads the
        change over a duration."""
        sid = self.sumo_id[no]
        speed = kmh / KMH
        if no not in self._held:
            api.vehicle.setSpeedMode(sid, SAFE_SPEED_ONLY)
            self._held[no] = sid
        api.vehicle.setSpeed(sid, speed)
        self.speed[no] = speed
        self._safe.pop(no, None)

    def set_des_lane(self, no: int, lane: object) -> None:
        """SUMO's changeLane: the vehicle changes to `lane` (counted from 1 at
        the right) when its lane-change model finds it safe, and keeps to it
        for KEEP_LANE_S seconds."""
        if type(lane) is not int or not 1 <= lane <= _LANES:  # type: ignore[operator]
            lane = _lane_number(lane)
        self._change_lane(self.sumo_id[no], lane - 1, KEEP_LANE_S)
        self.des_lane[no] = (lane, self.time + KEEP_LANE_S)

    def desired_lane(self, no: int) -> int:
        held = self.des_lane.get(no)
        if held is not None and held[1] > self.time:
            return held[0]
        return self.lane[no]

    def set_colour(self, no: int, name: str, value: object) -> None:
        """Color2 to Color4: checked and kept for reading; SUMO shows Color1
        (set_colour1)."""
        rgba(value)
        self.sumo_id[no]   # the vehicle must exist
        self.colours[name][no] = value

    def set_colour1(self, no: int, value: object) -> None:
        # Written at every lane change: the colours of the ints written so
        # far are kept (korrin writes a handful).
        found = self.rgba_of.get(value) if type(value) is int else None  # type: ignore[arg-type]
        if found is None:
            found = rgba(value)
            if type(value) is int and len(self.rgba_of) < 256:
                self.rgba_of[value] = found  # type: ignore[index]
        self._set_color(self.sumo_id[no], found)
        self._colour1[no] = value

    # -- measurements ---------------------------------------------------------

    def crossings(self, section: int, interval: int) -> Optional[int]:
        if not begun(interval, self.step, self.steps_per_interval):
            return None
        counts = self.sections.entries if section == 1 else self.sections.exits
        return counts.count(interval)

    def travel_time(self, interval: int) -> Optional[float]:
        if not begun(interval, self.step, self.steps_per_interval):
            return None
        return self.sections.travel.mean_time(interval)

    # -- end ------------------------------------------------------------------

    def close(self) -> None:
        if not getattr(self, "open", False):
            return
        self.open = False
        try:
            api.close()
        finally:
            self._remove_files()
            self.number.clear()
            for table in self._vehicle_tables():
                table.clear()

    def _remove_files(self) -> None:
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


def _check(**values: float) -> None:
    """Refuses parameters that make no road."""
    for name, value in values.items():
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value):
            raise ValueError("%s must be a finite number, not %r" % (name, value))
    if values["seed"] != int(values["seed"]) or values["seed"] < 0:
        raise ValueError("seed must be a whole number from 0")
    if values["flow"] < 0:
        raise ValueError("flow must not be negative")
    if not 0 <= values["share"] <= 1:
        raise ValueError("share must lie between 0 and 1")
    if values["length"] < 100:
        raise ValueError("length must be at least 100 m")
    if not 0.001 <= values["step_length"] <= 1:
        raise ValueError("step_length must lie between 0.001 and 1 s")
    if values["interval"] < values["step_length"]:
        raise ValueError("interval must be at least one step long")
