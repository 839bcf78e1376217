"""The four roads and what the bridge needs to know of each: the SUMO edges
and lanes that make it, which of the mainline's two lanes (1 at the right,
2 at the left) each SUMO lane is, and how far each lane begins from the
road's start.

The driving script sees one link of two lanes whatever the road: SUMO's
lane indices, which shift where an acceleration lane is added or a lane
ends, are mapped back to the mainline's lane numbers, and positions are
distances from the road's start.  The ramp and its acceleration lane are
lane 0: off the mainline.

- straight: one edge of two lanes (today's road);
- lane-drop: lane `drop_lane` ends at `drop_at`; its last `taper` metres
  are an edge of their own, where the bridge no longer holds a vehicle in
  that lane and SUMO's own lane changing must get it out;
- on-ramp: a ramp of RAMP_M joins at `ramp_at` through an acceleration
  lane of `merge_length` beside lane 1, which mainline vehicles do not
  enter;
- incident: lane `incident_lane` is blocked over BLOCK_M from `incident_at`
  on, from `incident_from` to `incident_to` seconds (a standing car at the
  stretch's start, then the lane's permissions behind it: road.py); the
  APPROACH_M before it are an edge of their own, the incident's taper.

This module does not load SUMO's binding (the options are checked before
SUMO starts).
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, FrozenSet, List, NamedTuple, Optional, Tuple

STRAIGHT, LANE_DROP, ON_RAMP, INCIDENT = "straight", "lane-drop", "on-ramp", "incident"
ROADS = (STRAIGHT, LANE_DROP, ON_RAMP, INCIDENT)
MAINLINE = "1"          # the link number is the first edge's id
RAMP_EDGE = "ramp"
RAMP_M = 200.0          # the entrance ramp's length before its acceleration lane
BLOCK_M = 50.0          # the incident's blocked stretch
APPROACH_M = 100.0      # the stretch before the incident where holds on its lane end
DISCHARGE_OFFSET_M = 100.0   # the discharge section's distance past the bottleneck
OFF_MAINLINE = 0        # the lane number of the ramp and the acceleration lane


class Spot(NamedTuple):
    """Where a SUMO lane lies on the road."""
    number: int       # the mainline lane, from 1 at the right; 0 off the mainline
    start_m: float    # the distance of the lane's start from the road's start
    edge: str


@dataclass(frozen=True)
class Edge:
    id: str
    start_m: float
    end_m: float
    # The mainline lane of each SUMO index, from the right; 0 for a lane
    # off the mainline (the ramp, the acceleration lane).
    numbers: Tuple[int, ...]
    no_entry_right: bool = False    # SUMO index 1 may not change right (into 0)

    @property
    def length(self) -> float:
        return self.end_m - self.start_m


@dataclass
class Layout:
    road: str
    length: float
    edges: List[Edge]
    routes: Dict[str, List[str]]           # "main", and "ramp" on the on-ramp
    # Where the bottleneck is (the drop, the merge area's end, the blocked
    # stretch's start); None on the straight road.
    bottleneck_m: Optional[float] = None
    # The edges on which a lane may not be ordered: the dropped lane in the
    # taper and past the drop; the incident's lane before and in the blocked
    # stretch while it is blocked (see `closed_in`).
    closed: Dict[str, FrozenSet[int]] = field(default_factory=dict)
    incident_lanes: Tuple[str, ...] = ()   # the SUMO lanes the incident closes
    incident_window: Tuple[float, float] = (0.0, 0.0)
    # The stretch drawn as the bottleneck: (from m, to m, lane or 0 for all)
    marks: List[Tuple[float, float, int]] = field(default_factory=list)
    lanes: Dict[str, Spot] = field(init=False)
    index: Dict[str, Dict[int, int]] = field(init=False)

    def __post_init__(self) -> None:
        self.lanes = {}
        self.index = {}
        for edge in self.edges:
            self.index[edge.id] = {n: i for i, n in enumerate(edge.numbers) if n}
            for i, n in enumerate(edge.numbers):
                self.lanes["%s_%d" % (edge.id, i)] = Spot(n, edge.start_m, edge.id)

    @property
    def discharge_m(self) -> Optional[float]:
        if self.bottleneck_m is None:
            return None
        return self.bottleneck_m + DISCHARGE_OFFSET_M

    def sumo_index(self, edge: str, lane: int, time: float) -> Optional[int]:
        """The SUMO index of mainline lane `lane` on `edge`; None where it
        does not exist there or may not be ordered then."""
        found = self.index.get(edge, {}).get(lane)
        if found is None or lane in self.closed_in(edge, time):
            return None
        return found

    def closed_in(self, edge: str, time: float) -> FrozenSet[int]:
        lanes = self.closed.get(edge, frozenset())
        if lanes and self.incident_lanes:
            begin, end = self.incident_window
            if not begin <= time < end:
                return frozenset()
        return lanes

    def connections(self) -> List[Tuple[str, str, int, int]]:
        """(from edge, to edge, from index, to index) along each route: each
        mainline lane to the same lane of the next edge, where it goes on;
        the ramp into the acceleration lane."""
        by_id = {edge.id: edge for edge in self.edges}
        found: List[Tuple[str, str, int, int]] = []
        for route in self.routes.values():
            for a, b in zip(route, route[1:]):
                ea, eb = by_id[a], by_id[b]
                if (a, b) in {(f, t) for f, t, _, _ in found}:
                    continue
                if ea.id == RAMP_EDGE:
                    found.append((a, b, 0, eb.numbers.index(OFF_MAINLINE)))
                    continue
                for i, n in enumerate(ea.numbers):
                    if n and n in eb.numbers:
                        found.append((a, b, i, eb.numbers.index(n)))
        return found


@dataclass(frozen=True)
class Geometry:
    """The geometry options of one road, defaults filled in."""
    road: str = STRAIGHT
    length: float = 2000.0
    drop_lane: int = 1
    drop_at: float = 1500.0
    taper: float = 100.0
    ramp_at: float = 1000.0
    merge_length: float = 250.0
    incident_lane: int = 1
    incident_at: float = 1500.0
    incident_from: float = 120.0
    incident_to: float = 420.0


def layout(g: Geometry) -> Layout:
    """The road's edges and lanes."""
    length = float(g.length)
    if g.road == LANE_DROP:
        at, start = float(g.drop_at), float(g.drop_at) - float(g.taper)
        kept = 3 - int(g.drop_lane)
        return Layout(g.road, length,
                      [Edge(MAINLINE, 0.0, start, (1, 2)), Edge("1.taper", start, at, (1, 2)),
                       Edge("1.past", at, length, (kept,))],
                      {"main": [MAINLINE, "1.taper", "1.past"]}, bottleneck_m=at,
                      closed={"1.taper": frozenset([int(g.drop_lane)]),
                              "1.past": frozenset([int(g.drop_lane)])},
                      marks=[(start, at, int(g.drop_lane))])
    if g.road == ON_RAMP:
        at, end = float(g.ramp_at), float(g.ramp_at) + float(g.merge_length)
        return Layout(g.road, length,
                      [Edge(MAINLINE, 0.0, at, (1, 2)),
                       Edge("1.merge", at, end, (OFF_MAINLINE, 1, 2), no_entry_right=True),
                       Edge("1.past", end, length, (1, 2)),
                       Edge(RAMP_EDGE, at - RAMP_M, at, (OFF_MAINLINE,))],
                      {"main": [MAINLINE, "1.merge", "1.past"],
                       "ramp": [RAMP_EDGE, "1.merge", "1.past"]},
                      bottleneck_m=end, marks=[(at, end, OFF_MAINLINE)])
    if g.road == INCIDENT:
        at = float(g.incident_at)
        lane = int(g.incident_lane)
        return Layout(g.road, length,
                      [Edge(MAINLINE, 0.0, at - APPROACH_M, (1, 2)),
                       Edge("1.approach", at - APPROACH_M, at, (1, 2)),
                       Edge("1.incident", at, at + BLOCK_M, (1, 2)),
                       Edge("1.past", at + BLOCK_M, length, (1, 2))],
                      {"main": [MAINLINE, "1.approach", "1.incident", "1.past"]},
                      bottleneck_m=at,
                      closed={"1.approach": frozenset([lane]), "1.incident": frozenset([lane])},
                      incident_lanes=("1.incident_%d" % (lane - 1),),
                      incident_window=(float(g.incident_from), float(g.incident_to)),
                      marks=[(at, at + BLOCK_M, lane)])
    return Layout(STRAIGHT, length, [Edge(MAINLINE, 0.0, length, (1, 2))],
                  {"main": [MAINLINE]})


