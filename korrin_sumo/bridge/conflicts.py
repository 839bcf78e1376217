"""Time-to-collision conflicts, worked out from the lanes, positions and
speeds the state cache reads every step, by the rules of SUMO's SSM
device (whose own search for the vehicles around each vehicle walks every
vehicle of the road, so that its cost grows with the square of the
traffic on a long road, and which keeps every encounter's trajectory in
memory until the encounter ends).

The rules, as SSM applies them on a road of one edge:
- two vehicles meet (an encounter begins) when the gap between them, back
  to front in either order and in either lane, is at most RANGE_M, or they
  overlap;
- while they are in the same lane, the follower's time to collision with
  the leader is the gap from its front to the leader's back over its
  speed's excess over the leader's (none where it is not faster; 0 where
  the gap is gone);
- the encounter ends when one of them leaves the road, or once they are
  apart by more than RANGE_M: at the second step apart if they were in
  different lanes when they parted, otherwise once EXTRA_TIME_S has been
  counted down by the step's length (at the 52nd step apart for 5 s in
  0.1 s steps, as SSM's own count gives it), unless they meet again first;
- an encounter is a conflict if its least time to collision is below the
  threshold and that least value came from the counted time.

Collisions by the rule of SUMO's own check: a follower whose gap to a
vehicle ahead in its lane falls short of its standstill gap (minGap,
SUMO's collision.mingap-factor 1) by more than NUMERICAL_EPS.  Where lane
changes take time, SUMO moves a changing vehicle into its new lane half
way through the change, off the lane's centre: two vehicles that change
into one lane from both sides can then share a stretch of it side by
side.  They have collided only where their sides overlap too, as SUMO's
own check has it (the lateral positions are read then: `lateral`).  SUMO's
check compares every pair of a lane's vehicles once lane changes take
time, so that it too grows with the square of the traffic; here SUMO's
check is off and nothing is done to the vehicles (SUMO's
--collision.action warn, without its quadratic cost): a collision is
counted once for the steps in a row in which the pair stays collided,
whichever of the two is behind.

Every vehicle on the road counts, the ramp's and the acceleration
lane's too: the two are one lane (0, off the mainline) along the road,
the ramp's end being where the acceleration lane begins.  Vehicles are
keyed by their SUMO ids.  The conflicts and collisions in which a vehicle
off the mainline took part (at the least time to collision, or as the
pair collided) are counted apart as well (`ramp_conflicts`,
`ramp_collisions`).

Each pair is one encounter, however many of its vehicles measure it (SSM
logs it once per vehicle).  Only the encounters in which the time to
collision has fallen below the threshold are followed: the others cannot
become conflicts, and an encounter's least value below the threshold does
not depend on what came before it.  Per step the work is a look at the
few vehicles within RANGE_M ahead of each in its lane (the lanes sorted by
the state once a step), and at the pairs followed; the state held is
those pairs.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Dict, List, Mapping, Optional, Set, Tuple

if TYPE_CHECKING:
    from .road import Road

RANGE_M = 50.0            # SSM's default detection range
EXTRA_TIME_S = 5.0        # SSM's default extra time of an encounter out of range
TTC_CONFLICT_S = 1.5      # an encounter with a time to collision below this is a conflict
NUMERICAL_EPS = 0.001     # m, SUMO's tolerance of its collision check

Pair = Tuple[str, str]    # SUMO ids, the lower first

# What an encounter was in its last step, as SSM classifies it.
FOLLOWING, ADJACENT, APART = range(3)


class Encounter:
    __slots__ = ("last", "remaining", "min_ttc", "min_time", "step", "ramp")

    def __init__(self, extra_time_s: float) -> None:
        self.last = FOLLOWING
        self.remaining = extra_time_s
        self.min_ttc = float("inf")
        self.min_time = 0.0
        self.step = 0           # the last step in which they were in one lane within range
        self.ramp = False       # whether they were off the mainline at the least value


class Conflicts:
    """A listener of the road (road.listeners): the conflicts and
    collisions from time `since_s` on."""

    def __init__(self, since_s: float, step_length: float,
                 threshold_s: float = TTC_CONFLICT_S, range_m: float = RANGE_M,
                 extra_time_s: float = EXTRA_TIME_S) -> None:
        self.since_s = since_s - step_length / 2   # times are whole steps
        self.threshold_s = threshold_s
        self.range_m = range_m
        self.extra_time_s = extra_time_s
        self.step_length = step_length
        self.conflicts = 0
        self.min_ttc_s: Optional[float] = None
        self.collisions = 0
        self.ramp_conflicts = 0
        self.ramp_collisions = 0
        self._step = 0
        self._collided: Set[Pair] = set()     # the pairs collided in the last step
        self._open: Dict[Pair, Encounter] = {}
        self._on_road: Set[str] = set()

    def __call__(self, road: Road) -> None:
        on_road = road.state.by_id()
        gone = self._on_road.difference(on_road.pos)
        if gone:
            self.left(sorted(gone))
        self._on_road = set(on_road.pos)
        # SSM's times are those of the steps' starts.
        self.update(road.options.seconds(road.step - 1),
                    on_road.lanes, on_road.lane, on_road.pos, on_road.speed, on_road.size,
                    on_road.lateral)

    def update(self, time: float, lanes: List[List[str]], lane: Mapping[str, int],
               pos: Mapping[str, float], speed: Mapping[str, float],
               size: Mapping[str, Tuple[float, float, float]],
               lateral: Optional[Mapping[str, float]] = None) -> None:
        """After a step that began at `time`: the vehicles on the road now:
        `lanes` holds each lane's vehicles by position; their lanes (0 off
        the mainline), the positions of their fronts from the road's start
        (m), speeds (m/s), sizes (length, standstill gap, width, m); where
        lane changes take time, their lateral offsets from their lane's
        centre (m)."""
        self._step = step = self._step + 1
        reach, threshold = self.range_m, self.threshold_s
        encounters = self._open
        extra = self.extra_time_s
        inf = float("inf")
        collided: Set[Pair] = set()
        for in_lane in lanes:
            count = len(in_lane)
            for i in range(count):
                follower = in_lane[i]
                front = pos[follower]
                v = speed[follower]
                # SUMO counts the first collided vehicle ahead only.
                short = size[follower][1] - NUMERICAL_EPS
                j = i + 1
                while j < count:
                    leader = in_lane[j]
                    j += 1
                    gap = pos[leader] - size[leader][0] - front
                    if gap > reach:
                        break
                    pair = (follower, leader) if follower < leader else (leader, follower)
                    if gap < short and (lateral is None or abs(
                            lateral[follower] - lateral[leader])
                            < (size[follower][2] + size[leader][2]) / 2):
                        collided.add(pair)
                        short = -inf
                    if gap <= 0:
                        ttc = 0.0
                    else:
                        closing = v - speed[leader]
                        ttc = gap / closing if closing > 0 else inf
                    e = encounters.get(pair)
                    if e is None:
                        if ttc >= threshold:
                            continue
                        e = encounters[pair] = Encounter(extra)
                    e.step = step
                    e.last = FOLLOWING
                    e.remaining = extra
                    if ttc < e.min_ttc:
                        e.min_ttc = ttc
                        e.min_time = time
                        e.ramp = not lane[follower]
        if encounters:
            self._follow(step, lane, pos, size)
        if collided:
            if time >= self.since_s:
                new = collided - self._collided
                self.collisions += len(new)
                self.ramp_collisions += sum(1 for a, b in new if not lane[a] or not lane[b])
            self._collided = collided
        elif self._collided:
            self._collided = set()

    def _follow(self, step: int, lane: Mapping[str, int], pos: Mapping[str, float],
                size: Mapping[str, Tuple[float, float, float]]) -> None:
        """The encounters followed whose pair was not within range in one
        lane this step: in range in two lanes, or apart."""
        reach, extra, dt = self.range_m, self.extra_time_s, self.step_length
        ended = []
        for pair, e in self._open.items():
            if e.step == step:
                continue
            a, b = pair
            if lane[a] != lane[b] and pos[b] - size[b][0] - pos[a] <= reach \
                    and pos[a] - size[a][0] - pos[b] <= reach:
                e.last = ADJACENT
                e.remaining = extra
                continue
            # Apart: an encounter that parted in two lanes ends at the second
            # step apart, one that parted in one lane once its extra time is
            # counted down.
            if e.remaining <= 0 or e.last == APART:
                ended.append(pair)
                continue
            e.remaining -= dt
            if e.last == ADJACENT:
                e.last = APART
        for pair in ended:
            self._close(self._open.pop(pair))

    def left(self, gone: List[str]) -> None:
        """The vehicles `gone` left the road: their encounters end."""
        if not gone or not self._open:
            return
        out = set(gone)
        for pair in [p for p in self._open if p[0] in out or p[1] in out]:
            self._close(self._open.pop(pair))

    def _close(self, e: Encounter) -> None:
        if e.min_time >= self.since_s:
            self.conflicts += 1
            self.ramp_conflicts += e.ramp
            if self.min_ttc_s is None or e.min_ttc < self.min_ttc_s:
                self.min_ttc_s = e.min_ttc

    def finish(self) -> Tuple[int, Optional[float], int]:
        """Every open encounter ends; the conflicts, their least time to
        collision (None without any) and the collisions."""
        for e in self._open.values():
            self._close(e)
        self._open = {}
        return self.conflicts, self.min_ttc_s, self.collisions
