"""sweep.png and sweep-differences.png: a sweep's statistics against the
demand asked, or against the share where the sweep has one demand;
sweep-capacity.png, for a road with a bottleneck: the discharge against
the demand and the capacity; drawn from sweep.json.  One colour per
controller (or comparison), one marker per car-following model, at most
MAX_SERIES lines a panel; every figure is written as PNG and PDF.  A sweep
that varies other options also has sweep-sensitivity.png
(sensitivity_plot.py)."""

from __future__ import annotations

import json
import os
from typing import Any, Dict, List, Optional, Tuple

from ..bridge.models import CONNECTED_MODELS, GAP_MODELS, LABELS as MODEL_LABELS
from ..outputs.drawing import COLOURS, LABELS, pyplot as _pyplot, road_title, road_words, save
from ..outputs.names import (CAPACITY_PLOT, DIFFERENCES_PLOT, SENSITIVITY_PLOT, SWEEP,
                             SWEEP_PLOT)
from ..run.run_plot import models_of_run


_MODEL_STYLES = ("-", "--", ":", "-.")
_MODEL_MARKERS = ("o", "s", "^", "D", "v", "P")   # one per connected model


def _model(entry: Dict[str, Any]) -> str:
    return str(entry.get("connected_model") or "krauss")


def _flow(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)


def _models_of_sweep(p: Dict[str, Any]) -> str:
    """A sweep's car-following models for its title, as a run's; with more
    than one connected model the legend names each."""
    found = p.get("connected_models") or ["krauss"]
    if len(found) == 1:
        return models_of_run(dict(p, connected_model=found[0]))
    gap = p.get("connected_gap")
    text = "connected %s" % ", ".join(MODEL_LABELS[m] for m in found)
    if gap is not None:
        gapped = [MODEL_LABELS[m] for m in found if m in GAP_MODELS]
        text += ", %s at %g s" % (" and ".join(gapped), gap)
    return "; %s, common %s" % (text, MODEL_LABELS[p.get("common_model", "krauss")])


def _duration(p: Dict[str, Any]) -> str:
    """"600 s", or the words for durations that a sweep varies."""
    return "varied seconds" if p.get("duration") is None else "%g s" % p["duration"]


def _demand(p: Dict[str, Any], dimensions: Optional[Dict[str, Any]] = None) -> str:
    """The demand of a sweep's title: its flow, or its list of demands (and
    on the on-ramp the ramp's, its levels where the sweep varies it)."""
    flows = p.get("flows")
    if not flows:
        flow = p["flow"]
        if flow is None:
            return "varied demands"
        return ("%g" % flow if isinstance(flow, (int, float)) else str(flow)) + " veh/h"
    text = "demands " + "; ".join("%g" % f if isinstance(f, (int, float)) else str(f)
                                  for f in flows) + " veh/h"
    if (p.get("road") or "") == "on-ramp":
        ramp = p.get("ramp_flow")
        levels = (dimensions or {}).get("ramp_flow")
        if levels:
            text += " + ramp " + "; ".join(_flow(v) for v in levels) + " veh/h"
        else:
            text += " + ramp %s veh/h" % ("600" if ramp is None else _flow(ramp))
    return text


def at_reference(result: Dict[str, Any], entries: List[Dict[str, Any]]
                 ) -> List[Dict[str, Any]]:
    """The entries with every option the sweep varies beyond the model, the
    demand and the share at its reference level: the figures against the
    share or the demand draw those (sweep-sensitivity.png the others)."""
    from .sensitivity_plot import panels, reference
    others = [n for n in panels(result) if n not in ("connected_model", "flow")]
    if not others:
        return entries
    levels = {n: reference(result, n) for n in others}
    return [e for e in entries if all(e.get(n, levels[n]) == levels[n] for n in others)]


