"""A run's summary (summary.json) and the lines printed of it."""

from __future__ import annotations

import sys
from dataclasses import asdict
from typing import Any, Dict, List, Optional

import korrin

from . import effectiveness as measures
from ..measure_table import shown
from ..units import KMH
from .parameters import Parameters
from .control import Timing
from .step_table import StepTable


def intervals(Vissim: Any, p: Parameters, total_steps: int,
              bottleneck: Optional[Any] = None) -> List[Dict[str, Any]]:
    """The measurements per evaluation interval, as a script reads them,
    and on a road with a bottleneck the vehicles discharged past it."""
    road = p.road_options()
    per_interval = road.steps_per_interval
    count = max(1, -(-total_steps // per_interval))
    found = []
    for k in range(1, count + 1):
        inflow, outflow = korrin.in_out_flow(Vissim, k, 1)
        found.append({
            "interval": k,
            "start_s": road.seconds((k - 1) * per_interval),
            "end_s": road.seconds(min(k * per_interval, total_steps)),
            "inflow": inflow,
            "outflow": outflow,
            "travel_time_s": korrin.travel_time_detect(Vissim, k, 1),
        })
        if bottleneck is not None:
            found[-1]["discharge"] = bottleneck.discharge(k)
            speed = bottleneck.upstream_speed(k)
            found[-1]["upstream_kmh"] = None if speed is None else speed * KMH
            lanes = bottleneck.lane_speeds(k)
            if lanes is not None:
                found[-1]["upstream_lanes_kmh"] = [None if v is None else v * KMH
                                                   for v in lanes]
    return found


def summarise(p: Parameters, steps: StepTable, found: List[Dict[str, Any]],
              totals: Dict[str, Any], measured: Dict[str, Dict[str, Any]],
              timing: Timing, wall: float) -> Dict[str, Any]:
    """summary.json: `p` resolved, the intervals, the measures after the
    warm-up (effectiveness.py, and the step table's means) and the counts
    of the whole run."""
    return {
        "parameters": p.as_dict(),
        "counted": measures.counted_from(p),
        "intervals": found,
        "totals": totals,
        "lane_changes": measured["lane_changes"],
        "safety": measured["safety"],
        "energy": measured["energy"],
        "headways": measured["headways"],
        "control": measured["control"],
        "bottleneck": measured["bottleneck"],
        "means": steps.means(),
        "counts": steps.counts(),
        "wall_s": wall,
        "timing": asdict(timing),
    }


def _faults(safety: Dict[str, Any]) -> str:
    """", with 2 collisions and 3 teleports" where SUMO had any."""
    parts = ["%d %s" % (safety[key], word if safety[key] == 1 else word + "s")
             for key, word in (("collisions", "collision"), ("teleports", "teleport"))
             if safety.get(key)]
    return ", with " + " and ".join(parts) if parts else ""


def print_summary(summary: Dict[str, Any], out: str, stream: Any = None) -> None:
    stream = stream or sys.stdout
    p, totals, means, counts = (summary[k] for k in ("parameters", "totals", "means", "counts"))

    lanes, safety, energy = (summary[k] for k in ("lane_changes", "safety", "energy"))
    road = p.get("road", "straight")
    realized = totals.get("realized_share")
    print("korrin_sumo run: %scontroller %s, share %g%s, seed %d, %g s simulated in %.1f s%s"
          % ("" if road == "straight" else "%s road, " % road,
             p["controller"], p["share"],
             "" if realized is None else " (%.3f driven)" % realized,
             p["seed"], p["duration"], summary["wall_s"], _faults(safety)), file=stream)
    counted = summary["counted"]
    print("  counted from %g s (interval %d on; warm-up %g s)"
          % (counted["from_s"], counted["first_interval"], counted["warmup_s"]), file=stream)
    print("  vehicles in %d, out %d (%s veh/h), unserved %d; travel time %s s, delay %s s"
          % (totals["inflow"], totals["outflow"],
             shown("totals", "outflow_per_hour", totals["outflow_per_hour"]),
             totals["unserved"], shown("totals", "travel_time_s", totals["travel_time_s"]),
             shown("totals", "delay_s", totals["delay_s"])), file=stream)
    print("  platoons: mean size %s, share of more than one vehicle %s"
          % (shown("means", "intensity", means["intensity"]),
             shown("means", "intensity_more_2veh", means["intensity_more_2veh"])), file=stream)
    print("  lane changes: ordered %s, made %s, on order %s, reversed %s"
          % tuple(shown("lane_changes", k, lanes[k])
                  for k in ("ordered", "made", "made_on_order", "reversed")),
          file=stream)
    print("  safety: max deceleration %s m/s2, hard braking %s, emergency braking %s, "
          "TTC conflicts %s (min %s s), collisions %s, teleports %s"
          % tuple(shown("safety", k, safety.get(k)) for k in (
              "max_decel_ms2", "hard_braking", "emergency_braking", "ttc_conflicts",
              "min_ttc_s", "collisions", "teleports")), file=stream)
    found = summary.get("bottleneck")
    if found is not None:
        print("  bottleneck at %g m: discharge %s veh/h (at %g m), queue %s veh-s, longest %s m, "
              "stops %d" % (found["position_m"],
                            shown("bottleneck", "discharge_veh_h", found["discharge_veh_h"]),
                            found["section_m"],
                            shown("bottleneck", "queue_veh_s", found["queue_veh_s"]),
                            shown("bottleneck", "max_queue_m", found["max_queue_m"]),
                            found["stops"]), file=stream)
        line = "  travel time mainline %s s (delay %s s, %d vehicles)" % (
            shown("bottleneck", "mainline_travel_time_s", found["mainline_travel_time_s"]),
            shown("bottleneck", "mainline_delay_s", found["mainline_delay_s"]),
            found["mainline_trips"])
        if road == "on-ramp":
            line += ", ramp %s s (delay %s s, %d vehicles); delay of all %s s" % (
                shown("bottleneck", "ramp_travel_time_s", found["ramp_travel_time_s"]),
                shown("bottleneck", "ramp_delay_s", found["ramp_delay_s"]),
                found["ramp_trips"], shown("bottleneck", "delay_s", found.get("delay_s")))
        print(line, file=stream)
        if road == "on-ramp" and safety.get("ramp_ttc_conflicts") is not None:
            print("  on the ramp and its acceleration lane: TTC conflicts %s, collisions %s"
                  % (shown("safety", "ramp_ttc_conflicts", safety["ramp_ttc_conflicts"]),
                     shown("safety", "ramp_collisions", safety.get("ramp_collisions"))),
                  file=stream)
        if lanes.get("impossible"):
            print("  lane orders the road could not take (a lane that ends or is closed "
                  "there): %d" % lanes["impossible"], file=stream)
    print("  energy: fuel %s l/100 km, CO2 %s g/km"
          % (shown("energy", "fuel_l_per_100km", energy["fuel_l_per_100km"]),
             shown("energy", "co2_g_per_km", energy["co2_g_per_km"])),
          file=stream)
    headways, control = summary["headways"], summary["control"]
    print("  time headways: connected behind connected median %s s (%s below 1 s), "
          "other pairs %s s (%s below 1 s); written speeds drove %s of the connected "
          "vehicle-seconds"
          % tuple([shown("headways", k, headways[k]) for k in (
              "connected_median_s", "connected_below_1s", "other_median_s", "other_below_1s")]
                  + [shown("control", "share_under_write", control["share_under_write"])]),
          file=stream)
    if p["controller"] == "korrin":
        print("  control steps %d (%d skipped: a lane empty), members sent left %d, "
              "right %d, speeds advised %d"
              % (counts["control_steps"], counts["skipped_steps"], counts["sent_left"],
                 counts["sent_right"], counts["speeds_advised"]), file=stream)
        if p.get("korrin_acts", "lanes,speeds") != "lanes,speeds":
            print("  korrin acts by %s alone: withheld %s lane orders and %s speed writes"
                  % ("its lane orders" if p["korrin_acts"] == "lanes" else "its speed advice",
                     shown("control", "lane_orders_withheld", control["lane_orders_withheld"]),
                     shown("control", "speed_writes_withheld", control["speed_writes_withheld"])),
                  file=stream)
    else:
        print("  %s: steps %d (%d with a lane empty)"
              % ("no control" if p["controller"] == "none" else p["controller"],
                 counts["control_steps"], counts["skipped_steps"]), file=stream)
    modes = summary.get("platooning")
    if modes is not None:
        print("  simpla: vehicle-seconds as leader %.0f, follower %.0f, catching up %.0f"
              % (modes["leader_s"], modes["follower_s"],
                 modes["catchup_s"] + modes["catchup_follower_s"]), file=stream)
    print("  outputs in %s" % out, file=stream)
