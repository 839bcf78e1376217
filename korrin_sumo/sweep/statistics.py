"""A sweep's statistics: per demand, share and controller, the mean over
seeds of each measure and its 95 % confidence interval (Student's t); per
demand and share, each controller against another on the same seeds: the
mean of the per-seed differences and its paired interval, and the seeds of
each sign.  On a road with a bottleneck, its capacity per share and
controller: the plateau of the discharge against the demand (see
`capacities`)."""

from __future__ import annotations

import math
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from ..bridge import profiles
from ..bridge.models import CONNECTED_MODELS
from ..measure_table import BY_NAME, COMPARED
from .ledger import Row, failed
from ..bridge.layouts import ON_RAMP
from ..options import CONTROLLERS, RAMP_FLOW

DISCHARGE = BY_NAME["bottleneck_discharge_veh_h"].name

# The measures a sweep compares (the measure table's with a label), by
# their runs.csv column: label and unit.  A column that runs.csv lacks
# counts as absent.
MEASURES = tuple((m.name, m.label or m.name, m.shown_unit) for m in COMPARED)
# A demand at which the mean discharge falls short of the demand by more
# than this share is past the bottleneck's capacity: the curve's plateau.
SATURATED = 0.05
# The comparisons, first against the second, where both ran.
PAIRS = (("korrin", "none"), ("simpla", "none"), ("korrin", "simpla"))

# The values a measure can take; its interval is clipped to them (a share's
# interval never leaves 0..1).  The paired differences are not clipped.
RANGES: Dict[str, Tuple[Optional[float], Optional[float]]] = {
    m.name: (m.low, m.high) for m in COMPARED}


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


def _order(controller: str) -> int:
    return CONTROLLERS.index(controller) if controller in CONTROLLERS else len(CONTROLLERS)


def _model_order(model: str) -> int:
    known = CONNECTED_MODELS
    return known.index(model) if model in known else len(known)


Group = Tuple[str, Any, float, str]      # connected model, demand, share, controller


def demand(row: Row) -> float:
    """A run's demand over its counted time, veh/h (a profile's mean): on
    the on-ramp, the mainline's and the ramp's together."""
    total = _mean_flow(row, row["flow"])
    if row.get("road") == ON_RAMP:
        ramp = row.get("ramp_flow")
        total += _mean_flow(row, RAMP_FLOW if ramp is None or ramp == "" else ramp)
    return total


def _mean_flow(row: Row, flow: Any) -> float:
    if isinstance(flow, (int, float)):
        return float(flow)
    interval = float(row["interval"])
    start = math.ceil(float(row["warmup"]) / interval - 1e-9) * interval
    return profiles.mean(flow, start, float(row["duration"]))


def _flow_order(flow: Any) -> Tuple[float, str]:
    return (flow, "") if isinstance(flow, (int, float)) else (math.inf, str(flow))


def _finished(rows: Sequence[Row]) -> Dict[Group, Dict[int, Row]]:
    """The finished runs by connected model, demand, share and controller,
    then by seed (a row without a model is of SUMO's default, Krauss)."""
    found: Dict[Group, Dict[int, Row]] = {}
    for row in rows:
        if not failed(row):
            group = (row.get("connected_model") or "krauss", row["flow"], row["share"],
                     row["controller"])
            found.setdefault(group, {})[row["seed"]] = row
    return found


def groups(rows: Sequence[Row]) -> List[Dict[str, Any]]:
    """One entry per connected model, share, demand and controller of the
    finished runs, by model, then share, then demand, then in the order
    korrin, none, simpla."""
    found = []
    by_group = _finished(rows)
    for group in sorted(by_group, key=lambda k: (_model_order(k[0]), k[2], _flow_order(k[1]),
                                                 _order(k[3]))):
        model, flow, share, controller = group
        members = by_group[group]
        seeds = sorted(members)
        entry: Dict[str, Any] = {"connected_model": model, "flow": flow, "share": share,
                                 "controller": controller, "runs": len(seeds), "seeds": seeds}
        for name, _, _ in MEASURES:
            entry[name] = estimate((members[s].get(name) for s in seeds),
                                   RANGES.get(name, (None, None)))
        found.append(entry)
    return found


def paired(a: Dict[int, Row], b: Dict[int, Row], name: str) -> Dict[str, Any]:
    """The per-seed differences a − b of measure `name` over the seeds
    where both have it: their mean and paired 95 % interval, and how many
    seeds are higher, lower and equal."""
    differences = [float(a[s][name]) - float(b[s][name]) for s in sorted(set(a) & set(b))
                   if a[s].get(name) is not None and b[s].get(name) is not None]
    result = estimate(differences)
    result.update(higher=sum(1 for d in differences if d > 0),
                  lower=sum(1 for d in differences if d < 0),
                  equal=sum(1 for d in differences if d == 0))
    return result