def _at_note(result: Dict[str, Any]) -> str:
    """The title's line on the options drawn at their reference level."""
    from .sensitivity_plot import panels, reference
    others = [n for n in panels(result) if n not in ("connected_model", "flow")]
    if not others:
        return ""
    return "\nat %s (sweep-sensitivity.png: their other levels)" % ", ".join(
        "%s %s" % (n, "%g" % v if isinstance(v, float) else v)
        for n, v in ((n, reference(result, n)) for n in others))


def _ylabel(label: str, unit: str) -> str:
    return "%s, %s" % (label, unit) if unit else label


# A sweep's measure shown as each controller's difference to none's on
# the same seeds (paired): its spread over the seeds' traffic swamps the
# differences between the controllers.
PAIRED_PANELS = ("totals_outflow_per_hour",)


def _flat_note(flat: List[Tuple[str, str, str]]) -> str:
    return ("; 0 in every run: " + ", ".join(label for _, label, _ in flat)) if flat else ""


def _share_one_note(ax: Any, name: str, shares: List[float]) -> None:
    """At share 1 every vehicle is connected and korrin's rule makes each
    lane one platoon: the mean size is the vehicles per lane."""
    if name == "means_intensity" and 1.0 in shares:
        ax.annotate("at share 1 each lane is one platoon:\nits size is the vehicles per lane",
                    (0.0, 1.0), xycoords="axes fraction", xytext=(4, -4),
                    textcoords="offset points", ha="left", va="top", fontsize="x-small",
                    color="0.3")


MAX_SERIES = 6            # lines in one panel at most; more are faceted
_SHARE_MARGIN = 0.06      # the share axis: 0 to 1 and this much either side


def _share_axis(ax: Any, shares: List[float]) -> None:
    """A share axis from 0 to 1, ticked at the shares swept: a single
    share is one place on it, not an axis of its own."""
    ax.set_xlim(-_SHARE_MARGIN, 1 + _SHARE_MARGIN)
    ax.set_xticks(shares if len(shares) > 1 else sorted({0.0, 1.0} | set(shares)))
    ax.set_xlabel("connected share")
    ax.xaxis.set_tick_params(labelbottom=True)


