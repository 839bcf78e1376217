"""The cache of SUMO's state that the object model reads: the vehicle
numbers, what each vehicle keeps from its departure, and its lane,
position and speed after the last step.

Each step refreshes it from one subscription call; the road's writes
update the entries they change, so that a read after a write sees the
written value.

The object model's tables hold the vehicles on the mainline's two lanes,
with the lane numbered from 1 at the right along the whole road and the
position as the distance from the road's start (layouts.py).  A vehicle on
the ramp or its acceleration lane is not in them until it is on a
mainline lane, and a vehicle that SUMO teleports (after a collision, or
one that waited too long) is out of them while it is off the road and
back, under its number, once SUMO puts it on the road again.  Vehicles
are numbered from 1 in the order in which they first appear on the
mainline.
"""

from __future__ import annotations

from typing import Any, Collection, Dict, List, NamedTuple, Optional, Sequence, Tuple

from .binding import api, raw
from .layouts import Spot
from ..units import KMH
from .sections import Sections

LOOK_AHEAD = 1e6          # FollowDist of a vehicle with nobody ahead, m
# Above this many vehicles the leaders' columns cost less with numpy.
NUMPY_LEADERS_FROM = 80

_tc = api.constants
_SUBSCRIBED = (_tc.VAR_LANE_ID, _tc.VAR_LANEPOSITION, _tc.VAR_SPEED)
_LANE, _POS, _SPEED = _SUBSCRIBED
LATERAL = _tc.VAR_LANEPOSITION_LAT   # a listener's own variable (the safety's)

Leader = Tuple[Optional[int], float]

# Where a vehicle on the road is: its lane (0 off the mainline), its
# distance from the road's start, its SUMO edge.
Place = Tuple[int, float, str]
# What a vehicle keeps from its departure: type, length, (SUMO id,
# deceleration, min gap), acceleration, desired speed (km/h), and its tau
# where the cache works out its secure gap itself.
_Info = Tuple[str, float, Tuple[str, float, float], float, float, Optional[float]]


class OnRoad(NamedTuple):
    """Every vehicle on the road after the last step, the ramp's too, by
    SUMO id: each lane's vehicles by position (lane 0, off the mainline,
    first where it has any), their lanes, the positions of their fronts
    from the road's start and speeds; their sizes (length, standstill gap
    and, where LATERAL is subscribed, width, m); and where LATERAL is
    subscribed their lateral offsets from their lane's centre (else
    None)."""
    lanes: List[List[str]]
    lane: Dict[str, int]
    pos: Dict[str, float]
    speed: Dict[str, float]
    size: Dict[str, Tuple[float, float, float]]
    lateral: Optional[Dict[str, float]]


