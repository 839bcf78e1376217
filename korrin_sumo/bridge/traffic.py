"""The traffic that enters the road: Poisson arrivals at the demand in
force (a flow or a profile over time), each on a random lane, of a type
drawn from the relative flows in force when it is generated, with a
desired-speed factor of its own; on the on-ramp a second stream of the
ramp's own demand enters by the ramp.

Each of the four draws comes from a seeded stream of its own (common
random numbers): the headways, lanes, types and speed factors of a seed
are the same whatever the control and the other options, so that two runs
of one seed differ only by what was changed.  The ramp's three draws
(headways, types, speed factors) have streams of their own, so that the
mainline's vehicles are the same with a ramp and without.  SUMO's own draw of the speed
factor is turned off; the bridge gives each vehicle its factor as it puts
it into the insertion queue.

Each vehicle enters at SUMO's `departSpeed` of the road's `depart_speed`:
"max" (the default) lets it in as soon as any speed is safe behind its
leader, so that a demand above what enters makes the entrance a standing
queue that discharges; "last" gives it its leader's speed (docs/
validation.md measures both).

SUMO's insertion queue takes at most QUEUE_LIMIT vehicles per lane of an
entrance (a vehicle waiting there costs SUMO some kilobytes); the
arrivals beyond it, which only a demand above what the road can take
brings, wait in the bridge's own compact queue, in order, and join SUMO's
as it empties.  Both count as unserved until they enter the road.
"""

from __future__ import annotations

import random
from collections import deque
from typing import Deque, Dict, List, NamedTuple, Optional, Tuple

from .binding import api
from .profiles import Arrivals, FlowValue, parse
from .layouts import Layout
from ..vehicle_types import COMMON, CONNECTED

ROUTE = "road"
RAMP_ROUTE = "ramp"
# SUMO's bounds of the speed factor drawn from normal(1, spread): a draw
# outside them is drawn again, as SUMO does.
FACTOR_BOUNDS = (0.2, 2.0)
_STREAMS = ("headways", "lanes", "types", "speed factors")
_RAMP_STREAMS = ("ramp headways", "ramp types", "ramp speed factors")
QUEUE_LIMIT = 100     # vehicles per lane of an entrance in SUMO's insertion queue


def define_routes(layout: Layout) -> None:
    """The road's routes (the ramp's too), in a started SUMO (which has
    loaded the vehicle types from models.types_xml)."""
    api.route.add(ROUTE, layout.routes["main"])
    if "ramp" in layout.routes:
        api.route.add(RAMP_ROUTE, layout.routes["ramp"])


def stream(seed: int, purpose: str) -> random.Random:
    """The seeded stream of one purpose: a text seed, which Python hashes
    with SHA-512 the same way in every process."""
    return random.Random("korrin_sumo %d %s" % (seed, purpose))


def draw_factor(draws: random.Random, spread: float) -> float:
    """A desired-speed factor: normal(1, spread) within FACTOR_BOUNDS, one
    standard normal draw unless it falls outside."""
    if spread <= 0:
        return 1.0
    low, high = FACTOR_BOUNDS
    while True:
        factor = 1.0 + spread * draws.gauss(0.0, 1.0)
        if low <= factor <= high:
            return factor


class Arrival(NamedTuple):
    time_s: float        # its arrival; it joins SUMO's insertion queue in that step
    sumo_id: str
    veh_type: str
    lane: int            # its lane of departure, from 1 at the right; 0 the ramp
    speed_factor: float


class _Stream:
    """The arrivals of one entrance: its times, types and speed factors
    (and lanes, for the mainline) from streams of their own."""

    def __init__(self, seed: int, names: Tuple[str, ...], flow: FlowValue, prefix: str, route: str,
                 lanes: int, spread: float) -> None:
        self.gaps, self.types, self.factors = (stream(seed, names[0]), stream(seed, names[-2]),
                                               stream(seed, names[-1]))
        self.lanes: Optional[random.Random] = stream(seed, names[1]) if lanes else None
        self.arrivals = Arrivals(parse(flow), self.gaps)
        self.prefix, self.route, self.lane_count, self.spread = prefix, route, lanes, spread
        self.count = 0

    def speed_factor(self) -> float:
        """normal(1, spread) within FACTOR_BOUNDS, from the factors' own
        stream: one standard normal draw per vehicle unless it falls
        outside, so that runs of one seed with different spreads give each
        vehicle the same quantile."""
        return draw_factor(self.factors, self.spread)


