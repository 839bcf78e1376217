"""The validation's results from its sweeps' runs.csv: each result beside
its reference values and band, with why a result outside its band lies
there; validation.json, validation.md and the figures."""

from __future__ import annotations

import os
from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..bridge.models import LABELS
from ..outputs import files
from ..sweep.ledger import Ledger, Row, failed
from ..sweep.statistics import estimate
from .battery import DIAGRAM, LANE_DROP, MODELS, reference

JSON = "validation.json"
MARKDOWN = "validation.md"
DROP_PLOT = "validation-lane-drop.png"
DIAGRAM_PLOT = "validation-diagram.png"

_ACC_SLOW = ("SUMO's ACC follows Milanés & Shladover's gap control with its small gains "
             "(0.23 s⁻² on the gap, 0.07 s⁻¹ on the speed), made for moving traffic: "
             "behind a leader that pulls away from a standstill it lags, and a queue of "
             "ACC vehicles discharges at about 1,430 veh/h on one lane whatever its gap "
             "(plain SUMO). The references are for ACC in moving traffic")
FREE_FLOW = "free-flow capacity"
_INFLOW = ("the inflow caps it, not the road: SUMO inserts a vehicle at the road's start "
           "only where it can drive the limit behind its leader at its model's secure gap "
           "(long for IDM and ACC), so that the demand beyond that waits unserved and the "
           "road is never filled to its capacity from the free-flow side; the queue "
           "discharge gives the capacity")
# Why a model lies outside its band, by model and side (and experiment
# where it differs).
WHY: Dict[Tuple[str, str], str] = {
    ("krauss", "above"): "SUMO's Krauss at τ 1 s follows at its safe speed with one step's "
                         "reaction and no more, and knows no capacity drop: its queue "
                         "discharges at about 1.2 s headways, where people at a bottleneck "
                         "keep about 1.5 s",
    ("idm", "below"): "IDM at SUMO's defaults (δ 4, stepping 0.25 s) accelerates away from a "
                      "queue slowly and keeps a desired gap that grows with the speed "
                      "difference",
    ("idm", "above"): "IDM's desired gap s0 + vT at τ 1 s is shorter than people keep",
    ("acc", "below"): _ACC_SLOW,
    ("acc-sumo", "below"): _ACC_SLOW,
    ("cacc-sumo", "below"): "SUMO's default collisionAvoidanceOverride lets CACC drive 2 m/s "
                            "above Krauss's safe speed: at the merge it closes the gaps and "
                            "brakes hard (the TTC conflicts and hard braking beside it)",
    ("cacc", "below"): "behind a vehicle that is not CACC, CACC drives SUMO's ACC at "
                       "tauCACCToACC (1 s) and inherits ACC's slow start from a queue, and "
                       "the switches between the modes at the merge brake hard; "
                       "Shladover et al.'s other vehicles are people, who discharge faster "
                       "than SUMO's ACC",
    ("cacc", "above"): "the reference's CACC strings include people's slower vehicles "
                       "between them; here at share 1 every vehicle is CACC",
}


def _rows(directory: str) -> List[Row]:
    ledger = Ledger(directory)
    if not ledger.exists():
        return []
    rows, _ = ledger.read()
    return [row for row in rows if not failed(row)]


def _by(rows: Sequence[Row], *names: str) -> Dict[Tuple[Any, ...], List[Row]]:
    found: Dict[Tuple[Any, ...], List[Row]] = {}
    for row in rows:
        found.setdefault(tuple(row[n] for n in names), []).append(row)
    return found


def _mean(rows: Sequence[Row], name: str, scale: float = 1.0) -> Dict[str, Any]:
    return estimate((None if r.get(name) is None else float(r[name]) * scale for r in rows),
                    (0.0, None))


def _verdict(mean: Optional[float], band: List[int]) -> str:
    if mean is None:
        return "no result"
    if mean < band[0]:
        return "below"
    if mean > band[1]:
        return "above"
    return "within"


def _settings(model: str) -> str:
    if model.endswith("-sumo"):
        return "SUMO's defaults"
    return "the tool's" if model in ("acc", "cacc") else "SUMO's (its own model)"


def _result(experiment: str, model: str, share: float, measured: Dict[str, Any],
            extra: Dict[str, Any]) -> Dict[str, Any]:
    ref = reference(model, share)
    verdict = _verdict(measured["mean"], ref["band"])
    why = ""
    if verdict == "below" and experiment == FREE_FLOW:
        why = _INFLOW
    elif verdict in ("below", "above"):
        why = WHY.get((model, verdict), "no cause measured")
    return dict({"experiment": experiment, "model": model, "settings": _settings(model),
                 "share": share, "measured": measured, "reference": ref,
                 "verdict": verdict, "why": why}, **extra)


