"""sweep.png and sweep-differences.png: a sweep's statistics against the
share; sweep-capacity.png, for a road with a bottleneck: the discharge
against the demand and the capacity; and for a sweep that varies other
options, sweep-sensitivity.png (sensitivity_plot.py); drawn from
sweep.json."""

from __future__ import annotations

import json
import os
from typing import Any, Dict, List, Tuple

from ..bridge.models import CONNECTED_MODELS, GAP_MODELS, SUMO_NAMES
from ..outputs.drawing import COLOURS, LABELS, pyplot as _pyplot, road_title, road_words, save
from ..outputs.names import (CAPACITY_PLOT, DIFFERENCES_PLOT, SENSITIVITY_PLOT, SWEEP,
                             SWEEP_PLOT)
from ..run.run_plot import models_of_run


def _panels(pyplot: Any, count: int) -> Any:
    columns = 1 if count == 1 else 2 if count <= 4 else 3
    rows = max(1, -(-count // columns))
    figure, axes = pyplot.subplots(rows, columns, figsize=(4.6 * columns, 3.3 * rows),
                                   sharex=True, squeeze=False)
    for ax in axes.flat[count:]:
        ax.set_visible(False)
    return figure, list(axes.flat[:count]), axes


_MODEL_STYLES = ("-", "--", ":", "-.")
_MODEL_MARKERS = ("o", "s", "^", "D")


def _bars(ax: Any, points: List[Any], shift: float, colour: str, label: str,
          style: int = 0) -> None:
    xs = [share + shift for share, _ in points]
    ys = [e["mean"] for _, e in points]
    low = [e["mean"] - e["ci95"][0] if e["ci95"] else 0 for _, e in points]
    high = [e["ci95"][1] - e["mean"] if e["ci95"] else 0 for _, e in points]
    ax.errorbar(xs, ys, yerr=[low, high], color=colour, marker=_MODEL_MARKERS[style % 4],
                linestyle=_MODEL_STYLES[style % 4], capsize=3, linewidth=1.2, label=label)


def _model(entry: Dict[str, Any]) -> str:
    return str(entry.get("connected_model") or "krauss")


def _flow(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)


Variant = Tuple[str, str, str]    # connected model, demand, the other dimensions


def _variant(entry: Dict[str, Any]) -> Variant:
    from .statistics import where
    return (_model(entry), _flow(entry.get("flow")), where(entry))


def at_reference(result: Dict[str, Any], entries: List[Dict[str, Any]]
                 ) -> List[Dict[str, Any]]:
    """The entries with every option the sweep varies beyond the model, the
    demand and the share at its reference level: the figures against the
    share draw those (the sensitivity figure draws the other levels)."""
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


def _lines(entries: List[Dict[str, Any]], kinds: List[Any], kind_of: Any) -> List[Any]:
    """(kind, variant: connected model and demand) of the entries, by
    model, then demand, then kind."""
    demands: List[str] = []
    for e in entries:
        if _flow(e.get("flow")) not in demands:
            demands.append(_flow(e.get("flow")))
    of = [_variant(e) for e in entries]
    others: List[str] = []
    for v in of:
        if v[2] not in others:
            others.append(v[2])
    found = sorted(set(of), key=lambda v: (CONNECTED_MODELS.index(v[0]) if v[0] in CONNECTED_MODELS
                                           else 9, demands.index(v[1]), others.index(v[2])))
    present = {(kind_of(e), v) for e, v in zip(entries, of)}
    return [(kind, variant) for variant in found for kind in kinds
            if (kind, variant) in present]


def _by_line(entries: List[Dict[str, Any]], kind_of: Any) -> Dict[Any, List[Dict[str, Any]]]:
    """The entries of each line: by kind and variant."""
    found: Dict[Any, List[Dict[str, Any]]] = {}
    for e in entries:
        found.setdefault((kind_of(e), _variant(e)), []).append(e)
    return found


def _legend(text: str, variant: Variant, variants: List[Variant]) -> str:
    """A line's label: the model and the demand where the sweep has more
    than one of them."""
    if len({v[0] for v in variants}) > 1:
        text += ", " + SUMO_NAMES[variant[0]]
    if len({v[1] for v in variants}) > 1:
        text += ", %s veh/h" % variant[1]
    if variant[2]:
        text += ", " + variant[2]
    return text


def _models_of_sweep(p: Dict[str, Any]) -> str:
    """A sweep's car-following models for its title, as a run's; with more
    than one connected model the legend names each."""
    found = p.get("connected_models") or ["krauss"]
    if len(found) == 1:
        return models_of_run(dict(p, connected_model=found[0]))
    gap = p.get("connected_gap")
    text = "connected %s" % ", ".join(SUMO_NAMES[m] for m in found)
    if gap is not None:
        gapped = [SUMO_NAMES[m] for m in found if m in GAP_MODELS]
        text += ", %s at %g s" % (" and ".join(gapped), gap)
    return "; %s, common %s" % (text, SUMO_NAMES[p.get("common_model", "krauss")])


def _finish(figure: Any, axes: Any, used: List[Any], title: str, path: str) -> None:
    for ax in used:
        ax.grid(alpha=0.3)
    columns = axes.shape[1]
    for k, ax in enumerate(used):
        if k + columns >= len(used):
            ax.set_xlabel("connected share")
            ax.xaxis.set_tick_params(labelbottom=True)
    height = figure.get_figheight()
    figure.suptitle(title, y=1 - 0.05 / height, fontsize="medium")
    if used:
        handles, labels = used[0].get_legend_handles_labels()
        # Up to four entries a row (two of long labels: a sweep that varies
        # other options names them): a sweep of several demands has more.
        per_row = 2 if labels and max(len(t) for t in labels) > 40 else 4
        if handles:
            figure.legend(handles, labels, loc="upper center",
                          bbox_to_anchor=(0.5, 1 - 0.5 / height),
                          fontsize="small", ncol=min(len(handles), per_row)
                          if len(handles) > 6 or per_row == 2 else len(handles),
                          frameon=False)
    rows = -(-len(handles) // per_row) if used and (len(handles) > 6 or per_row == 2) else 1
    figure.tight_layout(rect=(0, 0, 1, 1 - (0.85 + 0.2 * (rows - 1)) / height))
    save(figure, path)


def _duration(p: Dict[str, Any]) -> str:
    """"600 s", or the words for durations that a sweep varies."""
    return "varied seconds" if p.get("duration") is None else "%g s" % p["duration"]


def _demand(p: Dict[str, Any]) -> str:
    """The demand of a sweep's title: its flow, or its list of demands."""
    flows = p.get("flows")
    if not flows:
        flow = p["flow"]
        if flow is None:
            return "varied demands"
        return ("%g" % flow if isinstance(flow, (int, float)) else str(flow)) + " veh/h"
    return "demands " + "; ".join("%g" % f if isinstance(f, (int, float)) else str(f)
                                  for f in flows) + " veh/h"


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


def write_sweep_plot(path: str, result: Dict[str, Any]) -> None:
    """Each of a sweep's measures against the share, one line per
    controller, the 95 % intervals as error bars; the outflow as each
    controller's paired difference to no control (PAIRED_PANELS); a measure
    that is 0 in every run named in the title instead of drawn."""
    from .statistics import varying
    pyplot = _pyplot()
    measures, flat = varying(at_reference(result, result["groups"]))
    figure, used, axes = _panels(pyplot, max(1, len(measures)))
    try:
        groups = at_reference(result, result["groups"])
        controllers = sorted({g["controller"] for g in groups}, key=list(LABELS).index)
        lines = _lines(groups, controllers, lambda g: g["controller"])
        variants = sorted({v for _, v in lines}, key=[v for _, v in lines].index)
        shares = sorted({g["share"] for g in groups})
        differences = at_reference(result, result.get("differences", []))
        offset = 0.006   # apart, so that the controllers' bars do not overlap
        group_lines = _by_line(groups, lambda g: g["controller"])
        pair_lines = _by_line(differences, lambda e: (e["first"], e["second"]))
        for ax, (name, label, unit) in zip(used, measures):
            paired = name in PAIRED_PANELS and "none" in controllers and \
                any(e["second"] == "none" for e in differences)
            for k, (controller, variant) in enumerate(lines):
                shift = (k - (len(lines) - 1) / 2) * offset
                legend = _legend(LABELS[controller], variant, variants)
                style = variants.index(variant)
                if paired:
                    if controller == "none":
                        ax.axhline(0, color=COLOURS["none"], linewidth=1.2, label=legend,
                                   linestyle=_MODEL_STYLES[style % 4])
                        continue
                    points = [(e["share"], e[name])
                              for e in pair_lines.get(((controller, "none"), variant), [])
                              if e[name]["mean"] is not None]
                else:
                    points = [(g["share"], g[name])
                              for g in group_lines.get((controller, variant), [])
                              if g[name]["mean"] is not None]
                if points:
                    _bars(ax, points, shift, COLOURS[controller], legend, style)
            if paired:
                ax.set_ylabel(_ylabel(label + " \u2212 no control's", unit))
                ax.set_title("paired: the same seeds", fontsize="x-small", loc="right",
                             color="0.3")
            else:
                ax.set_ylabel(_ylabel(label, unit))
            _share_one_note(ax, name, shares)
        p = result["parameters"]
        _finish(figure, axes, used, _title(p, "", flat) + _at_note(result), path)
    finally:
        pyplot.close(figure)


def _title(p: Dict[str, Any], what: str, flat: List[Tuple[str, str, str]]) -> str:
    """A sweep figure's title: the road, `what` the figure shows, the
    demand, the runs and the options that decide them."""
    return ("%s%s%s, %s per run, %d seeds: mean and 95 %% interval%s\n%s%s"
            % (road_title(p), what, _demand(p), _duration(p), len(p["seeds"]),
               _flat_note(flat), road_words(p), _models_of_sweep(p)))


def write_differences_plot(path: str, result: Dict[str, Any]) -> None:
    """The paired differences of each measure against the share, one line
    per comparison, their 95 % intervals as error bars, and the zero line."""
    from .statistics import PAIRS, varying
    pyplot = _pyplot()
    entries = at_reference(result, result["differences"])
    measures, flat = varying(entries)
    figure, used, axes = _panels(pyplot, max(1, len(measures)))
    try:
        colours = {("korrin", "none"): "tab:blue", ("simpla", "none"): "tab:green",
                   ("korrin", "simpla"): "tab:purple"}
        pairs = [pair for pair in PAIRS
                 if any((e["first"], e["second"]) == pair for e in entries)]
        lines = _lines(entries, pairs, lambda e: (e["first"], e["second"]))
        variants = sorted({v for _, v in lines}, key=[v for _, v in lines].index)
        offset = 0.006
        by_line = _by_line(entries, lambda e: (e["first"], e["second"]))
        for ax, (name, label, unit) in zip(used, measures):
            ax.axhline(0, color="black", linewidth=0.8)
            for k, (pair, variant) in enumerate(lines):
                points = [(e["share"], e[name]) for e in by_line.get((pair, variant), [])
                          if e[name]["mean"] is not None]
                if points:
                    _bars(ax, points, (k - (len(lines) - 1) / 2) * offset, colours[pair],
                          _legend("%s \u2212 %s" % pair, variant, variants),
                          variants.index(variant))
            ax.set_ylabel(_ylabel(label, unit))
        shares = sorted({e["share"] for e in entries})
        for ax, (name, _, _) in zip(used, measures):
            _share_one_note(ax, name, shares)
        p = result["parameters"]
        _finish(figure, axes, used,
                _title(p, "paired differences on the same seeds, ", flat) + _at_note(result),
                path)
    finally:
        pyplot.close(figure)


def write_capacity_plot(path: str, result: Dict[str, Any]) -> None:
    """A bottleneck sweep's discharge against the demand, one panel per
    share and one line per controller, with the line where the discharge
    equals the demand; and a last panel of the capacity (the curve's
    plateau) per controller against the share, all with 95 % intervals."""
    from .statistics import DISCHARGE, demand
    pyplot = _pyplot()
    groups = [g for g in at_reference(result, result["groups"])
              if g[DISCHARGE]["mean"] is not None]
    shares = sorted({g["share"] for g in groups})
    controllers = sorted({g["controller"] for g in groups}, key=list(LABELS).index)
    p = result["parameters"]
    count = len(shares) + 1
    columns = 2 if count <= 4 else 3
    rows = -(-count // columns)
    figure, grid = pyplot.subplots(rows, columns, figsize=(4.6 * columns, 3.3 * rows),
                                   squeeze=False)
    for ax in grid.flat[count:]:
        ax.set_visible(False)
    used = list(grid.flat[:count])
    try:
        # one line per controller and connected model; the demand is the x axis
        from .statistics import where
        models = sorted({_model(g) for g in groups},
                        key=lambda m: CONNECTED_MODELS.index(m) if m in CONNECTED_MODELS else 9)
        # the other dimensions' levels, each a line of its own
        levels: List[str] = []
        for g in groups:
            if where(g) not in levels:
                levels.append(where(g))

        def kind(g: Dict[str, Any]) -> Tuple[str, str]:
            return (_model(g), where(g))

        lines = [(c, (m, w)) for m in models for w in levels for c in controllers
                 if any(g["controller"] == c and kind(g) == (m, w) for g in groups)]

        def legend(controller: str, variant: Tuple[str, str]) -> str:
            model, level = variant
            return (LABELS[controller] + (", " + SUMO_NAMES[model] if len(models) > 1 else "")
                    + (", " + level if level and len(levels) > 1 else ""))

        def style(variant: Tuple[str, str]) -> int:
            return models.index(variant[0]) * len(levels) + levels.index(variant[1])

        top = 0.0
        for ax, share in zip(used, shares):
            for k, (controller, model) in enumerate(lines):
                mine = [g for g in groups if g["share"] == share
                        and g["controller"] == controller and kind(g) == model]
                xs = [demand(dict(p, flow=g["flow"])) for g in mine]
                points = sorted(zip(xs, [g[DISCHARGE] for g in mine]), key=lambda q: q[0])
                if points:
                    _bars(ax, points, (k - (len(lines) - 1) / 2) * 15.0,
                          COLOURS[controller], legend(controller, model), style(model))
                    top = max([top] + xs)
            ax.set_title("connected share %g" % share, fontsize="medium")
            ax.set_ylabel("discharge, veh/h")
        for ax in used[:len(shares)]:
            ax.plot([0, top * 1.05], [0, top * 1.05], color="0.5", linestyle="--",
                    linewidth=0.8, label="discharge = demand")
            ax.set_xlim(left=min(min(demand(dict(p, flow=g["flow"])) for g in groups) * 0.9,
                                 top) if groups else 0)
            ax.set_ylim(bottom=0)
            ax.grid(alpha=0.3)
            ax.set_xlabel("demand, veh/h")
            ax.xaxis.set_tick_params(labelbottom=True)
        last = used[len(shares)]
        for k, (controller, model) in enumerate(lines):
            points = [(e["share"], e[DISCHARGE])
                      for e in at_reference(result, result.get("capacity", []))
                      if e["controller"] == controller and kind(e) == model
                      and e[DISCHARGE]["mean"] is not None]
            if points:
                _bars(last, points, (k - (len(lines) - 1) / 2) * 0.01,
                      COLOURS[controller], legend(controller, model), style(model))
        last.set_ylabel("capacity (plateau), veh/h")
        last.set_xlabel("connected share")
        last.xaxis.set_tick_params(labelbottom=True)
        last.grid(alpha=0.3)
        last.set_title("capacity", fontsize="medium")
        title = ["%sdischarge %g m past the bottleneck against the demand, %s per run, "
                 "%d seeds: mean and 95 %% interval"
                 % (road_title(p), 100.0, _duration(p), len(p["seeds"])), road_words(p)]
        if _models_of_sweep(p):
            title.append(_models_of_sweep(p)[2:])
        figure.suptitle("\n".join(title), y=0.995, fontsize="medium")
        handles, labels = used[0].get_legend_handles_labels()
        # the title's lines, then the legend's (four entries a line), in
        # inches of the figure's height, above the panels
        height = 3.3 * rows
        top = 1 - (0.08 + 0.2 * len(title)) / height
        if handles:
            figure.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, top),
                          fontsize="small", ncol=min(len(handles), 4), frameon=False)
            top -= (0.05 + 0.2 * -(-len(handles) // 4)) / height
        figure.tight_layout(rect=(0, 0, 1, top))
        save(figure, path)
    finally:
        pyplot.close(figure)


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
