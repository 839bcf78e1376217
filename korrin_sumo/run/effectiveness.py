"""The measures of effectiveness of a run, from what the road and the
bridge's measures collected: the sections of summary.json after the
warm-up, and their flat names in runs.csv."""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..bridge import bottleneck
from ..bridge.measures import Figures
from ..measure_table import KEYS
from .parameters import Parameters, first_counted_interval


def _mean(values: Sequence[Any]) -> Optional[float]:
    return sum(values) / len(values) if values else None


def counted_from(p: Parameters) -> Dict[str, Any]:
    """Which intervals the measures count."""
    first = first_counted_interval(p)
    road = p.road_options()
    return {"warmup_s": p.warmup, "from_s": road.seconds((first - 1) * road.steps_per_interval),
            "first_interval": first}


def totals(p: Parameters, intervals: List[Dict[str, Any]], trips: Sequence[Tuple[int, int, float]],
           section_distance: float, figures: Optional[Figures], unserved: int,
           entered: Tuple[int, int] = (0, 0)) -> Dict[str, Any]:
    """Flows and travel times of the counted intervals; the delay of the
    vehicles that finished in them against their own desired speed; and of
    the whole run, the vehicles `entered` (all, connected) and the
    connected share they realized."""
    first = first_counted_interval(p)
    counted = [i for i in intervals if i["interval"] >= first]
    outflow = sum(i["outflow"] or 0 for i in counted)
    timed = [(i["travel_time_s"], i["outflow"]) for i in counted
             if i["travel_time_s"] is not None and i["outflow"]]
    weight = sum(n for _, n in timed)
    seconds = counted[-1]["end_s"] - counted[0]["start_s"] if counted else 0.0
    delay = None
    if figures is not None:
        desired = figures.desired_speed
        lost = [t - section_distance / desired[no] for no, interval, t in trips
                if interval >= first and desired.get(no)]
        delay = _mean(lost)
    return {
        "inflow": sum(i["inflow"] or 0 for i in counted),
        "outflow": outflow,
        "outflow_per_hour": outflow * 3600.0 / seconds if seconds > 0 else None,
        "travel_time_s": sum(t * n for t, n in timed) / weight if weight else None,
        "delay_s": delay,
        "unserved": unserved,
        "entered": entered[0],
        "entered_connected": entered[1],
        "realized_share": entered[1] / entered[0] if entered[0] else None,
    }


def sections(figures: Optional[Figures], p: Optional[Parameters] = None,
             intervals: Sequence[Dict[str, Any]] = ()) -> Dict[str, Any]:
    """lane_changes, safety, energy, headways, control and bottleneck (None
    on a road without one); every value None without figures."""
    if figures is None:
        found: Dict[str, Any] = {name: dict.fromkeys(KEYS[name]) for name in (
            "lane_changes", "safety", "energy", "headways", "control")}
        found["bottleneck"] = None
        return found
    f = figures
    discharge = None
    drop: Tuple[Optional[float], Optional[float], Optional[float]] = (None, None, None)
    rising = bottleneck.Breakdown()
    if f.bottleneck is not None and p is not None:
        first = first_counted_interval(p)
        counted = [i for i in intervals if i["interval"] >= first]
        seconds = counted[-1]["end_s"] - counted[0]["start_s"] if counted else 0.0
        if seconds > 0:
            discharge = sum(i["discharge"] for i in counted) * 3600.0 / seconds
        drop = bottleneck.capacity_drop(f.bottleneck, intervals, first)
        rising = bottleneck.breakdown(f.bottleneck, intervals, p.speed_limit_ms)
    per_km = f.distance_m / 1000.0
    safe = f.safety
    ramp = p is not None and p.road == "on-ramp"
    h = f.headways
    return {
        "lane_changes": {"ordered": f.ordered, "made": f.made,
                         "made_on_order": f.made_on_order, "reversed": f.reversed,
                         "impossible": f.impossible},
        "safety": {"max_decel_ms2": f.max_decel_ms2, "hard_braking": f.hard_braking,
                   "emergency_braking": f.emergency_braking,
                   "min_ttc_s": safe.min_ttc_s if safe else None,
                   "ttc_conflicts": safe.ttc_conflicts if safe else None,
                   "collisions": safe.collisions if safe else None,
                   "teleports": f.teleports,
                   # apart: those with a vehicle on the ramp or its acceleration lane
                   "ramp_ttc_conflicts": safe.ramp_conflicts if safe and ramp else None,
                   "ramp_collisions": safe.ramp_collisions if safe and ramp else None},
        "energy": {
            # ml / m = l per 1000 km, so 0.1 of it is l per 100 km
            "fuel_l_per_100km": f.fuel_ml * 100.0 / f.distance_m if per_km else None,
            "co2_g_per_km": f.co2_mg / 1000.0 / per_km if per_km else None,
        },
        "headways": {
            "connected_median_s": h.connected_median_s,
            "connected_below_1s": h.connected_below_1s,
            "connected_samples": h.connected_samples,
            "other_median_s": h.other_median_s,
            "other_below_1s": h.other_below_1s,
            "other_samples": h.other_samples,
        },
        "control": {
            "vehicle_s_under_write": f.written_s,
            "connected_vehicle_s": f.connected_s,
            "share_under_write": f.written_s / f.connected_s if f.connected_s else None,
            "lane_orders_withheld": f.lane_orders_withheld,
            "speed_writes_withheld": f.speed_writes_withheld,
        },
        "bottleneck": bottleneck.summary(f.bottleneck, discharge, drop, rising),
    }
