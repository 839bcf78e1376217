"""A sweep's figures: per share and mode, the mean over seeds of each
measure and its 95 % confidence interval (Student's t)."""

from __future__ import annotations

import math
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from .ledger import Row, failed

# The measures of a run that a sweep compares, with their labels.
MEASURES = (
    ("totals_travel_time_s", "travel time, s"),
    ("totals_outflow_per_hour", "outflow, veh/h"),
    ("means_intensity", "mean platoon size (intensity)"),
    ("means_intensity_more_2veh", "share of platoons > 1 vehicle"),
)

# The values a measure can take; its interval is clipped to them (a share's
# interval never leaves 0..1).  Measures not named here are not clipped.
RANGES: Dict[str, Tuple[Optional[float], Optional[float]]] = {
    "totals_travel_time_s": (0.0, None),
    "totals_outflow_per_hour": (0.0, None),
    "means_intensity": (0.0, None),
    "means_intensity_more_2veh": (0.0, 1.0),
}


def estimate(values: Iterable[Optional[float]],
             bounds: Tuple[Optional[float], Optional[float]] = (None, None)
             ) -> Dict[str, Any]:
    """n, mean and 95 % interval of the values that are there, the interval
    clipped to `bounds`; the interval is None below two values, the mean
    None without any."""
    present = [float(v) for v in values if v is not None]
    n = len(present)
    if n == 0:
        return {"n": 0, "mean": None, "ci95": None}
    mean = math.fsum(present) / n
    if n < 2:
        return {"n": n, "mean": mean, "ci95": None}
    from scipy.stats import t
    deviation = math.sqrt(math.fsum((v - mean) ** 2 for v in present) / (n - 1))
    half = float(t.ppf(0.975, n - 1)) * deviation / math.sqrt(n)
    low, high = mean - half, mean + half
    if bounds[0] is not None:
        low = max(low, bounds[0])
    if bounds[1] is not None:
        high = min(high, bounds[1])
    return {"n": n, "mean": mean, "ci95": [low, high]}


def groups(rows: Sequence[Row]) -> List[Dict[str, Any]]:
    """One entry per share and mode of the finished runs, by share, control
    first."""
    by_group: Dict[Any, List[Row]] = {}
    for row in rows:
        if not failed(row):
            by_group.setdefault((row["share"], row["control"]), []).append(row)
    found = []
    for (share, control), members in sorted(by_group.items(),
                                            key=lambda item: (item[0][0], not item[0][1])):
        members.sort(key=lambda r: r["seed"])
        entry: Dict[str, Any] = {"share": share, "control": control,
                                 "runs": len(members),
                                 "seeds": [r["seed"] for r in members]}
        for name, _ in MEASURES:
            entry[name] = estimate((r[name] for r in members),
                                   RANGES.get(name, (None, None)))
        found.append(entry)
    return found


def table(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The figures as lines of text: mean ± half the interval, or the
    interval itself where it is clipped to the measure's range."""
    def cell(e: Dict[str, Any], spec: str) -> str:
        if e["mean"] is None:
            return "-"
        text = format(e["mean"], spec)
        if e["ci95"] is not None:
            low, high = e["ci95"]
            below, above = e["mean"] - low, high - e["mean"]
            if abs(below - above) <= 1e-9 * max(1.0, abs(e["mean"])):
                text += " ± " + format(above, spec)
            else:
                text += " (%s-%s)" % (format(low, spec), format(high, spec))
        return text

    lines = ["%6s  %-10s %4s  %16s  %16s  %20s  %20s"
             % ("share", "mode", "runs", "travel time, s", "outflow, veh/h",
                "intensity", "more than 1")]
    for e in entries:
        lines.append("%6g  %-10s %4d  %16s  %16s  %20s  %20s"
                     % (e["share"], "control" if e["control"] else "no control",
                        e["runs"], cell(e["totals_travel_time_s"], ".1f"),
                        cell(e["totals_outflow_per_hour"], ".0f"),
                        cell(e["means_intensity"], ".3f"),
                        cell(e["means_intensity_more_2veh"], ".3f")))
    return lines