class Traffic:
    """The arrivals of one seed.  `rel_flows` is vehicle composition 2's
    relative flows: entry 0 common, entry 1 connected vehicles (for both
    entrances).  `arrivals` lists every vehicle generated, in order."""

    def __init__(self, seed: int, flow: FlowValue, share: float, spread: float,
                 ramp_flow: Optional[FlowValue] = None, depart_speed: str = "max") -> None:
        # The flows of `share` until a script writes its own (korrin's
        # change_rate does, before the run's first step).
        self.rel_flows: List[float] = [1.0 - share, share]
        self.depart_speed = depart_speed
        self.arrivals: List[Arrival] = []
        # Each vehicle's speed factor as drawn, by SUMO id, before anything
        # (simpla) changes it.
        self.drawn_factor: Dict[str, float] = {}
        self._streams = [_Stream(seed, _STREAMS, flow, "q", ROUTE, 2, spread)]
        if ramp_flow is not None:
            self._streams.append(_Stream(seed, _RAMP_STREAMS, ramp_flow, "r", RAMP_ROUTE, 0,
                                         spread))
        # SUMO's insertion queue, by entrance (its route) and lane: its
        # vehicles, how many, and those the bridge holds back beyond it
        self._queued: Dict[str, Tuple[Tuple[str, int], str]] = {}
        self._in_queue: Dict[Tuple[str, int], int] = {}
        self._held: Dict[Tuple[str, int], Deque[Tuple[str, str, float]]] = {}
        # The vehicles that have entered the road, and of them the connected
        # ones, by the type each was drawn with (simpla changes types later)
        self.entered = 0
        self.entered_connected = 0

    @property
    def generated(self) -> int:
        return len(self.arrivals)

    @property
    def realized_share(self) -> Optional[float]:
        """The connected vehicles entered over all vehicles entered; None
        before the first has entered."""
        return self.entered_connected / self.entered if self.entered else None

    def arrive(self, until: float) -> None:
        """Puts the vehicles that arrive up to time `until` into SUMO's
        insertion queue: the mainline's first, then the ramp's."""
        for entrance in self._streams:
            arrivals = entrance.arrivals
            while arrivals.next <= until:
                self._insert(entrance, arrivals.next)
                arrivals.advance()

    def _insert(self, entrance: _Stream, at: float) -> None:
        common, connected = (max(0.0, float(f)) for f in self.rel_flows)
        total = common + connected
        draw = entrance.types.random()
        type_id = CONNECTED if total > 0 and draw * total < connected else COMMON
        lane = entrance.lanes.randrange(entrance.lane_count) if entrance.lanes else 0
        factor = entrance.speed_factor()
        entrance.count += 1
        sid = "%s%d" % (entrance.prefix, entrance.count)
        self.arrivals.append(Arrival(at, sid, type_id,
                                     lane + 1 if entrance.lanes else 0, factor))
        where = (entrance.route, lane)
        held = self._held.setdefault(where, deque())
        if held or self._in_queue.get(where, 0) >= QUEUE_LIMIT:
            held.append((sid, type_id, factor))
        else:
            self._queue(where, sid, type_id, factor)

    def _queue(self, where: Tuple[str, int], sid: str, type_id: str, factor: float) -> None:
        route, lane = where
        api.vehicle.add(sid, route, typeID=type_id, departLane=str(lane),
                        departSpeed=self.depart_speed)
        api.vehicle.setSpeedFactor(sid, factor)
        self.drawn_factor[sid] = factor
        self._queued[sid] = (where, type_id)
        self._in_queue[where] = self._in_queue.get(where, 0) + 1

    def departed(self, sids: List[str]) -> None:
        """The vehicles of `sids` have left SUMO's insertion queue for the
        road: the bridge's own queue moves up."""
        for sid in sids:
            queued = self._queued.pop(sid, None)
            if queued is None:
                continue
            where, type_id = queued
            self.entered += 1
            self.entered_connected += type_id == CONNECTED
            self._in_queue[where] -= 1
            held = self._held.get(where)
            if held:
                self._queue(where, *held.popleft())
