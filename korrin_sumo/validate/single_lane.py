"""The validation's two experiments on one lane, each a task of the sweep's
engine that drives SUMO itself (no driving script, no control): every
vehicle is of the connected type, with the run's model, gap, type
attributes, speed limit, step length and seed, and a desired-speed factor
of its own drawn from the seed's stream as the road's traffic draws it.

- `released_queue`: QUEUE vehicles stand nose to tail (each its own minGap
  behind the one ahead) on a single lane, the first with its front at
  STOP_M, and are released together at time 0.  The time each front
  crosses STOP_M is taken (interpolated within the step), and the
  discharge is the HCM's saturation flow: 3600 over the mean headway of
  the vehicles from the FIRST_COUNTED-th on (the first ones' start-up lost
  time left out), i.e. (QUEUE - FIRST_COUNTED + 1) headways.
- `ring`: RING_VEHICLES vehicles spread evenly round a single-lane ring of
  the run's length (so its density), standing at time 0.  After the run's
  warm-up, the flow and the density are Edie's over the whole ring and the
  rest of the run: the distance all vehicles drove over (ring length x
  time), and RING_VEHICLES over the ring's length.  No vehicle enters or
  leaves, so SUMO's insertion bounds nothing.

Each returns a summary of the run's form (measure_table's sections, most
of them empty): the released queue's discharge as
`bottleneck.discharge_veh_h`, the ring's flow as
`totals.outflow_per_hour` and its vehicles as `means.vehicles`.
"""

from __future__ import annotations

import math
import shutil
import time
from typing import Any, Dict, List

from ..bridge import layouts
from ..bridge.binding import api, simulation_step
from ..bridge.road import start_on
from ..bridge.traffic import ROUTE, draw_factor, stream
from ..measure_table import MEASURES
from ..run.parameters import Parameters, resolved
from ..vehicle_types import CONNECTED

QUEUE = 60              # vehicles in the standing queue
FIRST_COUNTED = 5       # the HCM's saturation headway starts with the fifth vehicle
STOP_M = 600.0          # where the queue's first vehicle stands (its front)
RELEASE_LIMIT_S = 900.0   # a queue not through by then gives no result
RING_VEHICLES = 48      # a multiple of RING_SIDES: as many on each edge


def _summary(wall_s: float) -> Dict[str, Any]:
    found: Dict[str, Any] = {m.section: {} for m in MEASURES}
    found["wall_s"] = wall_s
    return found


def _factors(p: Parameters, count: int) -> List[float]:
    draws = stream(int(p.seed), "speed factors")
    return [draw_factor(draws, float(p.speed_spread)) for _ in range(count)]


def _add(sid: str, route: str, position: float, factor: float) -> None:
    api.vehicle.add(sid, route, typeID=CONNECTED, departLane="0",
                    departPos=repr(float(position)), departSpeed="0")
    api.vehicle.setSpeedFactor(sid, factor)


def _close(directory: str) -> None:
    try:
        api.close()
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def crossings(p: Parameters) -> List[float]:
    """The released queue: the times its vehicles' fronts cross STOP_M, in
    the queue's order."""
    p = resolved(p)
    directory = start_on(p.road_options(), layouts.single_lane(float(p.length)))
    try:
        spacing = api.vehicletype.getLength(CONNECTED) + api.vehicletype.getMinGap(CONNECTED)
        if STOP_M - (QUEUE - 1) * spacing < api.vehicletype.getLength(CONNECTED):
            raise ValueError("the queue of %d vehicles does not fit before %g m"
                             % (QUEUE, STOP_M))
        ids = ["q%d" % (k + 1) for k in range(QUEUE)]
        for sid, factor, k in zip(ids, _factors(p, QUEUE), range(QUEUE)):
            _add(sid, ROUTE, STOP_M - k * spacing, factor)
        step = float(p.step_length)
        crossed: Dict[str, float] = {}
        before = {sid: STOP_M - k * spacing for k, sid in enumerate(ids)}
        now = 0.0
        while len(crossed) < QUEUE and now < RELEASE_LIMIT_S:
            simulation_step()
            now = float(api.simulation.getTime())
            for sid in ids:
                if sid in crossed:
                    continue
                at = api.vehicle.getLanePosition(sid)
                if at >= STOP_M:
                    moved = at - before[sid]
                    share = (STOP_M - before[sid]) / moved if moved > 0 else 1.0
                    crossed[sid] = now - step + share * step
                before[sid] = at
        return [crossed[sid] for sid in ids if sid in crossed]
    finally:
        _close(directory)