# -- the validation's single-lane roads ------------------------------------------
# No option names them: `korrin-sumo validate` drives its released queue on
# the first and its fundamental diagram on the second, without the driving
# script (validate/single_lane.py).
SINGLE_LANE, RING = "single-lane", "ring"
RING_SIDES = 4          # the ring is a square of four edges, each of a quarter of it


def single_lane(length: float) -> Layout:
    """A straight road of one lane."""
    return Layout(SINGLE_LANE, float(length), [Edge(MAINLINE, 0.0, float(length), (1,))],
                  {"main": [MAINLINE]})


def ring(length: float) -> Layout:
    """A ring of one lane, `length` round, of RING_SIDES edges; its route
    goes round once, back onto its first edge."""
    side = float(length) / RING_SIDES
    edges = [Edge(MAINLINE if k == 0 else "%s.%d" % (MAINLINE, k), k * side, (k + 1) * side,
                  (1,)) for k in range(RING_SIDES)]
    return Layout(RING, float(length), edges, {"main": [e.id for e in edges] + [MAINLINE]})


# -- the options' rules ---------------------------------------------------------

MIN_EDGE_M = 20.0       # the shortest stretch of road before a bottleneck's edges
SECTION_MARGIN_M = 10.0  # the exit section's distance from the road's end (road.py)