def _model_chunks(models: List[str], per_model: int) -> List[List[str]]:
    """The models in groups whose lines (`per_model` each) fit a panel."""
    size = max(1, MAX_SERIES // max(1, per_model))
    return [models[k:k + size] for k in range(0, len(models), size)] or [[]]


def _point(ax: Any, x: float, e: Dict[str, Any], colour: str, marker: str,
           hollow: bool) -> None:
    low = e["mean"] - e["ci95"][0] if e["ci95"] else 0
    high = e["ci95"][1] - e["mean"] if e["ci95"] else 0
    ax.errorbar([x], [e["mean"]], yerr=[[low], [high]], color=colour, marker=marker,
                markerfacecolor="white" if hollow else colour, markersize=6,
                linestyle="none", capsize=3, linewidth=1.2, zorder=3)


class Axis:
    """What a sweep figure draws along x: the demand asked where the sweep
    varies it (on the on-ramp the mainline's and the ramp's together),
    otherwise the share; and the other of the two, which the lines (or,
    past MAX_SERIES, the facets) tell apart."""

    def __init__(self, p: Dict[str, Any], entries: List[Dict[str, Any]]) -> None:
        from .statistics import demand
        self.flows = sorted({_flow(e.get("flow")) for e in entries},
                            key=lambda f: demand(dict(p, flow=_number_or_text(f))))
        self.shares = sorted({float(e["share"]) for e in entries})
        self.by_demand = len(self.flows) > 1
        self.asked = sorted({_asked(p, e) for e in entries})
        self.ramp_varied = any("ramp_flow" in e for e in entries)
        self.p = p
        # the other dimension's values, with the options a sweep varies
        # beyond it (sweep --vary), in the order of the sweep
        levels: List[str] = []
        for e in entries:
            if _level(e) not in levels:
                levels.append(_level(e))
        base = (["share %g" % v for v in self.shares] if self.by_demand
                else ["%s veh/h" % f for f in self.flows])
        self._others = [b + (", " + w if w else "") for b in base for w in levels]

    def x(self, e: Dict[str, Any]) -> float:
        return _asked(self.p, e) if self.by_demand else float(e["share"])

    def other(self, e: Dict[str, Any]) -> str:
        """The value of the dimension that is not on x, and of the options
        varied beyond it, as the legend names them."""
        base = "share %g" % e["share"] if self.by_demand else "%s veh/h" % _flow(e.get("flow"))
        level = _level(e)
        return base + (", " + level if level else "")

    def others(self) -> List[str]:
        return list(self._others)

    def finish(self, ax: Any) -> None:
        if self.by_demand:
            values = self.asked
            ax.set_xticks(values)
            span = (values[-1] - values[0]) or values[0]
            ax.set_xlim(values[0] - 0.12 * span, values[-1] + 0.12 * span)
            ax.set_xlabel(_demand_label(self.p, self.ramp_varied))
            ax.xaxis.set_tick_params(labelbottom=True)
        else:
            _share_axis(ax, self.shares)

    def dodge(self, k: int, count: int) -> float:
        """A line's shift along x, so that its intervals stand apart: none
        along the demand, whose value is the one asked."""
        if self.by_demand:
            return 0.0
        return (k - (count - 1) / 2) * 0.018


_DEMAND_KEYS = ("flow", "ramp_flow", "road", "duration", "warmup", "interval")


def _asked(p: Dict[str, Any], e: Dict[str, Any]) -> float:
    """The demand asked of an entry's runs: the sweep's options with the
    entry's own where it varies them (the ramp's demand, say)."""
    from .statistics import demand
    return demand(dict(p, **{k: e[k] for k in _DEMAND_KEYS if k in e}))


def _level(e: Dict[str, Any]) -> str:
    from .statistics import where
    return where(e)


def _number_or_text(flow: str) -> Any:
    try:
        return float(flow)
    except ValueError:
        return flow


Series = Tuple[Any, str, str]    # the kind (controller or pair), model, the other dimension


def _facets(entries: List[Dict[str, Any]], kinds: List[Any], kind_of: Any,
            axis: Axis) -> List[List[Series]]:
    """The series of the entries in groups of at most MAX_SERIES, one group
    a column of panels: each value of the other dimension a group of its
    own where they do not fit together, and the models apart where one
    value's do not fit either."""
    models = sorted({_model(e) for e in entries},
                    key=lambda m: CONNECTED_MODELS.index(m) if m in CONNECTED_MODELS else 9)
    others = axis.others()

    def present(kind: Any, model: str, other: str) -> bool:
        return any(kind_of(e) == kind and _model(e) == model and axis.other(e) == other
                   for e in entries)

    every = [(k, m, o) for o in others for m in models for k in kinds if present(k, m, o)]
    if len(every) <= MAX_SERIES:
        return [every]
    groups: List[List[Series]] = []
    for o in others:
        mine = [(k, m, other) for k, m, other in every if other == o]
        if len(mine) <= MAX_SERIES:
            groups.append(mine)
            continue
        for chunk in _model_chunks(models, len(kinds)):
            part = [series for series in mine if series[1] in chunk]
            if part:
                groups.append(part)
    return groups


def _facet_title(facet: List[Series], models: List[str]) -> str:
    others = sorted({o for _, _, o in facet})
    words = [others[0]] if len(others) == 1 else []
    chunk = sorted({m for _, m, _ in facet})
    if len(models) > 1 and len(chunk) < len(models):
        words.append(", ".join(MODEL_LABELS.get(m, m) for m in chunk))
    return "; ".join(words)


def _draw(pyplot: Any, entries: List[Dict[str, Any]], kinds: List[Any], kind_of: Any,
          colour_of: Any, label_of: Any, measures: List[Tuple[str, str, str]],
          axis: Axis, panel: Any, title: str, path: str) -> None:
    """One panel per measure (and facet), one line per series.  `panel(ax,
    name, label, unit, facet)` draws what a panel has besides its lines and
    gives the entries of a series: (series) -> entries, or None to draw the
    entries themselves."""
    from matplotlib.lines import Line2D
    facets = _facets(entries, kinds, kind_of, axis)
    models = sorted({_model(e) for e in entries},
                    key=lambda m: CONNECTED_MODELS.index(m) if m in CONNECTED_MODELS else 9)
    count = max(1, len(measures))
    if len(facets) == 1:
        columns = 1 if count == 1 else 2 if count <= 4 else 3
        rows = max(1, -(-count // columns))
        places = [(k // columns, k % columns) for k in range(count)]
    else:
        columns, rows = len(facets), count
        places = [(k, c) for c in range(columns) for k in range(count)]
    # a line style per value of the other dimension where a panel has more
    # than one (the legend names them); solid where each facet has one
    several = any(len({o for _, _, o in facet}) > 1 for facet in facets)
    styles = {o: _MODEL_STYLES[k % 4] if several else "-"
              for k, o in enumerate(axis.others())}
    styles.update({o: "-" for o in {axis.other(e) for e in entries} if o not in styles})
    marker = {m: _MODEL_MARKERS[CONNECTED_MODELS.index(m) % len(_MODEL_MARKERS)]
              if m in CONNECTED_MODELS else "o" for m in models}
    height = 3.1 * rows + 1.2
    figure, grid = pyplot.subplots(rows, columns, figsize=(4.6 * columns, height),
                                   squeeze=False)
    try:
        used = []
        for k, (r, c) in enumerate(places):
            facet = facets[0] if len(facets) == 1 else facets[c]
            name, label, unit = measures[k % count] if measures else ("", "", "")
            ax = grid[r][c]
            used.append(ax)
            if not measures:
                continue
            for j, (kind, model, other) in enumerate(facet):
                mine = [e for e in entries if kind_of(e) == kind and _model(e) == model
                        and axis.other(e) == other and e[name]["mean"] is not None]
                mine.sort(key=axis.x)
                if not mine:
                    continue
                shift = axis.dodge(j, len(facet))
                xs = [axis.x(e) + shift for e in mine]
                ys = [e[name]["mean"] for e in mine]
                low = [e[name]["mean"] - e[name]["ci95"][0] if e[name]["ci95"] else 0
                       for e in mine]
                high = [e[name]["ci95"][1] - e[name]["mean"] if e[name]["ci95"] else 0
                        for e in mine]
                ax.errorbar(xs, ys, yerr=[low, high], color=colour_of(kind),
                            marker=marker[model], linestyle=styles[other], capsize=3,
                            linewidth=1.2)
            panel(ax, name, label, unit)
            ax.grid(alpha=0.3)
            axis.finish(ax)
            bottom = (k % count == count - 1) if len(facets) > 1 else k + columns >= count
            if not bottom:
                ax.set_xlabel("")
            if len(facets) > 1 and k % count == 0:
                ax.set_title(_facet_title(facet, models), fontsize="medium")
        for r in range(rows):
            for c in range(columns):
                if grid[r][c] not in used:
                    grid[r][c].set_visible(False)
        handles = []
        for kind in kinds:
            if any(series[0] == kind for facet in facets for series in facet):
                handles.append(Line2D([], [], color=colour_of(kind), linewidth=2,
                                      label=label_of(kind)))
        if len(models) > 1 or models != ["krauss"]:
            handles += [Line2D([], [], color="black", marker=marker[m], linestyle="none",
                               label="connected " + MODEL_LABELS.get(m, m)) for m in models]
        if several:
            handles += [Line2D([], [], color="black", linestyle=styles[o], label=o)
                        for o in axis.others()]
        title_lines = title.count("\n") + 1
        figure.suptitle(title, y=1 - 0.05 / height, fontsize="medium", va="top")
        per_row = 4
        legend_top = 1 - (0.1 + 0.2 * title_lines) / height
        figure.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, legend_top),
                      fontsize="small", ncol=min(per_row, len(handles)) or 1, frameon=False)
        legend_rows = -(-len(handles) // per_row)
        figure.tight_layout(rect=(0, 0, 1, legend_top - (0.2 * legend_rows) / height))
        save(figure, path)
    finally:
        pyplot.close(figure)


def write_sweep_plot(path: str, result: Dict[str, Any]) -> None:
    """Each of a sweep's measures against the demand asked (or, where the
    sweep has one demand, the share), one colour per controller and one
    marker per car-following model, the 95 % intervals as error bars; the
    outflow as each controller's paired difference to no control on the
    same seeds (PAIRED_PANELS), said so on its panel; a measure that is 0
    in every run named in the title instead of drawn."""
    from .statistics import varying
    pyplot = _pyplot()
    groups = at_reference(result, result["groups"])
    measures, flat = varying(groups)
    controllers = sorted({g["controller"] for g in groups}, key=list(LABELS).index)
    differences = at_reference(result, result.get("differences", []))
    paired = "none" in controllers and any(e["second"] == "none" for e in differences)
    axis = Axis(result["parameters"], groups)
    # the outflow panel's entries: the differences to none, under the
    # first controller's name
    entries = list(groups)
    if paired:
        entries += [dict(e, controller=e["first"], _paired=True) for e in differences
                    if e["second"] == "none"]

    def panel(ax: Any, name: str, label: str, unit: str) -> None:
        if paired and name in PAIRED_PANELS:
            ax.axhline(0, color=COLOURS["none"], linewidth=1.2)
            ax.set_ylabel(_ylabel("difference in " + label, unit))
            ax.set_title("difference to no control, paired on the same seeds",
                         fontsize="x-small", loc="right", color="0.3")
        else:
            ax.set_ylabel(_ylabel(label, unit))
        _share_one_note(ax, name, axis.shares)

    def kind_of(e: Dict[str, Any]) -> Any:
        return e["controller"]

    # a measure of PAIRED_PANELS takes the differences' entries, the others
    # the groups'
    by_measure: Dict[str, List[Dict[str, Any]]] = {}
    for name, _, _ in measures:
        if paired and name in PAIRED_PANELS:
            by_measure[name] = [e for e in entries if e.get("_paired")]
        else:
            by_measure[name] = [e for e in entries if not e.get("_paired")]
    merged = _per_measure(by_measure, measures)
    p = result["parameters"]
    _draw(pyplot, merged, controllers, kind_of, COLOURS.__getitem__, LABELS.__getitem__,
          measures, axis, panel,
          _title(p, "", flat, result.get("dimensions")) + _at_note(result), path)


def _per_measure(by_measure: Dict[str, List[Dict[str, Any]]],
                 measures: List[Tuple[str, str, str]]) -> List[Dict[str, Any]]:
    """One entry per series and place, holding each measure's estimate from
    the entries meant for that measure's panel (an absent one as None)."""
    keyed: Dict[Tuple[Any, ...], Dict[str, Any]] = {}
    empty = {"n": 0, "mean": None, "ci95": None}
    names = {name for name, _, _ in measures}
    for name, _, _ in measures:
        for e in by_measure[name]:
            key = (e["controller"], _model(e), _flow(e.get("flow")), e["share"], _level(e))
            entry = keyed.get(key)
            if entry is None:
                entry = keyed[key] = {k: v for k, v in e.items()
                                      if k not in names and not k.startswith("_")}
                for other in names:
                    entry[other] = empty
            entry[name] = e[name]
    return list(keyed.values())


def _title(p: Dict[str, Any], what: str, flat: List[Tuple[str, str, str]],
           dimensions: Optional[Dict[str, Any]] = None) -> str:
    """A sweep figure's title: the road, `what` the figure shows, the
    demand, the runs and the options that decide them."""
    flat_words = ("\n" + _flat_note(flat)[2:]) if flat else ""
    return ("%s%s%s, %s per run, %d seeds: mean and 95 %% interval%s\n%s%s"
            % (road_title(p), what, _demand(p, dimensions), _duration(p), len(p["seeds"]),
               flat_words, road_words(p), _models_of_sweep(p)))


def write_differences_plot(path: str, result: Dict[str, Any]) -> None:
    """The paired differences of each measure (first − second on the same
    seeds) against the demand asked (or the share), one colour per
    comparison, with the zero line; every panel says it is a difference."""
    from .statistics import PAIRS, varying
    pyplot = _pyplot()
    entries = at_reference(result, result["differences"])
    measures, flat = varying(entries)
    colours = {("korrin", "none"): "tab:blue", ("simpla", "none"): "tab:green",
               ("korrin", "simpla"): "tab:purple"}
    pairs = [pair for pair in PAIRS if any((e["first"], e["second"]) == pair for e in entries)]
    axis = Axis(result["parameters"], entries)

    def panel(ax: Any, name: str, label: str, unit: str) -> None:
        ax.axhline(0, color="black", linewidth=0.8)
        ax.set_ylabel(_ylabel("difference in " + label, unit))
        _share_one_note(ax, name, axis.shares)

    _draw(pyplot, entries, pairs, lambda e: (e["first"], e["second"]), colours.__getitem__,
          lambda pair: "%s \u2212 %s" % pair, measures, axis, panel,
          _title(result["parameters"], "paired differences on the same seeds, ", flat,
                 result.get("dimensions"))
          + _at_note(result), path)


# The capacity figure's panels a row where there are more than one more.
CAPACITY_COLUMNS = 3


def write_capacity_plot(path: str, result: Dict[str, Any]) -> None:
    """A bottleneck sweep's discharge against the demand asked (on the
    on-ramp the mainline's and the ramp's together), one panel per share,
    one colour per controller and one marker per car-following model, with
    the line where the discharge equals the demand; a point whose mean
    discharge is within 5 % of its demand is hollow (not saturated: it
    shows the demand, not a capacity).  A last panel gives the capacity
    (the curve's plateau) per controller against the share, hollow where
    the controller's own discharge did not saturate there.  At most MAX_SERIES lines a panel: more
    models go into rows of their own.  More than CAPACITY_COLUMNS + 1 panels
    wrap into rows of CAPACITY_COLUMNS.  Every axis of a flow starts at 0."""
    from matplotlib.lines import Line2D
    from .statistics import DISCHARGE, SATURATED
    pyplot = _pyplot()
    groups = [g for g in at_reference(result, result["groups"])
              if g[DISCHARGE]["mean"] is not None]
    shares = sorted({g["share"] for g in groups})
    controllers = sorted({g["controller"] for g in groups}, key=list(LABELS).index)
    p = result["parameters"]
    models = sorted({_model(g) for g in groups},
                    key=lambda m: CONNECTED_MODELS.index(m) if m in CONNECTED_MODELS else 9)
    # a row of panels per group of models and per level of the options a
    # sweep varies beyond these (sweep --vary)
    levels: List[str] = []
    for g in groups:
        if _level(g) not in levels:
            levels.append(_level(g))
    chunks = [(chunk, level) for level in levels
              for chunk in _model_chunks(models, len(controllers))]
    # a chunk's panels (one per share, then the capacity's) in rows of at
    # most CAPACITY_COLUMNS
    panels = len(shares) + 1
    columns = panels if panels <= CAPACITY_COLUMNS + 1 else CAPACITY_COLUMNS
    per_chunk = -(-panels // columns)
    rows = per_chunk * len(chunks)
    figure, axes = pyplot.subplots(rows, columns, figsize=(4.4 * columns, 3.4 * rows + 1.0),
                                   squeeze=False)
    grid = [[axes[r * per_chunk + i // columns][i % columns] for i in range(panels)]
            for r in range(len(chunks))]
    for i in range(panels, per_chunk * columns):
        for r in range(len(chunks)):
            axes[r * per_chunk + i // columns][i % columns].set_visible(False)
    try:
        asked = sorted({_asked(p, g) for g in groups})
        ramp_varied = any("ramp_flow" in g for g in groups)
        # the scale: the demands asked and the mean discharges (an interval
        # beyond it is cut at the panel's edge)
        top = 1.1 * max(asked + [g[DISCHARGE]["mean"] for g in groups] + [1.0])
        marker = {m: _MODEL_MARKERS[CONNECTED_MODELS.index(m) % len(_MODEL_MARKERS)]
                  if m in CONNECTED_MODELS else "o" for m in models}
        for r, (chunk, level) in enumerate(chunks):
            for c, share in enumerate(shares):
                ax = grid[r][c]
                ax.plot([0, top], [0, top], color="0.5", linestyle="--",
                        linewidth=0.8, zorder=1)
                for controller in controllers:
                    for model in chunk:
                        mine = sorted((g for g in groups if g["share"] == share
                                       and g["controller"] == controller
                                       and _model(g) == model and _level(g) == level),
                                      key=lambda g: _asked(p, g))
                        xs = [_asked(p, g) for g in mine]
                        if not mine:
                            continue
                        ax.plot(xs, [g[DISCHARGE]["mean"] for g in mine],
                                color=COLOURS[controller], linewidth=1.0, alpha=0.6, zorder=2)
                        for x, g in zip(xs, mine):
                            _point(ax, x, g[DISCHARGE], COLOURS[controller], marker[model],
                                   g[DISCHARGE]["mean"] >= (1 - SATURATED) * x)
                ax.set_xlim(0, top)
                ax.set_ylim(0, top)
                ax.set_xticks([0.0] + asked)
                ax.tick_params(axis="x", labelrotation=30 if len(asked) > 3 else 0)
                ax.grid(alpha=0.3)
                ax.set_xlabel(_demand_label(p, ramp_varied))
                ax.set_ylabel("discharge, veh/h")
                name = "connected share %g" % share
                if len(chunks) > 1:
                    name += " (%s)" % ", ".join([MODEL_LABELS.get(m, m) for m in chunk
                                                 if len(models) > 1] + [level] * bool(level))
                ax.set_title(name, fontsize="medium")
            last = grid[r][len(shares)]
            for k, controller in enumerate(controllers):
                for model in chunk:
                    mine = sorted((e for e in at_reference(result, result.get("capacity", []))
                                   if e["controller"] == controller and _model(e) == model
                                   and _level(e) == level
                                   and e[DISCHARGE]["mean"] is not None),
                                  key=lambda e: float(e["share"]))
                    if not mine:
                        continue
                    shift = (k - (len(controllers) - 1) / 2) * 0.02
                    last.plot([e["share"] + shift for e in mine],
                              [e[DISCHARGE]["mean"] for e in mine], color=COLOURS[controller],
                              linewidth=1.0, alpha=0.6, zorder=2)
                    for e in mine:
                        _point(last, e["share"] + shift, e[DISCHARGE], COLOURS[controller],
                               marker[model], not _saturated(p, groups, e))
            _share_axis(last, shares)
            last.set_ylim(0, top)
            last.set_ylabel("capacity (plateau), veh/h")
            last.grid(alpha=0.3)
            last.set_title("capacity", fontsize="medium")
        handles = [Line2D([], [], color=COLOURS[c], linewidth=2, label=LABELS[c])
                   for c in controllers]
        if len(models) > 1 or models != ["krauss"]:
            handles += [Line2D([], [], color="black", marker=marker[m], linestyle="none",
                               label="connected " + MODEL_LABELS.get(m, m)) for m in models]
        handles += [Line2D([], [], color="black", marker="o", linestyle="none",
                           label="saturated: a capacity"),
                    Line2D([], [], color="black", marker="o", markerfacecolor="white",
                           linestyle="none",
                           label="hollow: not saturated (discharge within %d %% of the demand)"
                           % round(100 * SATURATED)),
                    Line2D([], [], color="0.5", linestyle="--", linewidth=0.8,
                           label="discharge = demand")]
        title = ["%sdischarge %g m past the bottleneck against the demand, %s per run, "
                 "%d seeds: mean and 95 %% interval"
                 % (road_title(p), 100.0, _duration(p), len(p["seeds"])), road_words(p)]
        if _models_of_sweep(p):
            title.append(_models_of_sweep(p)[2:])
        height = figure.get_figheight()
        figure.suptitle("\n".join(title), y=1 - 0.05 / height, fontsize="medium", va="top")
        per_row = 3 if columns < 3 else 4
        legend_top = 1 - (0.1 + 0.2 * len(title)) / height
        figure.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, legend_top),
                      fontsize="small", ncol=per_row, frameon=False)
        legend_rows = -(-len(handles) // per_row)
        figure.tight_layout(rect=(0, 0, 1, legend_top - (0.2 * legend_rows - 0.1) / height))
        save(figure, path)
    finally:
        pyplot.close(figure)


def _saturated(p: Dict[str, Any], groups: List[Dict[str, Any]], e: Dict[str, Any]) -> bool:
    """Whether a capacity entry's own controller fell short of the demand
    (by more than SATURATED) at every demand of its plateau: a capacity
    of its own, whatever the others did."""
    from .statistics import DISCHARGE, SATURATED
    mine = [g for g in groups if g["controller"] == e["controller"]
            and g["share"] == e["share"] and _model(g) == _model(e)
            and _level(g) == _level(e) and g["flow"] in e["flows"]]
    return bool(mine) and all(g[DISCHARGE]["mean"] < (1 - SATURATED) * _asked(p, g)
                              for g in mine)


def _demand_label(p: Dict[str, Any], ramp_varied: bool = False) -> str:
    """The demand axis: on the on-ramp, the mainline's and the ramp's."""
    if (p.get("road") or "") == "on-ramp":
        if ramp_varied:
            return "demand asked, veh/h (mainline + ramp)"
        ramp = p.get("ramp_flow")
        return "demand asked, veh/h (mainline + ramp %s)" % (
            "600" if ramp is None else _flow(ramp))
    return "demand asked, veh/h"


def draw(out: str) -> List[str]:
    """sweep.png, sweep-differences.png and, for a road with a bottleneck,
    sweep-capacity.png, from sweep.json."""
    path = os.path.join(out, SWEEP_PLOT)
    with open(os.path.join(out, SWEEP), encoding="utf-8") as f:
        result = json.load(f)
    if not isinstance(result, dict):
        raise ValueError("%s is not a sweep's result (not a JSON object)"
                         % os.path.join(out, SWEEP))
    write_sweep_plot(path, result)
    drawn = [path]
    if "differences" in result:
        path = os.path.join(out, DIFFERENCES_PLOT)
        write_differences_plot(path, result)
        drawn.append(path)
    if result.get("capacity"):
        path = os.path.join(out, CAPACITY_PLOT)
        write_capacity_plot(path, result)
        drawn.append(path)
    from . import sensitivity_plot
    if sensitivity_plot.panels(result) and any(
            e["second"] == "none" for e in result.get("differences", [])):
        path = os.path.join(out, SENSITIVITY_PLOT)
        sensitivity_plot.write_sensitivity_plot(path, result)
        drawn.append(path)
    return drawn
