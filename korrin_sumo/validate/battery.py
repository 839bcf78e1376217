"""The validation battery: fixed experiments per car-following model, each
a sweep of the sweep's own engine (sweep.runner on Dask, with its runs.csv,
resume and progress bar), and the literature's values they are held
against.

- `released-queue` (a): a single lane, a standing queue of every vehicle
  of the model released at once; the saturation flow past its stop line,
  the HCM's way (validate/single_lane.py).
- `ring` (b): the fundamental diagram on a single-lane ring, the vehicles
  placed at densities from low to jam, flow and density read after a
  settle time; the capacity on its free-flow side is the largest flow.
  No vehicle is inserted, so SUMO's insertion at a road's start, which
  caps a straight road's inflow, bounds nothing (docs/validation.md).
- `lane-drop` (c): the lane drop above its capacity, no control, the
  connected share 0, 0.25, 0.5, 0.75 and 1 of each model: the discharge of
  the standing queue before the drop onto its one lane.  Its vehicles
  enter at the speed of the one ahead (`depart_speed` "last"), so that the
  demand reaches the drop.

Every model at SUMO's defaults and at the tool's: `krauss` and `idm` are
SUMO's own; `acc-sumo` and `cacc-sumo` are SUMO's ACC and CACC at every
default, `acc` and `cacc` the tool's (bridge/models.py).  CACC runs at the
tool's gap, 0.6 s, with both settings, so that the two differ by the
settings alone.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple

from ..run.parameters import Parameters
from ..sweep.grid import Grid

MODELS = ("krauss", "idm", "acc-sumo", "acc", "cacc-sumo", "cacc")
SHARES = (0.0, 0.25, 0.5, 0.75, 1.0)
LANE_DROP = "lane-drop"
RELEASE = "released-queue"
RING = "ring"
# The experiments' names in the results
RELEASE_EXPERIMENT = "released queue"
FREE_FLOW = "free-flow capacity"
DROP_SHARE_1 = "lane drop, share 1"
DROP_BY_SHARE = "lane drop by share"
SPEED_LIMIT = 120.0        # km/h: the HCM's base capacity is for 75 mph
CACC_GAP = 0.6
DROP_DEMAND = 4000.0       # veh/h over both lanes, twice what one lane takes
DROP_DEPART_SPEED = "last"


@dataclass(frozen=True)
class Size:
    """How much of the battery runs: the full one or `--quick`."""
    seeds: Tuple[int, ...]
    ring_seeds: Tuple[int, ...]
    duration_s: float
    warmup_s: float
    shares: Tuple[float, ...]
    densities: Tuple[float, ...]    # the ring's, vehicles per km


FULL = Size(seeds=tuple(range(1, 9)), ring_seeds=(1, 2, 3), duration_s=900.0,
            warmup_s=300.0, shares=SHARES,
            densities=(10.0, 15.0, 20.0, 22.5, 25.0, 27.5, 30.0, 33.0, 36.0, 40.0, 45.0,
                       50.0, 60.0, 80.0, 100.0, 120.0))
QUICK = Size(seeds=(1, 2), ring_seeds=(1,), duration_s=300.0, warmup_s=120.0,
             shares=(0.0, 0.5, 1.0), densities=(20.0, 36.0, 60.0))


def ring_length(density: float) -> float:
    """The ring's length, whole metres, for `density` vehicles per km."""
    from .single_lane import RING_VEHICLES
    return float(round(1000.0 * RING_VEHICLES / density))


def grids(size: Size) -> Dict[str, Grid]:
    """The battery's sweeps by name (each into DIR/NAME)."""
    common: Dict[str, Any] = dict(duration=size.duration_s, warmup=size.warmup_s,
                                  speed_limit=SPEED_LIMIT, lane_change_s=0.0,
                                  controller="none", connected_gap=CACC_GAP)
    # The lane drop's vehicles enter at the speed of the vehicle ahead
    # (SUMO's departSpeed "last"): at the runs' default, "max", SUMO's
    # insertion lets in less than the drop takes for ACC and CACC, and no
    # queue forms (docs/validation.md).
    drop = Parameters(road=LANE_DROP, flow=DROP_DEMAND, depart_speed=DROP_DEPART_SPEED, **common)
    # One lane, nobody passes: with a spread of desired speeds the slowest
    # vehicle would set the ring's speed, so every vehicle desires the limit.
    ring = Parameters(road="straight", share=1.0, speed_spread=0.0, **common)
    release = Parameters(road="straight", share=1.0, **common)
    return {
        RELEASE: Grid(release, {"share": [1.0], "connected_model": list(MODELS),
                                "seed": list(size.seeds), "controller": ["none"]}),
        RING: Grid(ring, {"share": [1.0], "connected_model": list(MODELS),
                          "length": [ring_length(k) for k in size.densities],
                          "seed": list(size.ring_seeds), "controller": ["none"]}),
        LANE_DROP: Grid(drop, {"share": list(size.shares), "connected_model": list(MODELS),
                               "seed": list(size.seeds), "controller": ["none"]}),
    }


def tasks() -> Dict[str, Optional[Callable[[Parameters], Dict[str, Any]]]]:
    """The task of each sweep: the single-lane experiments' own, the run's
    for the lane drop (None)."""
    from .single_lane import released_queue, ring
    return {RELEASE: released_queue, RING: ring, LANE_DROP: None}


# -- the literature's values -------------------------------------------------
# All veh/h per lane.
# - HCM 7th edition: the base capacity of a basic freeway segment, 2,400
#   pc/h/ln, and its capacity adjustment factors for connected automated
#   vehicles by their proportion, for that base capacity: 1.00, 1.02, 1.07,
#   1.13, 1.22 and 1.33 at 0, 20, 40, 60, 80 and 100 % (checked as quoted
#   from the HCM by TxDOT's Traffic and Safety Analysis Procedures Manual,
#   2024, section 3.5; the HCM itself could not be read here);
# - Shladover, Su & Lu (2012), TRR 2324: capacity by CACC market share (the
#   others manually driven), from about 2,000 at 0 % to about 4,000 at
#   100 %, rising most at high shares, and no gain from ACC.  These are
#   the first session's recollection: the paper could not be read here, so
#   they are marked unchecked wherever they are shown.
HCM_BASE = 2400.0
HCM_CAV = ((0.0, 1.0), (0.2, 1.02), (0.4, 1.07), (0.6, 1.13), (0.8, 1.22), (1.0, 1.33))
SHLADOVER_CACC = ((0.0, 2018.0), (0.2, 2100.0), (0.4, 2220.0), (0.5, 2300.0),
                  (0.6, 2450.0), (0.8, 2950.0), (1.0, 3970.0))
SHLADOVER_ACC = 2050.0
HCM = "HCM 7th ed.: 2,400 pc/h/ln × its CAV capacity adjustment factor"
SHLADOVER = "Shladover, Su & Lu (2012), TRR 2324, CACC by market share (recalled, unchecked)"
SHLADOVER_ACC_SOURCE = "Shladover, Su & Lu (2012), TRR 2324, ACC: no gain (recalled, unchecked)"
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
