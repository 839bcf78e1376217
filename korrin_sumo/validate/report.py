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
from .battery import (DROP_BY_SHARE, DROP_SHARE_1, FREE_FLOW, LANE_DROP, MODELS, RELEASE,
                      RELEASE_EXPERIMENT, RING, reference)

JSON = "validation.json"
MARKDOWN = "validation.md"
DROP_PLOT = "validation-lane-drop.png"
DIAGRAM_PLOT = "validation-diagram.png"
RELEASE_PLOT = "validation-released-queue.png"
# Plain SUMO 1.15 (libsumo, no part of korrin_sumo), shared notes: a
# single-lane standing queue of 70 released, veh/h 100 m past its head over
# vehicles 11 to 65; Krauss and IDM at tau 1, ACC at 1.2, CACC at 0.6.
PLAIN_SUMO_RELEASE = {"krauss": 2923.0, "idm": 2347.0, "acc-sumo": 1426.0, "cacc": 3691.0,
                      "cacc-sumo": 3691.0}

_ACC_SLOW = ("SUMO's ACC answers a leader that pulls away from a standstill with its small "
             "gap gains (SUMO's 0.23 s⁻² and 0.07 s⁻¹), made for moving traffic: a queue of "
             "ACC vehicles discharges at about 1,400 veh/h on one lane whatever its gap and "
             "override, and on the ring it does not leave a standstill above about 60 "
             "vehicles per km. The references are for ACC in moving traffic")
# Why a model lies outside its band, by model and side, and experiment
# where it differs (the more specific first).
WHY: Dict[Tuple[str, ...], str] = {
    ("krauss", "above"): "SUMO's Krauss at τ 1 s follows at its safe speed with one step's "
                         "reaction and no more and knows no capacity drop: its queues "
                         "discharge at 1.25 to 1.3 s headways and its ring carries 2,877 veh/h, "
                         "more than the HCM's human drivers",
    ("idm", "below"): "IDM at SUMO's defaults (δ 4, stepping 0.25 s) accelerates away from a "
                      "queue slowly, and at the drop its desired gap grows with the speed "
                      "difference of the merging vehicles",
    ("idm", "above"): "IDM's desired gap s0 + vT at τ 1 s is shorter than people keep",
    ("acc", "below"): _ACC_SLOW,
    ("acc-sumo", "below"): _ACC_SLOW,
    ("cacc-sumo", "below"): "SUMO's default collisionAvoidanceOverride lets CACC drive 2 m/s "
                            "above Krauss's safe speed: at the merge it closes the gaps and "
                            "brakes hard (the TTC conflicts and hard braking beside it)",
    ("cacc", "below"): "behind a vehicle that is not CACC, CACC drives SUMO's ACC at "
                       "tauCACCToACC (1 s); at the merge its leader changes between CACC and "
                       "common vehicles and its target gap jumps between 0.6 and 1 s at once: "
                       "it brakes hard (the hard braking beside it; with tauCACCToACC 0.6 s "
                       "a quarter of it, and 516 veh/h more at share 0.5, models.md)",
    ("cacc", "above"): "the reference's CACC strings include people's slower vehicles "
                       "between them; here at share 1 every vehicle is CACC",
    ("cacc-sumo", "above"): "as CACC's: here every vehicle is CACC",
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
    if verdict in ("below", "above"):
        why = WHY.get((model, verdict, experiment)) or WHY.get((model, verdict)) \
            or "no cause measured"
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
            name = DROP_SHARE_1 if share == 1.0 else DROP_BY_SHARE
            found.append(_result(name, model, share,
                                 _mean(members, "bottleneck_discharge_veh_h"), extra))
    return found


def released(rows: Sequence[Row]) -> List[Dict[str, Any]]:
    """(a): the released single-lane queue's saturation flow per model,
    beside plain SUMO's figure where the shared notes give one."""
    found = []
    groups = _by(rows, "connected_model")
    for model in MODELS:
        members = groups.get((model,))
        if not members:
            continue
        found.append(_result(RELEASE_EXPERIMENT, model, 1.0,
                             _mean(members, "bottleneck_discharge_veh_h"),
                             {"plain_sumo": PLAIN_SUMO_RELEASE.get(model)}))
    return found


def diagram(rows: Sequence[Row]) -> Tuple[List[Dict[str, Any]], List[Dict[str, Any]]]:
    """(b): the ring's points of the fundamental diagram per model and
    density (flow of its one lane), and the capacity on its free-flow side:
    the largest mean flow over the densities."""
    points = []
    for (model, length), members in sorted(
            _by(rows, "connected_model", "length").items(),
            key=lambda k: (MODELS.index(k[0][0]) if k[0][0] in MODELS else 9,
                           -float(k[0][1]))):
        vehicles = _mean(members, "means_vehicles")["mean"]
        density = None if vehicles is None else 1000.0 * vehicles / float(length)
        points.append({"model": model, "length_m": float(length), "density": density,
                       "flow": _mean(members, "totals_outflow_per_hour")})
    results = []
    for model in MODELS:
        mine = [p for p in points if p["model"] == model and p["flow"]["mean"] is not None]
        if not mine:
            continue
        best = max(mine, key=lambda p: float(p["flow"]["mean"]))
        results.append(_result(FREE_FLOW, model, 1.0, best["flow"],
                               {"density": best["density"]}))
    return points, results


def report(out: str) -> Dict[str, Any]:
    """validation.json, validation.md and the figures into `out`, from the
    sweeps in it; validation.json's content."""
    from .figures import draw
    drop = lane_drop(_rows(os.path.join(out, LANE_DROP)))
    queues = released(_rows(os.path.join(out, RELEASE)))
    points, capacities = diagram(_rows(os.path.join(out, RING)))
    found = {"results": queues + capacities + [r for r in drop if r["share"] == 1.0]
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
        if r.get("plain_sumo"):
            refs += "; beside it plain SUMO 1.15's %.0f (shared notes)" % r["plain_sumo"]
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
