"""The writes the object model makes into SUMO: a "Speed" write in either
meaning (instant or bounded) and a "DesLane" write with its hold.

Each write goes to SUMO at once and into the state cache, so that a read
right after it gives the written value; what a write holds is released
after the steps it holds for.

On a road of several edges (layouts.py) a "DesLane" write names a mainline
lane, whose SUMO index depends on the edge: the write goes to SUMO under
the index of the vehicle's edge, and a hold is made again under the index
of each edge the vehicle enters.  A write to a lane the vehicle cannot be
ordered to where it is (the dropped lane in the taper and past the drop,
the incident's lane in its taper and blocked stretch while it is closed)
is not passed to SUMO, and a hold to such a lane ends as the vehicle
enters where it may not be ordered: SUMO's own lane changing takes the
vehicle on.
"""

from __future__ import annotations

import math
import numbers
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..units import KMH
from . import network
from .binding import api, raw
from .layouts import Layout
from .errors import BridgeError
from .inputs import RoadInputs
from .state import State

KEEP_LANE_S = 3.0         # a "DesLane" write holds the lane this long (lane_hold 3s)
HOLD_FOR_GOOD_S = 1e7     # SUMO's hold of a lane kept until the next write
SAFE_SPEED_ONLY = 1       # SUMO speed mode: only the safe speed bounds it
DEFAULT_SPEED_MODE = 31   # SUMO speed mode: every bound in force

_LANES = network.LANES

# Called with the vehicle number and the speed, km/h, at every "Speed" write.
SpeedListener = Callable[[int, float], None]
# Called with the vehicle number and the lane (from 1) of a "DesLane" write
# that changes the lane the vehicle is told, or (`refusal_listeners`) of
# one to a lane that the vehicle cannot be ordered to where it is.
OrderListener = Callable[[int, int], None]


def _release(sid: str, mode: bool) -> None:
    """Hands a vehicle back to its car-following model (and, `mode`, the
    default speed mode); nothing for one that SUMO has removed meanwhile."""
    try:
        api.vehicle.setSpeed(sid, -1)
        if mode:
            api.vehicle.setSpeedMode(sid, DEFAULT_SPEED_MODE)
    except api.TraCIException:
        pass


@dataclass
class Clock:
    """Where the road's simulation is: the steps done and SUMO's time."""
    step: int = 0
    time: float = 0.0


def _lane_number(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) \
            or not 1 <= value <= _LANES:  # type: ignore[operator]  # an Integral compares
        raise BridgeError("DesLane must be a lane number from 1 to %d, not %r"
                          % (_LANES, value))
    return int(value)