def differences(rows: Sequence[Row]) -> List[Dict[str, Any]]:
    """Per connected model and share, each controller against none and
    korrin against simpla, where both ran, on the seeds both finished."""
    by_group = _finished(rows)
    found = []
    cells = sorted({(model, flow, share) for model, flow, share, _ in by_group},
                   key=lambda k: (_model_order(k[0]), k[2], _flow_order(k[1])))
    for model, flow, share in cells:
        for first, second in PAIRS:
            a = by_group.get((model, flow, share, first))
            b = by_group.get((model, flow, share, second))
            if not a or not b:
                continue
            entry: Dict[str, Any] = {"connected_model": model, "flow": flow, "share": share,
                                     "first": first, "second": second,
                                     "seeds": sorted(set(a) & set(b))}
            for name, _, _ in MEASURES:
                entry[name] = paired(a, b, name)
            found.append(entry)
    return found


def _model(entry: Dict[str, Any]) -> str:
    return str(entry.get("connected_model") or "krauss")


def _models(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The connected models of the entries, in order."""
    return sorted({_model(e) for e in entries}, key=_model_order)


def _flows(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The demands of the entries, as text."""
    return sorted({_flow_text(e.get("flow")) for e in entries})


def present(entries: Sequence[Dict[str, Any]]) -> List[Tuple[str, str, str]]:
    """The measures that some entry has a figure of."""
    # a sweep.json of a version before a measure existed has no entry of it
    return [m for m in MEASURES if any(e.get(m[0], {}).get("n") for e in entries)]


def varying(entries: Sequence[Dict[str, Any]]
            ) -> Tuple[List[Tuple[str, str, str]], List[Tuple[str, str, str]]]:
    """The measures present, split into those that vary somewhere and those
    that are 0 wherever they are there (a panel of those says nothing)."""
    found = present(entries)
    flat = [m for m in found
            if all(e[m[0]]["mean"] in (None, 0) and e[m[0]]["ci95"] in (None, [0.0, 0.0])
                   for e in entries)]
    return [m for m in found if m not in flat], flat


def _number(value: float, spec: str, sign: bool = False) -> str:
    text = format(value, ("+" if sign else "") + spec)
    if float(text) == 0:       # no sign for what rounds to zero
        text = text.lstrip("+-")
    return text.replace("-", "\u2212")


def _spec(name: str) -> str:
    return BY_NAME[name].sweep_fmt


def table(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The figures per share and controller as lines of text, one column
    per measure that is there: mean ± half the interval, or the interval
    itself where it is clipped to the measure's range."""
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

    lines: List[str] = []
    measures = present(entries)
    several = len(_models(entries)) > 1
    demands = len(_flows(entries)) > 1
    # Four measures a block, so that a line stays readable.
    for first in range(0, len(measures), 4):
        block = measures[first:first + 4]
        heads = ["%s, %s" % (label, unit) if unit else label for _, label, unit in block]
        widths = [max(len(h), 20) for h in heads]
        if lines:
            lines.append("")
        lines.append(("%-7s " % "model" if several else "")
                     + "%6s  " % "share" + ("%12s  " % "demand" if demands else "")
                     + "%-10s %4s  " % ("controller", "runs")
                     + "  ".join(h.rjust(w) for h, w in zip(heads, widths)))
        for e in entries:
            lines.append(("%-7s " % _model(e) if several else "")
                         + "%6g  " % e["share"]
                         + ("%12s  " % _flow_text(e.get("flow")) if demands else "")
                         + "%-10s %4d  " % (e["controller"], e["runs"])
                         + "  ".join(cell(e[name], _spec(name)).rjust(w)
                                     for (name, _, _), w in zip(block, widths)))
    return lines


def in_words(entry: Dict[str, Any], name: str, label: str, unit: str) -> Optional[str]:
    """One paired difference as a reader takes it in: "travel time +3.2 s
    [2.9, 3.5], 10 of 10 seeds higher"."""
    d = entry[name]
    if d["mean"] is None:
        return None
    spec = _spec(name)
    text = "%s %s%s" % (label, _number(d["mean"], spec, sign=True), " " + unit if unit else "")
    if d["ci95"] is not None:
        text += " [%s, %s]" % (_number(d["ci95"][0], spec), _number(d["ci95"][1], spec))
    counts = [(d[k], k) for k in ("higher", "lower", "equal") if d[k]]
    counts.sort(key=lambda c: -int(c[0]))
    text += ", " + ", ".join("%d of %d seeds %s" % (n, d["n"], k) if i == 0 else "%d %s" % (n, k)
                             for i, (n, k) in enumerate(counts))
    return text


def difference_lines(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The paired differences in words, per comparison and share."""
    lines: List[str] = []
    measures = present(entries)
    several = len(_models(entries)) > 1
    demands = len(_flows(entries)) > 1
    for entry in entries:
        head = "%s − %s, %sshare %g%s: " % (entry["first"], entry["second"],
                                            _model(entry) + ", " if several else "",
                                            entry["share"],
                                            ", %s veh/h" % _flow_text(entry.get("flow"))
                                            if demands else "")
        same = [entry[name] for name, _, _ in measures if entry[name]["n"]]
        if same and all(d["equal"] == d["n"] for d in same):
            lines.append(head + "the same in every seed (%d)" % max(d["n"] for d in same))
            continue
        words = [w for w in (in_words(entry, *m) for m in measures) if w is not None]
        for i, w in enumerate(words):
            lines.append((head if i == 0 else " " * len(head)) + w)
    return lines


def capacities(rows: Sequence[Row]) -> Dict[str, List[Dict[str, Any]]]:
    """The bottleneck's capacity per share and controller, read as the
    plateau of the discharge against the demand: per seed, the mean
    discharge over the demands past capacity (those at which every
    controller's mean discharge falls short of the demand by more than
    SATURATED), or at the sweep's highest demand where none is; its mean
    and 95 % interval, and per share each controller against another on
    the same seeds.  Empty lists for a sweep without a bottleneck."""
    finished = _finished(rows)
    found: Dict[str, List[Dict[str, Any]]] = {"capacity": [], "capacity_differences": []}
    if not any(row.get(DISCHARGE) is not None for members in finished.values()
               for row in members.values()):
        return found
    cells = sorted({(model, share) for model, _, share, _ in finished},
                   key=lambda k: (_model_order(k[0]), k[1]))
    for model, share in cells:
        by_group = {(f, s, c): members for (m, f, s, c), members in finished.items()
                    if m == model}
        keys = [(flow, controller) for flow, s, controller in by_group if s == share]
        controllers = sorted({c for _, c in keys}, key=_order)
        flows = sorted({f for f, _ in keys}, key=lambda f: _mean_of(
            [demand(r) for c in controllers for r in by_group.get((f, share, c), {}).values()]))
        saturated = [f for f in flows if _short(by_group, f, share, controllers)]
        used = saturated or flows[-1:]
        per_seed: Dict[str, Dict[int, Row]] = {}
        for controller in controllers:
            members = [by_group.get((f, share, controller), {}) for f in used]
            seeds = set.intersection(*[set(m) for m in members]) if members else set()
            values: Dict[int, Row] = {}
            for seed in sorted(seeds):
                got = [m[seed].get(DISCHARGE) for m in members]
                present = [float(v) for v in got if v is not None]
                if len(present) == len(got):
                    values[seed] = {DISCHARGE: math.fsum(present) / len(present)}
            per_seed[controller] = values
            entry = {"connected_model": model, "share": share, "controller": controller,
                     "flows": used, "saturated": bool(saturated), "seeds": sorted(values)}
            entry[DISCHARGE] = estimate([v[DISCHARGE] for v in values.values()], (0.0, None))
            found["capacity"].append(entry)
        for first, second in PAIRS:
            a, b = per_seed.get(first), per_seed.get(second)
            if not a or not b:
                continue
            found["capacity_differences"].append(
                {"connected_model": model, "share": share, "first": first,
                 "second": second, "flows": used, "seeds": sorted(set(a) & set(b)),
                 DISCHARGE: paired(a, b, DISCHARGE)})
    return found


def _mean_of(values: Sequence[float]) -> float:
    return sum(values) / len(values) if values else math.inf


def _short(by_group: Dict[Tuple[Any, float, str], Dict[int, Row]], flow: Any, share: float,
           controllers: Sequence[str]) -> bool:
    """Whether every controller's mean discharge at this demand falls short
    of the demand by more than SATURATED."""
    for controller in controllers:
        members = list(by_group.get((flow, share, controller), {}).values())
        values = [float(r[DISCHARGE]) for r in members if r.get(DISCHARGE) is not None]
        if not members or len(values) < len(members):
            return False
        if _mean_of(values) >= (1 - SATURATED) * _mean_of([demand(r) for r in members]):
            return False
    return True


def capacity_lines(found: Dict[str, List[Dict[str, Any]]]) -> List[str]:
    """The capacities and their paired differences as lines of text."""
    lines: List[str] = []
    several = len(_models(found["capacity"])) > 1
    for e in found["capacity"]:
        d = e[DISCHARGE]
        if d["mean"] is None:
            continue
        text = "capacity, %sshare %g, %s: %.0f veh/h" % (
            _model(e) + ", " if several else "", e["share"], e["controller"], d["mean"])
        if d["ci95"] is not None:
            text += " [%.0f, %.0f]" % tuple(d["ci95"])
        text += " (%s at %s veh/h, %d seeds)" % (
            "plateau" if e["saturated"] else "discharge at the highest demand, not saturated",
            ", ".join(_flow_text(f) for f in e["flows"]), d["n"])
        lines.append(text)
    for e in found["capacity_differences"]:
        words = in_words(e, DISCHARGE, "capacity", "veh/h")
        if words is not None:
            lines.append("%s \u2212 %s, %sshare %g: %s"
                         % (e["first"], e["second"], _model(e) + ", " if several else "",
                            e["share"], words))
    return lines


def _flow_text(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)
