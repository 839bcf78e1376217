"""The validation battery: fixed experiments per car-following model, each
a sweep of the tool's own runs (sweep.runner on Dask, with its runs.csv,
resume and progress bar), and the literature's values they are held
against.

- `lane-drop`: the lane drop above its capacity, no control, the connected
  share 0, 0.25, 0.5, 0.75 and 1 of each model: the discharge of the
  standing queue before the drop onto its one lane.  At share 1 every
  vehicle drives the model: (a) the discharge of a standing queue; by
  share, (c) the capacity by market share.
- `fundamental-diagram`: the straight two-lane road at rising demands,
  every vehicle of the model: flow (the exit section's) against density
  (the vehicles on the road), per lane, and (b) the capacity on the
  free-flow side, the largest flow the demands reach.

Every model at SUMO's defaults and at the tool's: `krauss` and `idm` are
SUMO's own; `acc-sumo` and `cacc-sumo` are SUMO's ACC and CACC at every
default, `acc` and `cacc` the tool's (bridge/models.py).  CACC runs at the
tool's gap, 0.6 s, with both settings, so that the two differ by the
settings alone.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Tuple

from ..run.parameters import Parameters
from ..sweep.grid import Grid

MODELS = ("krauss", "idm", "acc-sumo", "acc", "cacc-sumo", "cacc")
SHARES = (0.0, 0.25, 0.5, 0.75, 1.0)
LANE_DROP = "lane-drop"
DIAGRAM = "fundamental-diagram"
SPEED_LIMIT = 120.0        # km/h: the HCM's base capacity is for 75 mph
CACC_GAP = 0.6
DROP_DEMAND = 4000.0       # veh/h over both lanes, twice what one lane takes


@dataclass(frozen=True)
class Size:
    """How much of the battery runs: the full one or `--quick`."""
    seeds: Tuple[int, ...]
    diagram_seeds: Tuple[int, ...]
    duration_s: float
    warmup_s: float
    shares: Tuple[float, ...]
    demands: Tuple[float, ...]      # the fundamental diagram's, veh/h over both lanes


FULL = Size(seeds=tuple(range(1, 9)), diagram_seeds=(1, 2, 3, 4), duration_s=900.0,
            warmup_s=300.0, shares=SHARES,
            demands=(1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 6000.0, 7000.0))
QUICK = Size(seeds=(1, 2), diagram_seeds=(1,), duration_s=300.0, warmup_s=120.0,
             shares=(0.0, 0.5, 1.0), demands=(2000.0, 6000.0))


def grids(size: Size) -> Dict[str, Grid]:
    """The battery's sweeps by name (each into DIR/NAME)."""
    common: Dict[str, Any] = dict(duration=size.duration_s, warmup=size.warmup_s,
                                  speed_limit=SPEED_LIMIT, lane_change_s=0.0,
                                  controller="none", connected_gap=CACC_GAP)
    drop = Parameters(road=LANE_DROP, flow=DROP_DEMAND, **common)
    diagram = Parameters(road="straight", **common)
    return {
        LANE_DROP: Grid(drop, {"share": list(size.shares), "connected_model": list(MODELS),
                               "seed": list(size.seeds), "controller": ["none"]}),
        DIAGRAM: Grid(diagram, {"share": [1.0], "connected_model": list(MODELS),
                                "flow": list(size.demands), "seed": list(size.diagram_seeds),
                                "controller": ["none"]}),
    }


# -- the literature's values -------------------------------------------------
# All veh/h per lane.  From the sources as remembered, not checked against
# them here (docs/validation.md says so):
# - HCM 7th edition: a basic freeway segment's base capacity of 2,400
#   pc/h/ln at a free-flow speed of 75 mi/h, and capacity adjustment
#   factors for connected automated vehicles by penetration, 1.33 at 100 %;
# - Shladover, Su & Lu (2012), TRR 2324: capacity by CACC market share
#   (the others manually driven), from about 2,000 at 0 % to about 4,000 at
#   100 %, rising most at high shares; ACC alone adds next to nothing.
HCM_BASE = 2400.0
HCM_CAV = ((0.0, 1.0), (0.2, 1.04), (0.4, 1.09), (0.6, 1.15), (0.8, 1.23), (1.0, 1.33))
SHLADOVER_CACC = ((0.0, 2018.0), (0.2, 2100.0), (0.4, 2220.0), (0.5, 2300.0),
                  (0.6, 2450.0), (0.8, 2950.0), (1.0, 3970.0))
SHLADOVER_ACC = 2050.0
HCM = "HCM 7th ed. (base capacity 2,400 pc/h/ln at 75 mi/h; CAV factor by penetration)"
SHLADOVER = "Shladover, Su & Lu (2012), TRR 2324 (capacity by CACC market share)"
SHLADOVER_ACC_SOURCE = "Shladover, Su & Lu (2012), TRR 2324 (ACC: no capacity gain)"
SUMO_PAGE = "SUMO's Car-Following-Models pages (Krauss, IDM: human drivers)"
MARGIN = 0.10              # the band: 10 % around the references


def _between(table: Tuple[Tuple[float, float], ...], x: float) -> float:
    for (x0, y0), (x1, y1) in zip(table, table[1:]):
        if x0 <= x <= x1:
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return table[-1][1]


def reference(model: str, share: float) -> Dict[str, Any]:
    """The capacity the literature gives for a lane of traffic in which
    `share` of the vehicles drive `model` and the rest drive as people do:
    the values with their sources, and the band that counts as agreement
    (MARGIN around the lowest and the highest)."""
    values: List[Tuple[float, str]] = []
    if model in ("krauss", "idm") or share == 0:
        values.append((HCM_BASE, HCM))
    elif model in ("acc", "acc-sumo"):
        values.append((SHLADOVER_ACC, SHLADOVER_ACC_SOURCE))
        values.append((HCM_BASE, HCM))
    else:
        values.append((_between(SHLADOVER_CACC, share), SHLADOVER))
        values.append((HCM_BASE * _between(HCM_CAV, share), HCM))
    low = min(v for v, _ in values) * (1 - MARGIN)
    high = max(v for v, _ in values) * (1 + MARGIN)
    return {"values": [{"veh_h_lane": round(v), "source": s} for v, s in values],
            "band": [round(low), round(high)]}