def saturation_flow(times: List[float]) -> float:
    """veh/h: 3600 over the mean headway from the FIRST_COUNTED-th vehicle
    on; NaN for a queue that did not all get through."""
    if len(times) < QUEUE:
        return math.nan
    first = FIRST_COUNTED - 1
    headways = QUEUE - FIRST_COUNTED + 1
    return 3600.0 * headways / (times[-1] - times[first - 1])


def released_queue(p: Parameters) -> Dict[str, Any]:
    """The sweep's task of the released queue: its saturation flow."""
    started = time.perf_counter()
    times = crossings(p)
    found = _summary(time.perf_counter() - started)
    flow = saturation_flow(times)
    found["bottleneck"] = {"position_m": STOP_M, "section_m": STOP_M,
                           "discharge_veh_h": None if math.isnan(flow) else round(flow, 1)}
    found["totals"] = {"entered": QUEUE, "outflow": len(times)}
    return found


def ring_flow(p: Parameters) -> Dict[str, float]:
    """The ring: its flow (veh/h), density (veh/km) and mean speed (m/s)
    over the counted time."""
    p = resolved(p)
    length = float(p.length)
    layout = layouts.ring(length)
    directory = start_on(p.road_options(), layout)
    try:
        side = length / layouts.RING_SIDES
        spacing = length / RING_VEHICLES
        if spacing < api.vehicletype.getLength(CONNECTED) + api.vehicletype.getMinGap(CONNECTED):
            raise ValueError("%d vehicles do not fit on a ring of %g m" % (RING_VEHICLES, length))
        edges = [e.id for e in layout.edges]
        top = float(p.speed_limit_ms) * 2.0 * float(p.duration)    # twice any vehicle's reach
        laps = int(math.ceil(top / length)) + 2
        for k, edge in enumerate(edges):
            api.route.add("ring%d" % k, edges[k:] + edges * laps)
        per_edge = RING_VEHICLES // layouts.RING_SIDES
        factors = iter(_factors(p, RING_VEHICLES))
        ids: List[str] = []
        for k in range(layouts.RING_SIDES):
            for j in range(per_edge):
                sid = "r%d" % (len(ids) + 1)
                # fronts at spacing, 2 spacing, ... along each edge: every
                # vehicle whole on its edge
                _add(sid, "ring%d" % k, min(side, (j + 1) * spacing), next(factors))
                ids.append(sid)
        warmup = float(p.warmup)
        steps = int(round(float(p.duration) / float(p.step_length)))
        start: Dict[str, float] = {}
        began = 0.0
        for _ in range(steps):
            simulation_step()
            if not start and float(api.simulation.getTime()) >= warmup:
                start = {sid: api.vehicle.getDistance(sid) for sid in ids}
                began = float(api.simulation.getTime())
        if not start:
            raise ValueError("the ring's run of %g s ends before its warm-up of %g s"
                             % (float(p.duration), warmup))
        if len(api.vehicle.getIDList()) != RING_VEHICLES:
            raise RuntimeError("the ring lost vehicles: %d of %d left"
                               % (len(api.vehicle.getIDList()), RING_VEHICLES))
        counted = float(api.simulation.getTime()) - began
        driven = sum(api.vehicle.getDistance(sid) - start[sid] for sid in ids)
        return {"flow_veh_h": 3600.0 * driven / (length * counted),
                "density_veh_km": 1000.0 * RING_VEHICLES / length,
                "speed_ms": driven / (RING_VEHICLES * counted)}
    finally:
        _close(directory)


def ring(p: Parameters) -> Dict[str, Any]:
    """The sweep's task of the ring."""
    started = time.perf_counter()
    found_flow = ring_flow(p)
    found = _summary(time.perf_counter() - started)
    found["totals"] = {"outflow_per_hour": round(found_flow["flow_veh_h"], 1)}
    found["means"] = {"vehicles": float(RING_VEHICLES),
                      "speed_kmh": round(3.6 * found_flow["speed_ms"], 2)}
    return found