class State:
    """Per vehicle number, numbered from 1 in order of departure and never
    reused.  The dicts keep the numbers in ascending order."""

    def __init__(self, sections: Sections, lanes: Dict[str, Spot],
                 own_secure_gap: Collection[str] = ()) -> None:
        """`lanes`: where each SUMO lane of the road lies.  `own_secure_gap`:
        the vehicle types whose secure gap the cache works out itself (see
        safe_dist)."""
        self.sections = sections
        self.spots = lanes
        self._own_secure_gap = frozenset(own_secure_gap)
        self.sumo_id: Dict[int, str] = {}
        self.number: Dict[str, int] = {}
        self.veh_type: Dict[int, str] = {}
        self.length_of: Dict[int, float] = {}
        # what SafeDist needs, in one lookup: SUMO id, deceleration, min gap
        self.gap_of: Dict[int, Tuple[str, float, float]] = {}
        self.accel_of: Dict[int, float] = {}      # m/s²
        self.tau_of: Dict[int, float] = {}        # s, of the types in own_secure_gap
        self.des_speed: Dict[int, float] = {}     # km/h
        # The state after the last step (speeds in m/s).
        self.lane: Dict[int, int] = {}
        self.pos: Dict[int, float] = {}
        self.speed: Dict[int, float] = {}
        # Who came and went in the last step: numbers into and out of the
        # tables, and the SUMO ids of the vehicles that entered the road
        # (SUMO's list, the road's obstacles too).
        self.departed: List[int] = []
        self.arrived: List[int] = []
        self.departed_ids: Tuple[str, ...] = ()
        # Every vehicle on the road after the last step, by SUMO id (the
        # ramp's too; not one that is teleporting).
        self.place: Dict[str, Place] = {}
        # The vehicles in SUMO that are not in the tables (on the ramp,
        # teleporting), with their number where they have one.
        self.hidden: Dict[str, Optional[int]] = {}
        # The road's own obstacles (the incident's block): vehicles to SUMO
        # but not traffic, by SUMO id, with where each stands once it is on
        # the road (lane, front from the road's start, size).  They are in
        # no table and no measure but the conflicts and collisions (by_id).
        self.obstacles: Dict[str, Optional[Tuple[int, float, Tuple[float, float, float]]]] = {}
        self._info: Dict[str, _Info] = {}
        self.departures = 0
        # Tables of other parts of the bridge, emptied with a vehicle's own.
        self.extra_tables: List[Dict[int, Any]] = []
        self._leaders: Optional[Dict[int, Leader]] = None
        self._leader_columns: Optional[Tuple[List[Optional[int]], List[float]]] = None
        self._in_lanes: Optional[List[List[int]]] = None
        self._safe: Dict[int, float] = {}
        # What each vehicle's subscription holds: the cache's own variables
        # first; a listener may add its own before the first step.
        self.variables: List[int] = list(_SUBSCRIBED)
        # The last step's subscription results, by SUMO id, for listeners.
        self.results: Dict[str, Dict[int, Any]] = {}
        self._secure_gap = raw("vehicle", "getSecureGap")
        self._next_no = 1
        # by SUMO id, for by_id(): length and standstill gap; width where
        # LATERAL is subscribed
        self._sizes: Dict[str, Tuple[float, float, float]] = {}

    def refresh(self, arrived: Sequence[str], t0: float, t1: float, interval: int) -> None:
        """After a step from time t0 to t1 in evaluation interval `interval`."""
        gone: List[int] = []
        hidden, info = self.hidden, self._info
        sizes = self._sizes
        for sid in arrived:
            info.pop(sid, None)
            sizes.pop(sid, None)
            if sid in hidden:
                del hidden[sid]
                self.number.pop(sid, None)
                continue
            no = self.number.pop(sid, None)
            if no is not None:
                self._drop(no, t1, interval)
                gone.append(no)
        vehicle = api.vehicle
        departed = self.departed_ids = api.simulation.getDepartedIDList()
        if self.obstacles:
            departed = tuple(sid for sid in departed if sid not in self.obstacles)
        for sid in departed:
            kind = vehicle.getTypeID(sid)
            info[sid] = (kind, vehicle.getLength(sid),
                         (sid, vehicle.getDecel(sid), vehicle.getMinGap(sid)),
                         vehicle.getAccel(sid), vehicle.getAllowedSpeed(sid) * KMH,
                         vehicle.getTau(sid) if kind in self._own_secure_gap else None)
            vehicle.subscribe(sid, self.variables)
            sizes[sid] = (info[sid][1], info[sid][2][2],
                          vehicle.getWidth(sid) if LATERAL in self.variables else 0.0)
            hidden[sid] = None
        self.departures += len(departed)
        results = self.results = vehicle.getAllSubscriptionResults()
        lane, pos, speed, sections = self.lane, self.pos, self.speed, self.sections
        spots = self.spots
        # moved() does something only where a front passes a section: the
        # test first, without a call per vehicle.
        entry, exit_ = sections.entry, sections.exit
        place: Dict[str, Place] = {}
        off_road = False
        for no, sid in list(self.sumo_id.items()):
            values = results.get(sid)
            if values is None:          # gone without arriving (removed)
                self.number.pop(sid, None)
                info.pop(sid, None)
                self._sizes.pop(sid, None)
                self._drop(no, t1, interval)
                gone.append(no)
                continue
            spot = spots.get(values[_LANE])
            if spot is None or not spot.number:   # teleporting, or off the mainline
                off_road = off_road or spot is None
                self._hide(no, sid, values, spot, place)
                gone.append(no)
                continue
            before = pos[no]
            after = spot.start_m + values[_POS]
            place[sid] = (spot.number, after, spot.edge)
            lane[no] = spot.number
            pos[no] = after
            speed[no] = values[_SPEED]
            if before < exit_ and (after >= exit_ or before < entry <= after):
                sections.moved(no, before, after, t0, t1, interval)
        came: List[int] = []
        if hidden:
            off_road = self._show(results, place, came, t0, t1, interval) or off_road
        if off_road:
            self.results = {sid: results[sid] for sid in place}
        self.place = place
        self.departed, self.arrived = came, gone
        self._leaders = None
        self._leader_columns = None
        self._in_lanes = None
        self._safe = {}

    def _show(self, results: Dict[str, Dict[int, Any]], place: Dict[str, Place],
              came: List[int], t0: float, t1: float, interval: int) -> bool:
        """The hidden vehicles that are on a mainline lane now go into the
        tables: in the order of their departure, a vehicle new to the
        mainline under the next number.  Whether some vehicle is off the
        road (teleporting, or gone without a result)."""
        off_road = False
        hidden, spots, sections = self.hidden, self.spots, self.sections
        last = next(reversed(self.sumo_id), 0) if self.sumo_id else 0
        unsorted = False
        for sid, no in list(hidden.items()):
            values = results.get(sid)
            if values is None:          # removed while off the mainline
                del hidden[sid]
                self._info.pop(sid, None)
                self._sizes.pop(sid, None)
                self.number.pop(sid, None)
                continue
            spot = spots.get(values[_LANE])
            if spot is None:
                off_road = True
                continue
            x = spot.start_m + values[_POS]
            place[sid] = (spot.number, x, spot.edge)
            if not spot.number:
                continue
            del hidden[sid]
            fresh = no is None
            if no is None:
                no = self._next_no
                self._next_no += 1
                self.number[sid] = no
            unsorted = unsorted or no < last
            kind, length, gap, accel, des_speed, tau = self._info[sid]
            self.sumo_id[no] = sid
            self.veh_type[no] = kind
            self.length_of[no] = length
            self.gap_of[no] = gap
            self.accel_of[no] = accel
            self.des_speed[no] = des_speed
            if tau is not None:
                self.tau_of[no] = tau
            self.lane[no] = spot.number
            self.pos[no] = x
            self.speed[no] = values[_SPEED]
            if fresh and spot.start_m == 0.0:     # entered at the road's start
                sections.moved(no, 0.0, x, t0, t1, interval)
            came.append(no)
        if unsorted:
            for table in self.tables():
                ordered = sorted(table.items())
                table.clear()
                table.update(ordered)
        return off_road

    def _hide(self, no: int, sid: str, values: Dict[int, Any], spot: Optional[Spot],
              place: Dict[str, Place]) -> None:
        """A vehicle of the tables that is off the mainline now: out of the
        tables, under its number, until it is back.  Its passage from the
        entry section is not timed (its travel time is not one drive)."""
        self.sections.forget(no)
        for table in self.tables():
            table.pop(no, None)
        self.hidden[sid] = no
        if spot is not None:
            place[sid] = (spot.number, spot.start_m + values[_POS], spot.edge)

    def off_mainline(self) -> List[Tuple[str, Optional[int], str, float, str, float]]:
        """The vehicles on the ramp or its acceleration lane after the last
        step, in the order of their departure: SUMO id, number (None before
        the vehicle first reached the mainline), type, distance from the
        road's start, SUMO edge, speed (m/s)."""
        place, results, info = self.place, self.results, self._info
        found = []
        for sid, no in self.hidden.items():
            where = place.get(sid)
            if where is not None and not where[0]:
                found.append((sid, no, info[sid][0], where[1], where[2],
                              results[sid][_SPEED]))
        return found

    @property
    def departed_count(self) -> int:
        """How many vehicles have entered the road (the ramp's too)."""
        return self.departures

    def _drop(self, no: int, t1: float, interval: int) -> None:
        self.sections.left_road(no, self.pos.get(no, 0.0), t1, interval)
        for table in self.tables():
            table.pop(no, None)

    def tables(self) -> Tuple[Dict[int, Any], ...]:
        return (self.sumo_id, self.veh_type, self.length_of, self.gap_of, self.accel_of,
                self.tau_of, self.des_speed,
                self.lane, self.pos, self.speed, *self.extra_tables)

    def unsubscribe(self) -> None:
        """Ends the subscription of every vehicle the cache follows (each
        that has departed and has not left SUMO).  SUMO drops a vehicle's
        subscription itself when the vehicle arrives within a step, not when
        a caller removes it between steps: the next step would answer for it
        with "Vehicle ... is not known", once per variable."""
        unsubscribe = api.vehicle.unsubscribe
        for sid in self._info:
            unsubscribe(sid)

    def clear(self) -> None:
        self.number.clear()
        self._sizes.clear()
        self.results = {}
        self.place = {}
        self.hidden.clear()
        self._info.clear()
        for table in self.tables():
            table.clear()

    # -- reads ----------------------------------------------------------------

    def by_id(self) -> OnRoad:
        """The vehicles on the road, the ramp's too (see OnRoad)."""
        results, sizes = self.results, self._sizes
        lanes: Dict[int, List[str]] = {}
        lane: Dict[str, int] = {}
        pos: Dict[str, float] = {}
        speed: Dict[str, float] = {}
        for sid, (number, x, _) in self.place.items():
            lane[sid] = number
            pos[sid] = x
            speed[sid] = results[sid][_SPEED]
            in_lane = lanes.get(number)
            if in_lane is None:
                in_lane = lanes[number] = []
            in_lane.append(sid)
        lateral = None
        if LATERAL in self.variables:
            lateral = {sid: results[sid][LATERAL] for sid in lane}
        standing = [(sid, where) for sid, where in self.obstacles.items() if where is not None]
        if standing:
            sizes = dict(sizes)
            for sid, (number, x, size) in standing:
                lane[sid], pos[sid], speed[sid], sizes[sid] = number, x, 0.0, size
                lanes.setdefault(number, []).append(sid)
                if lateral is not None:
                    lateral[sid] = 0.0
        key = pos.__getitem__
        ordered = [sorted(lanes[n], key=key) for n in sorted(lanes)]
        return OnRoad(ordered, lane, pos, speed, sizes, lateral)

    def leader(self, no: int) -> Leader:
        """The vehicle ahead in the same lane and the gap to its back, m;
        (None, LOOK_AHEAD) when there is none."""
        leaders = self._leaders
        if leaders is None:
            leaders = self._leaders = self._find_leaders()
        return leaders[no]

    def leaders(self) -> Dict[int, Leader]:
        """Every vehicle's leader(), by number."""
        leaders = self._leaders
        if leaders is None:
            leaders = self._leaders = self._find_leaders()
        return leaders

    def leader_columns(self) -> Tuple[List[Optional[int]], List[float]]:
        """leader() of every vehicle, in the order of the numbers, as two
        columns: the leader's number (None without one) and the gap (the
        same numbers leader() gives: each lane by position, ties in the
        order of the numbers, the gap worked out in the same order)."""
        found = self._leader_columns
        if found is None and len(self.lane) > NUMPY_LEADERS_FROM:
            found = self._leader_columns = self._leader_arrays()
        if found is None:
            pos, length = self.pos, self.length_of
            lead: Dict[int, int] = {}
            gap: Dict[int, float] = {}
            for in_lane in self.in_lanes():
                for follower, ahead in zip(in_lane, in_lane[1:]):
                    lead[follower] = ahead
                    gap[follower] = pos[ahead] - length[ahead] - pos[follower]
            found = self._leader_columns = ([lead.get(no) for no in self.lane],
                                            [gap.get(no, LOOK_AHEAD) for no in self.lane])
        return found

    def _leader_arrays(self) -> Tuple[List[Optional[int]], List[float]]:
        """leader_columns(), over numpy arrays: the same columns."""
        import numpy
        n = len(self.lane)
        nos = numpy.fromiter(self.lane.keys(), numpy.int64, n)
        lane = numpy.fromiter(self.lane.values(), numpy.int64, n)
        pos = numpy.fromiter(self.pos.values(), numpy.float64, n)
        length = numpy.fromiter(self.length_of.values(), numpy.float64, n)
        order = numpy.lexsort((pos, lane))
        follower, ahead = order[:-1], order[1:]
        same = lane[follower] == lane[ahead]
        follower, ahead = follower[same], ahead[same]
        gap = numpy.full(n, LOOK_AHEAD)
        gap[follower] = pos[ahead] - length[ahead] - pos[follower]
        lead = numpy.full(n, -1, dtype=numpy.int64)
        lead[follower] = nos[ahead]
        return [None if no < 0 else no for no in lead.tolist()], gap.tolist()

    def in_lanes(self) -> List[List[int]]:
        """Each lane's vehicles by the position of their fronts, lane 1
        first (the lanes with vehicles only)."""
        found = self._in_lanes
        if found is None:
            lanes: Dict[int, List[int]] = {}
            for no, lane in self.lane.items():
                in_lane = lanes.get(lane)
                if in_lane is None:
                    in_lane = lanes[lane] = []
                in_lane.append(no)
            key = self.pos.__getitem__
            found = self._in_lanes = [sorted(lanes[lane], key=key) for lane in sorted(lanes)]
        return found

    def _find_leaders(self) -> Dict[int, Leader]:
        pos = self.pos
        found: Dict[int, Leader] = {}
        for in_lane in self.in_lanes():
            for follower, ahead in zip(in_lane, in_lane[1:]):
                found[follower] = (ahead, pos[ahead] - self.length_of[ahead] - pos[follower])
            found[in_lane[-1]] = (None, LOOK_AHEAD)
        return found

    def safe_dist(self, no: int) -> float:
        """SUMO's secure gap at the vehicle's current speed behind a vehicle
        of the same speed, plus its standstill gap: the front-to-back
        distance below which it cannot react to the vehicle ahead braking.
        SUMO 1.15's CACC model works its secure gap out from the leader
        vehicle itself and crashes when asked without one, as TraCI asks;
        for a type of `own_secure_gap` the cache gives SUMO's secure gap of
        the base model instead, which at equal speeds and decelerations is
        the speed times the type's tau."""
        value = self._safe.get(no)
        if value is not None:
            return value
        sid, decel, min_gap = self.gap_of[no]
        v = self.speed[no]
        tau = self.tau_of.get(no)
        secure = self._secure_gap(sid, v, v, decel) if tau is None else v * tau
        value = self._safe[no] = secure + min_gap
        return value

    def wrote_speed(self, no: int, speed: float) -> None:
        """A speed written (m/s) is what the next read gives."""
        self.speed[no] = speed
        self._safe.pop(no, None)
