"""The driving script's control step, as a commercial-simulator script
makes it, and the row of the step table it gives."""

from __future__ import annotations

import contextlib
import io
import time
from dataclasses import dataclass
from typing import IO, Any, List, Optional, Tuple

import korrin

from ..bridge import network
from ..vehicle_types import COMMON, CONNECTED
from .parameters import CHANGE_RATE_TOTAL, Parameters

ATTRIBUTES = ("Lane", "No", "VehType", "DesLane", "DesSpeed", "FollowDist",
              "LeadTargNo", "LeadTargType", "Pos")
STEP_COLUMNS = ("time_s", "vehicles", "platoons", "intensity",
                "intensity_more_2veh", "sent_left", "sent_right",
                "speeds_advised", "skipped", "lane_changes_made", "hard_braking",
                "mean_speed_kmh")
# The columns the bridge's measures give (Measures.take_row), after the rest.
MEASURED_COLUMNS = STEP_COLUMNS[-3:]
# On a road with a bottleneck, one more: the vehicles queued upstream of it.
QUEUE_COLUMN = "queue_vehicles"


def rate_for(share: float) -> float:
    """What the driving script passes korrin.change_rate for the
    connected share `share` (0 to 1)."""
    return float(share) * CHANGE_RATE_TOTAL   # see parameters.CHANGE_RATE_TOTAL


def step_columns(p: Parameters) -> Tuple[str, ...]:
    """steps.csv's columns on the road of `p`."""
    return STEP_COLUMNS + ((QUEUE_COLUMN,) if p.road != "straight" else ())


def measured_columns(p: Parameters) -> Tuple[str, ...]:
    return step_columns(p)[len(STEP_COLUMNS) - len(MEASURED_COLUMNS):]


# korrin's console lines that the step table counts, as korrin prints
# them (its host.hpp: left_mark, right_mark, speed_add; a test holds the two
# against each other): one line per member sent left or right, one per
# speed advised.
LEFT_MARK = "LLLLLLLLLLLLLL"
RIGHT_MARK = "RRRRRRRRRRRRRR"
SPEED_MARK = "........speed_add:"
_LEFT = LEFT_MARK + "\n"
_RIGHT = RIGHT_MARK + "\n"


class Snapshot:
    """The vehicles of the road after the last step, as columns in the
    order of their numbers (the order of Net.Vehicles), straight from the
    bridge's state cache: the values GetMultipleAttributes gives for them
    (the lane as its number), without a tuple per vehicle."""

    def __init__(self, state: Any) -> None:
        # The cache's tables share their keys, in ascending order.
        self.no: List[int] = list(state.veh_type)
        self.veh_type: List[str] = list(state.veh_type.values())
        self.lane: List[int] = list(state.lane.values())
        self.pos: List[float] = list(state.pos.values())

    def __len__(self) -> int:
        return len(self.no)

    def has_both_lanes(self) -> bool:
        return 1 in self.lane and 2 in self.lane

    def table(self) -> Any:
        """korrin's vehicle table: the columns a commercial-simulator
        script builds from the attribute rows (the lane as text, the link
        of the road's one link), each row labelled with its place in the
        order of the numbers.  Its rows stand in the order korrin sorts
        them into (by position, then link, ties in the order of the
        numbers), so that korrin's sort finds them in order: the sorted
        table korrin works on is the one the table in the order of the
        numbers gives."""
        import numpy
        from .vehicle_table import vehicle_table
        n = len(self.no)
        pos = numpy.fromiter(self.pos, numpy.float64, n)
        # The road has one link: by position alone, ties in the order of
        # the numbers (a stable sort, as korrin's sort by position and link).
        order = pos.argsort(kind="stable")
        veh_type = numpy.empty(n, dtype=object)
        veh_type[:] = self.veh_type
        lane = numpy.fromiter(self.lane, numpy.int64, n)
        texts = _lane_texts(max(self.lane) if n else 0)
        link = numpy.empty(n, dtype=numpy.int64)
        link.fill(int(network.EDGE))
        return vehicle_table({
            "No": numpy.fromiter(self.no, numpy.int64, n)[order],
            "VehType": veh_type[order],
            "Lane": texts[lane[order]],
            "Link": link,
            "Pos": pos[order],
        }, order)

    def platoons(self) -> Tuple[int, Any, Any]:
        """The platoons among the vehicles of lanes 1 and 2 (runs of
        consecutive connected vehicles in a lane, by position; at equal
        positions by type, as the texts compare), their mean size and the
        share of platoons of more than one vehicle; both statistics are the
        int 0 where there is no platoon, as korrin gives them."""
        if len(self.no) > NUMPY_FROM:
            return _platoons_of_arrays(self)
        lanes: Tuple[List[Tuple[float, str]], List[Tuple[float, str]]] = ([], [])
        for kind, lane, x in zip(self.veh_type, self.lane, self.pos):
            if lane == 1 or lane == 2:
                lanes[lane - 1].append((x, kind))
        count = members = more_2veh = 0
        for in_lane in lanes:
            # By position, then type; the order of equal pairs is the
            # order of the numbers, which decides nothing here.
            in_lane.sort()
            run = 0
            for _, kind in in_lane:
                if kind == CONNECTED:
                    run += 1
                    continue
                if run:
                    count += 1
                    members += run
                    more_2veh += run > 1
                    run = 0
            if run:
                count += 1
                members += run
                more_2veh += run > 1
        if not count:
            return 0, 0, 0
        return count, members / count, more_2veh / count


