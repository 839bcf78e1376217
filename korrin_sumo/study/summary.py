"""A run's summary (summary.json) and the lines printed of it."""

from __future__ import annotations

import sys
from dataclasses import asdict
from typing import Any, Dict, List, Optional

import korrin

from .parameters import Parameters
from .steps import STEP_COLUMNS, Timing


def intervals(Vissim: Any, p: Parameters, total_steps: int) -> List[Dict[str, Any]]:
    """The measurements per evaluation interval, as a script reads them."""
    road = p.road()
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
    return found


def _mean(values: List[Any]) -> Optional[float]:
    return sum(values) / len(values) if values else None


def summarise(p: Parameters, rows: List[List[Any]], found: List[Dict[str, Any]],
              timing: Timing, wall: float) -> Dict[str, Any]:
    column = {name: i for i, name in enumerate(STEP_COLUMNS)}
    counted = [row for row in rows if not row[column["skipped"]]]
    left = sum(row[column["sent_left"]] for row in rows)
    right = sum(row[column["sent_right"]] for row in rows)
    outflow = sum(i["outflow"] or 0 for i in found)
    timed = [(i["travel_time_s"], i["outflow"]) for i in found
             if i["travel_time_s"] is not None and i["outflow"]]
    weight = sum(n for _, n in timed)
    simulated = found[-1]["end_s"] if found else 0.0
    return {
        "parameters": asdict(p),
        "intervals": found,
        "totals": {
            "inflow": sum(i["inflow"] or 0 for i in found),
            "outflow": outflow,
            "outflow_per_hour": outflow * 3600.0 / simulated if simulated else None,
            "travel_time_s": sum(t * n for t, n in timed) / weight if weight else None,
        },
        "means": {
            "intensity": _mean([row[column["intensity"]] for row in counted]),
            "intensity_more_2veh": _mean([row[column["intensity_more_2veh"]] for row in counted]),
            "vehicles": _mean([row[column["vehicles"]] for row in rows]),
            "platoons": _mean([row[column["platoons"]] for row in counted]),
        },
        "counts": {
            "control_steps": len(rows),
            "skipped_steps": len(rows) - len(counted),
            "sent_left": left,
            "sent_right": right,
            "lane_changes": left + right,
            "speeds_advised": sum(row[column["speeds_advised"]] for row in rows),
        },
        "wall_s": wall,
        "timing": asdict(timing),
    }


def print_summary(summary: Dict[str, Any], out: str, stream: Any = None) -> None:
    stream = stream or sys.stdout
    p, totals, means, counts = (summary[k] for k in ("parameters", "totals", "means", "counts"))

    def fmt(value: Any, spec: str = ".3f") -> str:
        return "-" if value is None else format(value, spec)

    print("korrin_sumo run: %s, share %g, seed %d, %g s simulated in %.1f s"
          % ("control" if p["control"] else "no control", p["share"], p["seed"],
             p["duration"], summary["wall_s"]), file=stream)
    print("  vehicles in %d, out %d (%s veh/h), travel time %s s"
          % (totals["inflow"], totals["outflow"], fmt(totals["outflow_per_hour"], ".0f"),
             fmt(totals["travel_time_s"], ".1f")), file=stream)
    print("  platoons: mean size %s, share of more than one vehicle %s"
          % (fmt(means["intensity"]), fmt(means["intensity_more_2veh"])), file=stream)
    if p["control"]:
        print("  control steps %d (%d skipped: a lane empty), members sent left %d, "
              "right %d, speeds advised %d"
              % (counts["control_steps"], counts["skipped_steps"], counts["sent_left"],
                 counts["sent_right"], counts["speeds_advised"]), file=stream)
    else:
        print("  no control: steps %d (%d with a lane empty)"
              % (counts["control_steps"], counts["skipped_steps"]), file=stream)
    print("  outputs in %s" % out, file=stream)
