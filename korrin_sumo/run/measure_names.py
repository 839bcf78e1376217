"""The measures' names: the sections of summary.json that runs.csv
flattens, one column each, as section_key (totals_travel_time_s)."""

from __future__ import annotations

from typing import Any, Dict, List, Tuple

# The sections of summary.json that runs.csv flattens, as section_key.
SECTIONS = ("totals", "lane_changes", "safety", "energy", "headways", "control",
            "bottleneck", "means", "counts")
KEYS: Dict[str, Tuple[str, ...]] = {
    "totals": ("inflow", "outflow", "outflow_per_hour", "travel_time_s", "delay_s",
               "unserved"),
    "lane_changes": ("ordered", "made", "made_on_order", "reversed", "impossible"),
    "safety": ("max_decel_ms2", "hard_braking", "emergency_braking", "min_ttc_s",
               "ttc_conflicts", "collisions", "teleports"),
    "energy": ("fuel_l_per_100km", "co2_g_per_km"),
    "headways": ("connected_median_s", "connected_below_1s", "connected_samples",
                 "other_median_s", "other_below_1s", "other_samples"),
    "control": ("vehicle_s_under_write", "connected_vehicle_s", "share_under_write",
                "lane_orders_withheld", "speed_writes_withheld"),
    "bottleneck": ("position_m", "section_m", "discharge_veh_h", "queue_veh_s", "max_queue_m",
                   "stops", "blocked_from_s", "blocked_to_s", "mainline_trips",
                   "mainline_travel_time_s", "mainline_delay_s", "ramp_trips",
                   "ramp_travel_time_s", "ramp_delay_s"),
    "means": ("intensity", "intensity_more_2veh", "vehicles", "platoons"),
    "counts": ("control_steps", "skipped_steps", "sent_left", "sent_right",
               "speeds_advised"),
}
INTEGERS = frozenset(
    ["totals_inflow", "totals_outflow", "totals_unserved"]
    + ["lane_changes_" + k for k in KEYS["lane_changes"]]
    + ["safety_hard_braking", "safety_emergency_braking", "safety_ttc_conflicts",
       "safety_collisions", "safety_teleports", "bottleneck_stops", "bottleneck_mainline_trips",
       "bottleneck_ramp_trips"]
    + ["headways_connected_samples", "headways_other_samples"]
    + ["control_lane_orders_withheld", "control_speed_writes_withheld"]
    + ["counts_" + k for k in KEYS["counts"]])


def flat_names() -> List[str]:
    return [section + "_" + key for section in SECTIONS for key in KEYS[section]]


def flatten(summary: Dict[str, Any]) -> Dict[str, Any]:
    """runs.csv's figures of a summary."""
    return {section + "_" + key: (summary[section] or {}).get(key)
            for section in SECTIONS for key in KEYS[section]}
