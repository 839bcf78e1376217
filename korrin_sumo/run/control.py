"""The driving script's control step, as a commercial-simulator script
makes it, and the row of the step table it gives."""

from __future__ import annotations

import contextlib
import io
import time
from dataclasses import dataclass
from typing import IO, Any, List, Optional, Sequence, Tuple

import korrin

from ..units import CONNECTED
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


def platoons(types: Sequence[str], lanes: Sequence[str], positions: Sequence[float]
             ) -> Tuple[int, Any, Any]:
    """The platoons among the vehicles of lanes "1" and "2" (runs of
    consecutive connected vehicles in a lane), their mean size and the share
    of platoons of more than one vehicle; both statistics are the int 0 where
    there is no platoon, as korrin gives them."""
    sizes: List[int] = []
    for lane in ("1", "2"):
        order = sorted((pos, t) for pos, t, l in zip(positions, types, lanes) if l == lane)
        run = 0
        for _, veh_type in order:
            if veh_type == CONNECTED:
                run += 1
            elif run:
                sizes.append(run)
                run = 0
        if run:
            sizes.append(run)
    if not sizes:
        return 0, 0, 0
    return len(sizes), sum(sizes) / len(sizes), sum(1 for s in sizes if s > 1) / len(sizes)


def build_inputs(Vissim: Any, pandas: Any) -> Tuple[List[Any], Any]:
    """The attribute rows and the vehicle table, as a commercial-simulator
    script builds them."""
    import numpy
    vehsAttributes = korrin.toList(Vissim.Net.Vehicles.GetMultipleAttributes(ATTRIBUTES))
    links, lanes = [], []
    for row in vehsAttributes:
        link, lane = row[0].split("-")
        links.append(int(link))
        lanes.append(lane)
    # Typed columns spare pandas the inference from lists.
    df_veh_infor = pandas.DataFrame({
        "No": numpy.array([row[1] for row in vehsAttributes], dtype=numpy.int64),
        "VehType": numpy.array([row[2] for row in vehsAttributes], dtype=object),
        "Lane": numpy.array(lanes, dtype=object),
        "Link": numpy.array(links, dtype=numpy.int64),
        "Pos": numpy.array([row[8] for row in vehsAttributes], dtype=numpy.float64),
    }, copy=False)
    return vehsAttributes, df_veh_infor


@dataclass
class Timing:
    inputs_s: float = 0.0     # GetMultipleAttributes, toList, the DataFrame
    korrin_s: float = 0.0     # korrin.korrin, with the object-model calls it makes
    stepping_s: float = 0.0   # korrin.run_time: SUMO's steps and the bridge's
    sumo_step_s: float = 0.0  # of which SUMO's own simulationStep


def control_step(Vissim: Any, p: Parameters, pandas: Any, console: io.StringIO,
                 log: Optional[IO[str]], timing: Timing) -> List[Any]:
    """One control step; its row of the step table."""
    now = Vissim.Simulation.AttValue("SimSec")
    t = time.perf_counter()
    vehsAttributes, df = build_inputs(Vissim, pandas)
    timing.inputs_s += time.perf_counter() - t
    lanes = [row[0].split("-")[1] for row in vehsAttributes]
    types = [row[2] for row in vehsAttributes]
    positions = [row[8] for row in vehsAttributes]
    # The platoon figures of every controller: the same rule on the same table.
    count, intensity, more_2veh = platoons(types, lanes, positions)
    both_lanes = "1" in lanes and "2" in lanes
    if p.controller != "korrin":
        if not both_lanes:
            return [now, len(vehsAttributes), count, "", "", 0, 0, 0, 1]
        return [now, len(vehsAttributes), count, intensity, more_2veh, 0, 0, 0, 0]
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