class Writes:
    """The speed and lane writes of one road, with what they hold."""

    def __init__(self, options: RoadInputs, state: State, clock: Clock,
                 layout: Optional[Layout] = None) -> None:
        self.state = state
        self.clock = clock
        self.step_length = float(options.step_length)
        self.speed_listeners: List[SpeedListener] = []
        self.order_listeners: List[OrderListener] = []
        self.refusal_listeners: List[OrderListener] = []
        # The lane a "DesLane" write holds and until when (None: until the
        # next write or the vehicle's exit).
        self.des_lane: Dict[int, Tuple[int, Optional[float]]] = {}
        self._held: Dict[int, str] = {}   # speeds written, to release after a step
        # bounded writes: SUMO id and the step after which the speed is released
        self._bounded: Dict[int, Tuple[str, int]] = {}
        self._written_in: Dict[int, int] = {}    # the step of a vehicle's last write
        # Which of korrin's writes reach SUMO (korrin_acts): the others are
        # only counted, and a read after one gives what SUMO has.
        acts = options.korrin_acts.split(",")
        self.lanes_acted = "lanes" in acts
        self.lane_orders_withheld = 0
        self.speed_writes_withheld = 0
        if "speeds" not in acts:
            self.set_speed = self._withhold_speed
        else:
            self.set_speed = (self._set_speed_bounded if options.speed_writes == "bounded"
                              else self._set_speed_instant)
        self.hold_s: Optional[float] = KEEP_LANE_S if options.lane_hold == "3s" else None
        # A road of several edges: the edge on which each hold's changeLane
        # was made, and the lane of each vehicle's last refused write.
        self.layout = layout
        self._edges = layout is not None and len(layout.edges) > 1
        self._hold_edge: Dict[int, str] = {}
        self._refused: Dict[int, int] = {}
        state.extra_tables += [self.des_lane, self._bounded, self._written_in,
                               self._hold_edge, self._refused]
        self._change_lane = api.vehicle.changeLane
        self._sumo_set_speed = raw("vehicle", "setSpeed")

    # -- after a step -----------------------------------------------------------

    def release_instant(self, arrived: Sequence[str]) -> None:
        """Right after SUMO's step: the vehicles whose speed an instant
        write held for that step drive on their own again."""
        if self._held:
            gone = set(arrived)
            for sid in self._held.values():
                if sid not in gone:
                    _release(sid, True)
            self._held = {}

    def speeds_in_force(self) -> int:
        """How many vehicles a written speed drives in the coming step: those
        written since the last step (instant), or whose target is still held
        (bounded)."""
        return len(self._held) + len(self._bounded)

    def release_bounded(self) -> None:
        """After the cache's refresh, which has dropped the vehicles gone:
        the bounded writes whose steps are over."""
        if not self._bounded:
            return
        step = self.clock.step
        for no, (sid, until) in list(self._bounded.items()):
            if until <= step:
                _release(sid, False)
                del self._bounded[no]
                self._written_in.pop(no, None)

    # -- "Speed" ----------------------------------------------------------------

    def _withhold_speed(self, no: int, kmh: float) -> None:
        """korrin's speed advice left out: counted, and SUMO's car-following
        model keeps the vehicle."""
        self.state.sumo_id[no]    # the vehicle must exist
        self.speed_writes_withheld += 1

    def _set_speed_instant(self, no: int, kmh: float) -> None:
        """The vehicle drives `kmh` from now: SUMO's setSpeed holds the speed
        through the next step with only the safe-speed bound in force (speed
        mode 1: no acceleration or deceleration limit), so that the vehicle
        reaches it in that one step unless it would then be unsafe; after the
        step the bridge hands the vehicle back to its car-following model
        (setSpeed -1, the default speed mode).  setPreviousSpeed would only
        change the speed the next step starts from, and slowDown spreads the
        change over a duration."""
        sid = self.state.sumo_id[no]
        speed = kmh / KMH
        if no not in self._held:
            api.vehicle.setSpeedMode(sid, SAFE_SPEED_ONLY)
            self._held[no] = sid
        self._sumo_set_speed(sid, speed)
        self.state.wrote_speed(no, speed)
        for listener in self.speed_listeners:
            listener(no, kmh)

    def _set_speed_bounded(self, no: int, kmh: float) -> None:
        """The vehicle aims at `kmh` from now: SUMO's setSpeed in the default
        speed mode, so that its acceleration and deceleration limits and the
        safe speed bound every step on the way.  The bridge holds the target
        for as many steps as those limits need from the speed it has
        (at least one), or until the next write, then hands the vehicle back
        to its car-following model (setSpeed -1)."""
        state = self.state
        sid = state.sumo_id[no]
        speed = kmh / KMH
        step = self.clock.step
        if self._written_in.get(no) != step:
            # The first write of the step: the cache still holds SUMO's speed.
            change = speed - state.speed[no]
            _, decel, _ = state.gap_of[no]
            rate = (state.accel_of[no] if change > 0 else decel) * self.step_length
            steps = max(1, int(math.ceil(abs(change) / rate - 1e-9)))
            self._bounded[no] = (sid, step + steps)
            self._written_in[no] = step
        self._sumo_set_speed(sid, speed)
        state.wrote_speed(no, speed)
        for listener in self.speed_listeners:
            listener(no, kmh)

    # -- "DesLane" --------------------------------------------------------------

    def set_des_lane(self, no: int, lane: object) -> None:
        """SUMO's changeLane: the vehicle changes to `lane` (counted from 1 at
        the right) when its lane-change model finds it safe, and keeps to it
        for KEEP_LANE_S seconds (lane_hold 3s) or until the next write or its
        exit (next-write, a hold longer than any run).  A write of the lane
        already held for good changes nothing."""
        if type(lane) is not int or not 1 <= lane <= _LANES:
            lane = _lane_number(lane)
        sid = self.state.sumo_id[no]
        if not self.lanes_acted:
            # korrin's lane orders left out: counted, and the vehicle keeps
            # to SUMO's own lane changing.
            self.lane_orders_withheld += 1
            return
        index = lane - 1
        if self._edges:
            assert self.layout is not None
            edge = self.state.place[sid][2]
            found = self.layout.sumo_index(edge, lane, self.clock.time)
            if found is None:
                self._refuse(no, lane)
                return
            index = found
            self._refused.pop(no, None)
            self._hold_edge[no] = edge
        if self.order_listeners and lane != self.desired_lane(no):
            for listener in self.order_listeners:
                listener(no, lane)
        hold = self.hold_s
        if hold is None:
            if self.des_lane.get(no) == (lane, None):
                return
            self._change_lane(sid, index, HOLD_FOR_GOOD_S)
            self.des_lane[no] = (lane, None)
            return
        self._change_lane(sid, index, hold)
        self.des_lane[no] = (lane, self.clock.time + hold)

    def _refuse(self, no: int, lane: int) -> None:
        """A write to a lane the vehicle cannot be ordered to where it is:
        not passed to SUMO; a hold in force stays.  Listeners hear of it
        once per vehicle and lane, until the vehicle is ordered elsewhere."""
        if self._refused.get(no) == lane:
            return
        self._refused[no] = lane
        for listener in self.refusal_listeners:
            listener(no, lane)

    def follow_holds(self) -> None:
        """After a step: a vehicle held to a lane that has moved to another
        edge is held again under the lane's SUMO index there; where its
        lane may not be ordered, the hold ends and SUMO's own lane changing
        takes the vehicle on."""
        if not self._hold_edge:
            return
        layout, place, sumo_id = self.layout, self.state.place, self.state.sumo_id
        assert layout is not None
        time = self.clock.time
        for no, edge in list(self._hold_edge.items()):
            sid = sumo_id[no]
            lane, _, now = place[sid]
            if now == edge:
                continue
            held = self.des_lane.get(no)
            if held is None or (held[1] is not None and held[1] <= time):
                del self._hold_edge[no]
                continue
            index = layout.sumo_index(now, held[0], time)
            if index is None:
                # The request ends at once: a hold of the lane it is in for 0 s.
                self._change_lane(sid, layout.index[now][lane], 0.0)
                del self.des_lane[no]
                del self._hold_edge[no]
                continue
            left = HOLD_FOR_GOOD_S if held[1] is None else held[1] - time
            self._change_lane(sid, index, left)
            self._hold_edge[no] = now

    def check_holds(self) -> None:
        """The lanes that may be ordered have changed (the incident's lane
        closed or opened): every hold is checked at the next step."""
        for no in self._hold_edge:
            self._hold_edge[no] = ""

    def ordered_lane(self, no: int) -> Optional[int]:
        """The lane of the "DesLane" write in force, None without one."""
        held = self.des_lane.get(no)
        if held is not None and (held[1] is None or held[1] > self.clock.time):
            return held[0]
        return None

    def desired_lane(self, no: int) -> int:
        """"DesLane": the lane held, or the vehicle's own lane."""
        held = self.des_lane.get(no)
        if held is not None and (held[1] is None or held[1] > self.clock.time):
            return held[0]
        return self.state.lane[no]

    def desired_lanes(self) -> List[int]:
        """desired_lane() of every vehicle of the state, in its order."""
        held_of, now = self.des_lane, self.clock.time
        if not held_of:
            return list(self.state.lane.values())
        found = []
        for no, lane in self.state.lane.items():
            held = held_of.get(no)
            found.append(held[0] if held is not None and (held[1] is None or held[1] > now)
                         else lane)
        return found
