"""A sweep's statistics: per demand, share and controller, the mean over
seeds of each measure and its 95 % confidence interval (Student's t); per
demand and share, each controller against another on the same seeds: the
mean of the per-seed differences and its paired interval, and the seeds of
each sign.  On a road with a bottleneck, its capacity per share and
controller: the plateau of the discharge against the demand (see
`capacities`)."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from ..bridge import models, profiles, vtypes
from ..bridge.models import CONNECTED_MODELS
from ..measure_table import BY_NAME, COMPARED
from .ledger import Row, failed
from ..bridge.layouts import ON_RAMP
from ..options import CONTROLLERS, PARAMETERS, RAMP_FLOW, applies

DISCHARGE = BY_NAME["bottleneck_discharge_veh_h"].name

# The measures a sweep compares (the measure table's with a label), by
# their runs.csv column: label and unit.  A column that runs.csv lacks
# counts as absent.
MEASURES = tuple((m.name, m.label or m.name, m.shown_unit) for m in COMPARED)


def resolution(name: str) -> float:
    """The smallest difference of measure `name` that counts (the measure
    table's `resolution`): a seed is higher or lower only by as much."""
    found = BY_NAME.get(name)
    return found.resolution if found is not None else 0.0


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


# The dimensions of every cell of a sweep, before those it varies beside
# them: the connected model, the demand and the share.
BASE = ("connected_model", "flow", "share")
Cell = Tuple[Any, ...]             # a cell's values, in Design.names' order


def _value(row: Row, name: str) -> Any:
    value = row.get(name)
    if name == "connected_model":
        return value or "krauss"     # a row without a model is of SUMO's default
    return value


# The types' attributes and the model each is of: a run records the
# attributes its type drove with (run.parameters.resolved: the model's own
# settings and the ones given, in the table's order), the grid the text
# given.
_TYPE_MODELS = {"connected_type": "connected_model", "common_type": "common_model"}


def _as_run(model: str, given: Any) -> Any:
    """The text a run of `model` records for the attributes `given`."""
    try:
        return vtypes.canonical(models.attributes(model, given)) or None
    except ValueError:
        return given


@dataclass
class Design:
    """What a sweep varies: each dimension with its values (the grid's
    order), and the level each dimension's others are compared with."""
    dimensions: Dict[str, List[Any]] = field(default_factory=dict)
    against: Dict[str, Any] = field(default_factory=dict)
    # (dimension, model, a row's value): the grid's level it is
    _levels: Dict[Tuple[str, Any, Any], Any] = field(default_factory=dict, init=False,
                                                     repr=False, compare=False)

    @classmethod
    def of_rows(cls, rows: Sequence[Row]) -> "Design":
        """The design of runs alone: the base dimensions, their values as
        the rows have them."""
        found: Dict[str, List[Any]] = {}
        for name in BASE:
            values: List[Any] = []
            for row in rows:
                value = _value(row, name)
                if value not in values:
                    values.append(value)
            found[name] = values
        return cls(found)

    @property
    def names(self) -> Tuple[str, ...]:
        """A cell's dimensions: the base ones, then the others of the grid."""
        return BASE + tuple(n for n in self.dimensions
                            if n not in BASE and n not in ("seed", "controller"))

    @property
    def compared(self) -> List[str]:
        """The dimensions whose levels are compared: those of more than one,
        but the seed and the controller."""
        return [n for n in self.names if len(self.dimensions.get(n, ())) > 1]

    def reference(self, name: str) -> Any:
        return self.against.get(name, self.dimensions[name][0])

    def cell(self, row: Row) -> Cell:
        return tuple(self._level(row, name) for name in self.names)

    def _level(self, row: Row, name: str) -> Any:
        """The grid's level of dimension `name` that `row` ran: for the
        types' attributes the text given, of which the row holds the
        text its model drove with."""
        value = _value(row, name)
        kind = _TYPE_MODELS.get(name)
        if kind is None or name not in self.dimensions:
            return value
        key = (name, row.get(kind), value)
        if key not in self._levels:
            model = str(row.get(kind) or "krauss")
            self._levels[key] = next((v for v in self.dimensions[name]
                                      if v == value or _as_run(model, v) == value), value)
        return self._levels[key]

    def own(self, cell: Cell, controller: str) -> Cell:
        """The cell of `controller`'s runs that stand for `cell`: the
        dimensions that do not change its runs at their first value."""
        return tuple(value if name not in self.dimensions or applies(name, controller)
                     or name in BASE else self.dimensions[name][0]
                     for name, value in zip(self.names, cell))

    def with_level(self, cell: Cell, name: str, value: Any) -> Cell:
        k = self.names.index(name)
        return cell[:k] + (value,) + cell[k + 1:]

    def order(self, cell: Cell) -> Tuple[Any, ...]:
        """The cells by model, share, demand, then the others in the grid's
        order of their values."""
        found: List[Any] = [_model_order(cell[0]), cell[2], _flow_order(cell[1])]
        for name, value in zip(self.names[3:], cell[3:]):
            values = self.dimensions.get(name, [])
            found.append(values.index(value) if value in values else len(values))
        return tuple(found)

    def entry(self, cell: Cell) -> Dict[str, Any]:
        return dict(zip(self.names, cell))


Group = Tuple[Cell, str]      # a cell and a controller


def _finished(rows: Sequence[Row], design: "Design") -> Dict[Group, Dict[int, Row]]:
    """The finished runs by cell and controller, then by seed."""
    found: Dict[Group, Dict[int, Row]] = {}
    for row in rows:
        if not failed(row):
            found.setdefault((design.cell(row), row["controller"]), {})[row["seed"]] = row
    return found


def _design(rows: Sequence[Row], design: Optional["Design"]) -> "Design":
    return design if design is not None else Design.of_rows(rows)


def groups(rows: Sequence[Row], design: Optional[Design] = None) -> List[Dict[str, Any]]:
    """One entry per cell and controller of the finished runs, by model,
    then share, then demand, then the other dimensions, then in the order
    korrin, none, simpla."""
    plan = _design(rows, design)
    found = []
    by_group = _finished(rows, plan)
    for group in sorted(by_group, key=lambda k: (plan.order(k[0]), _order(k[1]))):
        cell, controller = group
        members = by_group[group]
        seeds = sorted(members)
        entry: Dict[str, Any] = dict(plan.entry(cell), controller=controller,
                                     runs=len(seeds), seeds=seeds)
        for name, _, _ in MEASURES:
            entry[name] = estimate((members[s].get(name) for s in seeds),
                                   RANGES.get(name, (None, None)))
        found.append(entry)
    return found


def compare(a: Dict[int, Optional[float]], b: Dict[int, Optional[float]], name: str
            ) -> Dict[str, Any]:
    """The per-seed differences a − b of measure `name`'s values over the
    seeds where both have one: their mean and paired 95 % interval, and
    how many seeds are higher, lower and equal, equal being within the
    measure's resolution."""
    differences = [float(a[s]) - float(b[s])  # type: ignore[arg-type]
                   for s in sorted(set(a) & set(b))
                   if a[s] is not None and b[s] is not None]
    result = estimate(differences)
    step = resolution(name)
    higher = sum(1 for d in differences if d > 0 and d >= step)
    lower = sum(1 for d in differences if d < 0 and d <= -step)
    result.update(higher=higher, lower=lower, equal=len(differences) - higher - lower)
    return result


def _values(members: Dict[int, Row], name: str) -> Dict[int, Optional[float]]:
    return {seed: row.get(name) for seed, row in members.items()}


def paired(a: Dict[int, Row], b: Dict[int, Row], name: str) -> Dict[str, Any]:
    """The per-seed differences a − b of measure `name` (see `compare`)."""
    return compare(_values(a, name), _values(b, name), name)


def differences(rows: Sequence[Row], design: Optional[Design] = None) -> List[Dict[str, Any]]:
    """Per cell, each controller against none and korrin against simpla,
    where both ran, on the seeds both finished."""
    design = _design(rows, design)
    by_group = _finished(rows, design)
    found = []
    for cell in sorted({cell for cell, _ in by_group}, key=design.order):
        for first, second in PAIRS:
            a = by_group.get((cell, first))
            b = by_group.get((design.own(cell, second), second))
            if not a or not b:
                continue
            entry: Dict[str, Any] = dict(design.entry(cell), first=first, second=second,
                                         seeds=sorted(set(a) & set(b)))
            for name, _, _ in MEASURES:
                entry[name] = paired(a, b, name)
            found.append(entry)
    return found


def levels(rows: Sequence[Row], design: Design) -> List[Dict[str, Any]]:
    """Each level of each dimension compared (Design.compared) against the
    dimension's reference level, in the same cell otherwise, on the same
    seeds: per controller the measure's difference (`controller`), and
    per pair of controllers the difference of their differences (`first`,
    `second`: how much the level changes the one's gain on the other)."""
    by_group = _finished(rows, design)
    cells = sorted({cell for cell, _ in by_group}, key=design.order)
    found: List[Dict[str, Any]] = []
    for option in design.compared:
        reference = design.reference(option)
        k = design.names.index(option)
        for cell in cells:
            if cell[k] == reference:
                continue
            base = design.with_level(cell, option, reference)
            head = dict(design.entry(cell), option=option, level=cell[k], against=reference)
            for controller in sorted({c for _, c in by_group}, key=_order):
                if not applies(option, controller):
                    continue
                a, b = by_group.get((cell, controller)), by_group.get((base, controller))
                if not a or not b:
                    continue
                entry = dict(head, controller=controller, seeds=sorted(set(a) & set(b)))
                for name, _, _ in MEASURES:
                    entry[name] = paired(a, b, name)
                found.append(entry)
            for first, second in PAIRS:
                if not applies(option, first) or not applies(option, second):
                    continue      # the same as the first's own difference
                here = _gains(by_group, design, cell, first, second)
                there = _gains(by_group, design, base, first, second)
                if here is None or there is None:
                    continue
                entry = dict(head, first=first, second=second,
                             seeds=sorted(set(here[0]) & set(there[0])))
                for name, _, _ in MEASURES:
                    entry[name] = compare(_gain(here, name), _gain(there, name), name)
                found.append(entry)
    return found


def _gains(by_group: Dict[Group, Dict[int, Row]], design: Design, cell: Cell, first: str,
           second: str) -> Optional[Tuple[Dict[int, Row], Dict[int, Row]]]:
    a = by_group.get((cell, first))
    b = by_group.get((design.own(cell, second), second))
    return (a, b) if a and b else None


def _gain(runs: Tuple[Dict[int, Row], Dict[int, Row]], name: str
          ) -> Dict[int, Optional[float]]:
    """Per seed, the first controller's measure less the second's."""
    a, b = runs
    found: Dict[int, Optional[float]] = {}
    for seed in set(a) & set(b):
        x, y = a[seed].get(name), b[seed].get(name)
        found[seed] = None if x is None or y is None else float(x) - float(y)
    return found


def _model(entry: Dict[str, Any]) -> str:
    return str(entry.get("connected_model") or "krauss")


def _models(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The connected models of the entries, in order."""
    return sorted({_model(e) for e in entries}, key=_model_order)


def _flows(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The demands of the entries, as text."""
    return sorted({_flow_text(e.get("flow")) for e in entries})


_PARAMETER_NAMES = tuple(o.name for o in PARAMETERS)


def _others(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The dimensions beyond the model, demand and share whose values
    differ between the entries: the columns and heads that name them."""
    return [n for n in _PARAMETER_NAMES if n not in BASE and n != "controller"
            and any(n in e for e in entries)
            and len({_text(e.get(n)) for e in entries}) > 1]


def _text(value: Any) -> str:
    return "%g" % value if isinstance(value, float) else str(value)


def where(entry: Dict[str, Any]) -> str:
    """"lane_change_s 3, control_every 50": the entry's dimensions beyond
    the model, demand, share and controller; "" where it has none."""
    return ", ".join("%s %s" % (n, _text(entry[n])) for n in _PARAMETER_NAMES
                     if n in entry and n not in BASE and n != "controller")


def _where(entry: Dict[str, Any], others: Sequence[str]) -> str:
    """", lane_change_s 3, control_every 50": the entry's other dimensions."""
    return "".join(", %s %s" % (n, _text(entry.get(n))) for n in others)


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
    others = _others(entries)
    widths_of = {n: max(len(n), max(len(_text(e.get(n))) for e in entries)) for n in others}
    # Four measures a block, so that a line stays readable.
    for first in range(0, len(measures), 4):
        block = measures[first:first + 4]
        heads = ["%s, %s" % (label, unit) if unit else label for _, label, unit in block]
        widths = [max(len(h), 20) for h in heads]
        if lines:
            lines.append("")
        lines.append(("%-7s " % "model" if several else "")
                     + "%6s  " % "share" + ("%12s  " % "demand" if demands else "")
                     + "".join(n.rjust(widths_of[n]) + "  " for n in others)
                     + "%-10s %4s  " % ("controller", "runs")
                     + "  ".join(h.rjust(w) for h, w in zip(heads, widths)))
        for e in entries:
            lines.append(("%-7s " % _model(e) if several else "")
                         + "%6g  " % e["share"]
                         + ("%12s  " % _flow_text(e.get("flow")) if demands else "")
                         + "".join(_text(e.get(n)).rjust(widths_of[n]) + "  " for n in others)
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
    step = resolution(name)
    same = "the same" if step == 0 else "within %s%s" % (
        _g(step), " " + unit if unit else "")
    counts = [(d[k], same if k == "equal" else k) for k in ("higher", "lower", "equal") if d[k]]
    counts.sort(key=lambda c: -int(c[0]))
    text += ", " + ", ".join("%d of %d seeds %s" % (n, d["n"], k) if i == 0 else "%d %s" % (n, k)
                             for i, (n, k) in enumerate(counts))
    return text


def _g(value: float) -> str:
    return "%g" % value


def difference_lines(entries: Sequence[Dict[str, Any]]) -> List[str]:
    """The paired differences in words, per comparison and share."""
    lines: List[str] = []
    several = len(_models(entries)) > 1
    demands = len(_flows(entries)) > 1
    others = _others(entries)
    for entry in entries:
        head = "%s − %s, %sshare %g%s%s: " % (entry["first"], entry["second"],
                                              _model(entry) + ", " if several else "",
                                              entry["share"],
                                              ", %s veh/h" % _flow_text(entry.get("flow"))
                                              if demands else "", _where(entry, others))
        lines += _worded(head, entry, present(entries))
    return lines


def _worded(head: str, entry: Dict[str, Any], measures: Sequence[Tuple[str, str, str]]
            ) -> List[str]:
    """An entry's differences, one measure a line, the first after `head`."""
    same = [entry[name] for name, _, _ in measures if entry[name]["n"]]
    if same and all(d["equal"] == d["n"] for d in same):
        return [head + "the same in every seed (%d)" % max(d["n"] for d in same)]
    words = [w for w in (in_words(entry, *m) for m in measures) if w is not None]
    return [(head if i == 0 else " " * len(head)) + w for i, w in enumerate(words)]


def level_lines(entries: Sequence[Dict[str, Any]], options: Sequence[str]) -> List[str]:
    """The comparisons of the levels of `options` in words: per controller
    the level's difference to the reference level, per pair of controllers
    the change of the first's difference to the second."""
    lines: List[str] = []
    chosen = [e for e in entries if e["option"] in options]
    several = len(_models(chosen)) > 1
    demands = len(_flows(chosen)) > 1
    others = [n for n in _others(chosen)]
    for entry in chosen:
        where = "%sshare %g%s%s" % (_model(entry) + ", " if several else "", entry["share"],
                                    ", %s veh/h" % _flow_text(entry.get("flow"))
                                    if demands else "",
                                    _where(entry, [n for n in others if n != entry["option"]]))
        change = "%s %s \u2212 %s" % (entry["option"], _text(entry["level"]),
                                      _text(entry["against"]))
        if "controller" in entry:
            head = "%s, %s, %s: " % (change, entry["controller"], where)
        else:
            head = "%s in (%s \u2212 %s), %s: " % (change, entry["first"], entry["second"],
                                                   where)
        lines += _worded(head, entry, present(chosen))
    return lines


def capacities(rows: Sequence[Row], design: Optional[Design] = None
               ) -> Dict[str, List[Dict[str, Any]]]:
    """The bottleneck's capacity per cell (but the demand) and controller,
    read as the plateau of the discharge against the demand: per seed, the
    mean discharge over the demands past capacity (those at which every
    controller's mean discharge falls short of the demand by more than
    SATURATED), or at the sweep's highest demand where none is; its mean
    and 95 % interval, and per cell each controller against another on
    the same seeds.  Empty lists for a sweep without a bottleneck."""
    design = _design(rows, design)
    finished = _finished(rows, design)
    found: Dict[str, List[Dict[str, Any]]] = {"capacity": [], "capacity_differences": []}
    if not any(row.get(DISCHARGE) is not None for members in finished.values()
               for row in members.values()):
        return found
    flow_at = design.names.index("flow")

    def without_flow(cell: Cell) -> Cell:
        return cell[:flow_at] + cell[flow_at + 1:]

    by_cell: Dict[Cell, Dict[Tuple[Any, str], Dict[int, Row]]] = {}
    for (cell, controller), members in finished.items():
        by_cell.setdefault(without_flow(cell), {})[(cell[flow_at], controller)] = members
    # a controller's runs that stand for another cell's (Design.own)
    for (cell, controller) in finished:
        for other in {c for _, c in finished if c != controller}:
            own = design.own(cell, other)
            if own != cell and (own, other) in finished:
                by_cell[without_flow(cell)].setdefault((cell[flow_at], other),
                                                       finished[(own, other)])
    order = {without_flow(cell): design.order(cell) for cell, _ in finished}
    for rest in sorted(by_cell, key=lambda c: order[c]):
        by_group = by_cell[rest]
        controllers = sorted({c for _, c in by_group}, key=_order)
        flows = sorted({f for f, _ in by_group}, key=lambda f: _mean_of(
            [demand(r) for c in controllers for r in by_group.get((f, c), {}).values()]))
        saturated = [f for f in flows if _short(by_group, f, controllers)]
        used = saturated or flows[-1:]
        head = {n: v for n, v in zip(design.names, rest[:flow_at] + (None,) + rest[flow_at:])
                if n != "flow"}
        per_seed: Dict[str, Dict[int, Row]] = {}
        for controller in controllers:
            runs = [by_group.get((f, controller), {}) for f in used]
            seeds = set.intersection(*[set(m) for m in runs]) if runs else set()
            values: Dict[int, Row] = {}
            for seed in sorted(seeds):
                got = [m[seed].get(DISCHARGE) for m in runs]
                present = [float(v) for v in got if v is not None]
                if len(present) == len(got):
                    values[seed] = {DISCHARGE: math.fsum(present) / len(present)}
            per_seed[controller] = values
            entry = dict(head, controller=controller, flows=used, saturated=bool(saturated),
                         seeds=sorted(values))
            entry[DISCHARGE] = estimate([v[DISCHARGE] for v in values.values()], (0.0, None))
            found["capacity"].append(entry)
        for first, second in PAIRS:
            a, b = per_seed.get(first), per_seed.get(second)
            if not a or not b:
                continue
            found["capacity_differences"].append(
                dict(head, first=first, second=second, flows=used,
                     seeds=sorted(set(a) & set(b)), **{DISCHARGE: paired(a, b, DISCHARGE)}))
    return found


def _mean_of(values: Sequence[float]) -> float:
    return sum(values) / len(values) if values else math.inf


def _short(by_group: Dict[Tuple[Any, str], Dict[int, Row]], flow: Any,
           controllers: Sequence[str]) -> bool:
    """Whether every controller's mean discharge at this demand falls short
    of the demand by more than SATURATED."""
    for controller in controllers:
        members = list(by_group.get((flow, controller), {}).values())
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
    others = _others(found["capacity"])
    for e in found["capacity"]:
        d = e[DISCHARGE]
        if d["mean"] is None:
            continue
        text = "capacity, %sshare %g%s, %s: %.0f veh/h" % (
            _model(e) + ", " if several else "", e["share"], _where(e, others),
            e["controller"], d["mean"])
        if d["ci95"] is not None:
            text += " [%.0f, %.0f]" % tuple(d["ci95"])
        text += " (%s at %s veh/h, %d seeds)" % (
            "plateau" if e["saturated"] else "discharge at the highest demand, not saturated",
            ", ".join(_flow_text(f) for f in e["flows"]), d["n"])
        lines.append(text)
    for e in found["capacity_differences"]:
        words = in_words(e, DISCHARGE, "capacity", "veh/h")
        if words is not None:
            lines.append("%s \u2212 %s, %sshare %g%s: %s"
                         % (e["first"], e["second"], _model(e) + ", " if several else "",
                            e["share"], _where(e, others), words))
    return lines


def _flow_text(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)