# The options each road owns; given for another road, they are refused.
OWN: Dict[str, Tuple[str, ...]] = {
    STRAIGHT: (),
    LANE_DROP: ("drop_lane", "drop_at", "taper"),
    ON_RAMP: ("ramp_at", "merge_length", "ramp_flow"),
    INCIDENT: ("incident_lane", "incident_at", "incident_from", "incident_to"),
}
GEOMETRY_OPTIONS = tuple(name for names in OWN.values() for name in names)


def rule(g: Geometry) -> Optional[Tuple[str, str]]:
    """(option, what it must be) for the first geometry option that makes
    no road; None where the road can be built."""
    room = g.length - SECTION_MARGIN_M - DISCHARGE_OFFSET_M   # the last bottleneck position
    if g.road == LANE_DROP:
        if g.drop_lane not in (1, 2):
            return "drop_lane", "must be 1 or 2, not %r" % (g.drop_lane,)
        if not MIN_EDGE_M <= g.drop_at <= room:
            return "drop_at", ("must lie between %g and %g m on a road of %g m (its discharge "
                               "section lies %g m past it), not %g"
                               % (MIN_EDGE_M, room, g.length, DISCHARGE_OFFSET_M, g.drop_at))
        if not 0 < g.taper <= g.drop_at - MIN_EDGE_M:
            return "taper", ("must be more than 0 and leave %g m of road before it (at most "
                             "%g m), not %g" % (MIN_EDGE_M, g.drop_at - MIN_EDGE_M, g.taper))
    elif g.road == ON_RAMP:
        if not MIN_EDGE_M <= g.ramp_at <= room:
            return "ramp_at", "must lie between %g and %g m, not %g" % (
                MIN_EDGE_M, room, g.ramp_at)
        if not 10 <= g.merge_length <= room - g.ramp_at:
            return "merge_length", ("must be from 10 m to %g m, so that the merge area and "
                                    "its discharge section lie on the road of %g m, not %g"
                                    % (room - g.ramp_at, g.length, g.merge_length))
    elif g.road == INCIDENT:
        if g.incident_lane not in (1, 2):
            return "incident_lane", "must be 1 or 2, not %r" % (g.incident_lane,)
        low = APPROACH_M + MIN_EDGE_M
        if not low <= g.incident_at <= room:
            return "incident_at", "must lie between %g and %g m, not %g" % (
                low, room, g.incident_at)
        if not g.incident_from >= 0:
            return "incident_from", "must not be negative, not %g" % g.incident_from
        if not g.incident_to > g.incident_from:
            return "incident_to", ("must be later than --incident-from (%g s), not %g"
                                   % (g.incident_from, g.incident_to))
    elif g.road != STRAIGHT:
        return "road", "must be one of %s, not %r" % (", ".join(ROADS), g.road)
    return None


def from_parameters(parameters: Dict[str, object]) -> Layout:
    """The layout of the road a summary's `parameters` describe."""
    given = {name: parameters[name] for name in ("length",) + GEOMETRY_OPTIONS
             if name != "ramp_flow" and parameters.get(name) is not None}
    # the values as a summary holds them, each of its field's type
    return layout(Geometry(road=str(parameters.get("road") or STRAIGHT),
                           **given))  # type: ignore[arg-type]