# Above this many vehicles numpy's sort and masks cost less than a loop
# over them (below it, numpy's cost per call is the larger).
NUMPY_FROM = 300


def _platoons_of_arrays(snapshot: Snapshot) -> Tuple[int, Any, Any]:
    """Snapshot.platoons, over numpy arrays: the same figures."""
    import numpy
    n = len(snapshot.no)
    veh_type = numpy.empty(n, dtype=object)
    veh_type[:] = snapshot.veh_type
    lane = numpy.fromiter(snapshot.lane, numpy.int64, n)
    pos = numpy.fromiter(snapshot.pos, numpy.float64, n)
    connected = veh_type == CONNECTED
    rank = connected if _only_two_types(veh_type, connected) \
        else numpy.unique(veh_type, return_inverse=True)[1]
    # Both lanes in one order: by lane, then position, then type.
    order = numpy.lexsort((rank, pos, lane))
    lane = lane[order]
    member = connected[order] & ((lane == 1) | (lane == 2))
    # A member that continues the run of the vehicle behind it.
    follows = member[1:] & member[:-1] & (lane[1:] == lane[:-1])
    count = int(member.sum()) - int(follows.sum())
    if not count:
        return 0, 0, 0
    # A run's first member: one that continues none; the run holds more
    # than one vehicle where the next member continues it.
    first = member[:-1].copy()
    first[1:] &= ~follows[:-1]
    more_2veh = int((first & follows).sum())
    return count, int(member.sum()) / count, more_2veh / count


def _only_two_types(veh_type: Any, connected: Any) -> bool:
    """Whether every type is the common or the connected one, so that a
    connected vehicle sorts after a common one ("100" < "630")."""
    return bool(int(connected.sum()) + int((veh_type == COMMON).sum()) == len(veh_type))


_LANE_TEXT_CACHE: List[Any] = []


def _lane_texts(highest: int) -> Any:
    """The lane numbers' texts up to `highest`, as an array to index."""
    import numpy
    if not _LANE_TEXT_CACHE or len(_LANE_TEXT_CACHE[0]) <= highest:
        texts = numpy.empty(max(highest + 1, network.LANES + 1), dtype=object)
        texts[:] = [str(k) for k in range(len(texts))]
        _LANE_TEXT_CACHE[:] = [texts]
    return _LANE_TEXT_CACHE[0]


def build_inputs(Vissim: Any, pandas: Any = None) -> Tuple[List[Any], Any]:
    """The attribute rows and the vehicle table, as a commercial-simulator
    script builds them (the table's columns taken from the state cache)."""
    vehsAttributes = korrin.toList(Vissim.Net.Vehicles.GetMultipleAttributes(ATTRIBUTES))
    return vehsAttributes, Snapshot(Vissim.road.state).table()


@dataclass
class Timing:
    inputs_s: float = 0.0     # the state's columns, GetMultipleAttributes, the DataFrame
    korrin_s: float = 0.0     # korrin.korrin, with the object-model calls it makes
    stepping_s: float = 0.0   # korrin.run_time: SUMO's steps and the bridge's
    sumo_step_s: float = 0.0  # of which SUMO's own simulationStep


def control_step(Vissim: Any, p: Parameters, pandas: Any, console: io.StringIO,
                 log: Optional[IO[str]], timing: Timing) -> List[Any]:
    """One control step; its row of the step table."""
    now = Vissim.Simulation.AttValue("SimSec")
    t = time.perf_counter()
    snapshot = Snapshot(Vissim.road.state)
    timing.inputs_s += time.perf_counter() - t
    # The platoon figures of every controller: the same rule on the same table.
    count, intensity, more_2veh = snapshot.platoons()
    if p.controller != "korrin":
        if not snapshot.has_both_lanes():
            return [now, len(snapshot), count, "", "", 0, 0, 0, 1]
        return [now, len(snapshot), count, intensity, more_2veh, 0, 0, 0, 0]
    t = time.perf_counter()
    # The rows as GetMultipleAttributes gives them: korrin reads each row
    # by position, a tuple as a list (a commercial-simulator script makes
    # them lists with korrin.toList first, as build_inputs does).
    vehsAttributes = Vissim.Net.Vehicles.GetMultipleAttributes(ATTRIBUTES)
    df = snapshot.table()
    timing.inputs_s += time.perf_counter() - t
    console.seek(0)
    console.truncate()
    t = time.perf_counter()
    try:
        with contextlib.redirect_stdout(console):
            korrin.korrin(Vissim, vehsAttributes, df, 0)
    except IndexError:
        timing.korrin_s += time.perf_counter() - t
        return [now, len(vehsAttributes), count, "", "", 0, 0, 0, 1]
    finally:
        text = console.getvalue()
        if log is not None:
            log.write(text)
    timing.korrin_s += time.perf_counter() - t
    return [now, len(vehsAttributes), count, intensity, more_2veh,
            text.count(_LEFT), text.count(_RIGHT), text.count(SPEED_MARK), 0]