def lane_drop(rows: Sequence[Row]) -> List[Dict[str, Any]]:
    """(a) at share 1 and (c) by share: the discharge past the drop, one
    lane's."""
    found = []
    groups = _by(rows, "connected_model", "share")
    for model in MODELS:
        for (m, share), members in sorted(groups.items(), key=lambda k: float(k[0][1])):
            if m != model or (share == 0.0 and model != MODELS[0]):
                continue            # share 0: every model's runs are the same Krauss runs
            extra = {"ttc_conflicts": _mean(members, "safety_ttc_conflicts")["mean"],
                     "hard_braking": _mean(members, "safety_hard_braking")["mean"],
                     "realized_share": _mean(members, "totals_realized_share")["mean"]}
            name = "queue discharge" if share == 1.0 else "lane drop by share"
            found.append(_result(name, model, share,
                                 _mean(members, "bottleneck_discharge_veh_h"), extra))
    return found


def diagram(rows: Sequence[Row]) -> Tuple[List[Dict[str, Any]], List[Dict[str, Any]]]:
    """(b): the points of the fundamental diagram per model and demand
    (flow and density per lane), and the capacity on its free-flow side:
    the largest mean flow the demands reach."""
    points = []
    for (model, flow), members in sorted(_by(rows, "connected_model", "flow").items(),
                                         key=lambda k: (MODELS.index(k[0][0])
                                                        if k[0][0] in MODELS else 9, k[0][1])):
        length_km = float(members[0]["length"]) / 1000.0
        points.append({"model": model, "demand": flow,
                       "flow": _mean(members, "totals_outflow_per_hour", 0.5),
                       "density": _mean(members, "means_vehicles", 0.5 / length_km)})
    results = []
    for model in MODELS:
        mine = [p for p in points if p["model"] == model and p["flow"]["mean"] is not None]
        if not mine:
            continue
        best = max(mine, key=lambda p: float(p["flow"]["mean"]))
        results.append(_result(FREE_FLOW, model, 1.0, best["flow"],
                               {"demand": best["demand"]}))
    return points, results


def report(out: str) -> Dict[str, Any]:
    """validation.json, validation.md and the figures into `out`, from the
    sweeps in it; validation.json's content."""
    from .figures import draw
    drop = lane_drop(_rows(os.path.join(out, LANE_DROP)))
    points, capacities = diagram(_rows(os.path.join(out, DIAGRAM)))
    found = {"results": [r for r in drop if r["share"] == 1.0] + capacities
             + [r for r in drop if r["share"] != 1.0],
             "diagram": points}
    files.write_json(os.path.join(out, JSON), found)
    with open(os.path.join(out, MARKDOWN), "w", encoding="utf-8") as f:
        f.write(markdown(found["results"]))
    draw(out, found)
    return found


def load(out: str) -> Dict[str, Any]:
    """validation.json of `out`, as `report` wrote it."""
    import json
    with open(os.path.join(out, JSON), encoding="utf-8") as f:
        found: Dict[str, Any] = json.load(f)
    return found


def _interval(m: Dict[str, Any]) -> str:
    if m["mean"] is None:
        return "–"
    if not m["ci95"]:
        return "%.0f (n %d)" % (m["mean"], m["n"])
    return "%.0f [%.0f, %.0f] (n %d)" % (m["mean"], m["ci95"][0], m["ci95"][1], m["n"])


def markdown(results: Sequence[Dict[str, Any]]) -> str:
    """The table of results, one row each, beside its references."""
    lines = ["| experiment | model | settings | share | measured, veh/h/lane, mean [95 % "
             "interval] | reference, veh/h/lane | band | verdict | why |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        refs = "; ".join("%d (%s)" % (v["veh_h_lane"], v["source"])
                         for v in r["reference"]["values"])
        lines.append("| %s | %s | %s | %g | %s | %s | %d–%d | %s | %s |" % (
            r["experiment"], LABELS.get(r["model"], r["model"]), r["settings"], r["share"],
            _interval(r["measured"]), refs, r["reference"]["band"][0],
            r["reference"]["band"][1], r["verdict"], r["why"]))
    return "\n".join(lines) + "\n"


def summary_lines(found: Dict[str, Any]) -> List[str]:
    """The printed summary: one line per result."""
    lines = []
    for r in found["results"]:
        lines.append("%-19s %-22s share %-4g %-28s band %d-%d: %s" % (
            r["experiment"], LABELS.get(r["model"], r["model"]), r["share"],
            _interval(r["measured"]), r["reference"]["band"][0], r["reference"]["band"][1],
            r["verdict"]))
    return lines
