"""sweep-sensitivity.png: why a controller wins or loses.  For a sweep
that varies options beyond the share, one panel per option: each
controller's paired difference to no control of the sweep's headline
measure (the discharge at a bottleneck, else the travel time) at each of
the option's levels, the other options at their reference levels, one
line per connected share, with 95 % intervals; drawn from sweep.json."""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..outputs.drawing import COLOURS, pyplot as _pyplot, road_title, road_words, save
from ..measure_table import BY_NAME
from ..options import BY_NAME as OPTIONS
from .statistics import DISCHARGE

# The dimensions that are no panel: the share is each panel's lines, the
# seeds are the pairs, the controllers the differences.
_NOT_PANELS = ("share", "seed", "controller")
_MARKERS = ("o", "s", "^", "D", "v", "P")
_HEAD_IN = 1.3     # inches above the panels: the title's three lines and the legend


def panels(result: Dict[str, Any]) -> List[str]:
    """The options of a sweep's sensitivity figure: those it varies beyond
    the share; none for a sweep of sweep.json's former form."""
    dimensions = result.get("dimensions") or {}
    return [n for n, values in dimensions.items() if len(values) > 1 and n not in _NOT_PANELS]


def headline(result: Dict[str, Any]) -> str:
    """The measure the figure shows: the discharge where the runs have one."""
    if any((e.get(DISCHARGE) or {}).get("n") for e in result.get("differences", [])):
        return DISCHARGE
    return "totals_travel_time_s"


def reference(result: Dict[str, Any], name: str) -> Any:
    against = result.get("against") or {}
    return against[name] if name in against else result["dimensions"][name][0]


def _label(value: Any) -> str:
    return "%g" % value if isinstance(value, float) else str(value)


def _at_reference(entry: Dict[str, Any], result: Dict[str, Any], option: str) -> bool:
    """Whether `entry` has every varied option but `option` (and the share)
    at its reference level."""
    for name in panels(result):
        if name != option and name in entry and entry[name] != reference(result, name):
            return False
    return True


def _points(result: Dict[str, Any], option: str, pair: Tuple[str, str], share: float,
            measure: str) -> List[Tuple[int, Dict[str, Any]]]:
    levels = result["dimensions"][option]
    found = []
    for e in result["differences"]:
        if (e["first"], e["second"]) != pair or e["share"] != share \
                or not _at_reference(e, result, option) or e.get(option) not in levels:
            continue
        if e[measure]["mean"] is not None:
            found.append((levels.index(e[option]), e[measure]))
    return sorted(found, key=lambda p: p[0])


# Series in one panel at most: beyond it each controller gets panels of
# its own, one row of them per controller.
_MOST_SERIES = 6


def write_sensitivity_plot(path: str, result: Dict[str, Any],
                           measure: Optional[str] = None) -> None:
    pyplot = _pyplot()
    options = panels(result)
    measure = measure or headline(result)
    m = BY_NAME[measure]
    pairs = [(c, "none") for c in ("korrin", "simpla")
             if any((e["first"], e["second"]) == (c, "none") for e in result["differences"])]
    shares = sorted({e["share"] for e in result["differences"]})
    # Each panel: an option, and the controllers whose lines it draws.
    split = len(pairs) > 1 and len(pairs) * len(shares) > _MOST_SERIES
    groups = [[pair] for pair in pairs] if split else [pairs]
    columns = min(len(options), 3)
    rows = -(-len(options) // columns)
    figure, axes = pyplot.subplots(rows * len(groups), columns,
                                   figsize=(max(4.4 * columns, 8.0),
                                            3.2 * rows * len(groups) + _head(split)),
                                   squeeze=False)
    try:
        cells = [(g, option, axes[g * rows + k // columns][k % columns])
                 for g in range(len(groups)) for k, option in enumerate(options)]
        used = {id(ax) for _, _, ax in cells}
        for ax in axes.flat:
            if id(ax) not in used:
                ax.set_visible(False)
        for g, option, ax in cells:
            levels = result["dimensions"][option]
            ax.axhline(0, color="black", linewidth=0.8)
            lines = [(pair, share) for pair in groups[g] for share in shares]
            for k, (pair, share) in enumerate(lines):
                points = _points(result, option, pair, share, measure)
                if not points:
                    continue
                shift = (k - (len(lines) - 1) / 2) * 0.08
                _bars(ax, points, shift, _colour(pair, shares, share),
                      _legend(pair, share, len(pairs), len(shares), split), k)
            level = reference(result, option)
            ax.set_xticks(range(len(levels)))
            ax.set_xticklabels([_label(v) + (" (ref)" if v == level else "")
                                for v in levels], fontsize="small")
            ax.set_xlim(-0.5, len(levels) - 0.5)
            ax.set_xlabel(_axis(option, result["parameters"]))
            unit = ", " + m.shown_unit if m.shown_unit else ""
            if split:
                ax.set_title("%s − no control" % groups[g][0][0], fontsize="medium")
            ax.set_ylabel("%s − no control's%s" % (m.label, unit))
            ax.grid(alpha=0.3)
        _finish(figure, [ax for _, _, ax in cells], result, options, m.label or measure,
                len(shares) if split else 0)
        save(figure, path)
    finally:
        pyplot.close(figure)


def _axis(option: str, p: Dict[str, Any]) -> str:
    """The x axis of an option's panel: its name and unit."""
    if option == "control_every" and p.get("step_length"):
        return "control_every, steps of %g s" % p["step_length"]
    unit = OPTIONS[option].unit if option in OPTIONS else ""
    return "%s, %s" % (option, unit) if unit else option


def _bars(ax: Any, points: Sequence[Tuple[int, Dict[str, Any]]], shift: float, colour: str,
          label: str, style: int) -> None:
    xs = [x + shift for x, _ in points]
    ys = [e["mean"] for _, e in points]
    low = [e["mean"] - e["ci95"][0] if e["ci95"] else 0 for _, e in points]
    high = [e["ci95"][1] - e["mean"] if e["ci95"] else 0 for _, e in points]
    ax.errorbar(xs, ys, yerr=[low, high], color=colour, marker=_MARKERS[style % len(_MARKERS)],
                linestyle="-", capsize=3, linewidth=1.2, label=label)


def _colour(pair: Tuple[str, str], shares: List[float], share: float) -> Any:
    """The controller's colour, darker for a higher share."""
    from matplotlib import colors
    base = colors.to_rgb(COLOURS.get(pair[0], "tab:blue"))
    if len(shares) < 2:
        return base
    weight = 0.35 + 0.65 * shares.index(share) / (len(shares) - 1)
    return tuple(1 - weight * (1 - c) for c in base)


def _legend(pair: Tuple[str, str], share: float, pairs: int, shares: int,
            split: bool = False) -> str:
    if split:
        return "%s, share %g" % (pair[0], share)
    text = "connected share %g" % share
    return "%s \u2212 no control, %s" % (pair[0], text) if pairs > 1 else text


def _finish(figure: Any, axes: Sequence[Any], result: Dict[str, Any], options: List[str],
            label: str, per_row: int = 0) -> None:
    """The title and one legend above the panels; `per_row`: the legend
    in one row per controller of that many entries (panels split by
    controller), else from the first panel in up to 4 columns."""
    p = result["parameters"]
    seeds = len(p.get("seeds") or [])
    fixed = ", ".join("%s %s" % (n, _label(reference(result, n))) for n in options)
    title = ["%s%s, paired difference to no control at each option's levels, %d seeds: "
             "mean and 95 %% interval" % (road_title(p), label, seeds),
             "each panel with the other options at their reference (ref): " + fixed,
             road_words(p)]
    height = figure.get_figheight()
    figure.suptitle("\n".join(title), y=1 - 0.05 / height, fontsize="medium")
    if per_row:
        entries: Dict[str, Any] = {}
        for ax in axes:
            for handle, text in zip(*ax.get_legend_handles_labels()):
                entries.setdefault(text, handle)
        # matplotlib fills a legend column by column: interleave the
        # controllers so that each one reads along a row.
        rows: Dict[str, List[str]] = {}
        for text in entries:
            rows.setdefault(text.split(",")[0], []).append(text)
        per_row = max(len(row) for row in rows.values()) if rows else per_row
        labels = [row[c] for c in range(per_row) for row in rows.values() if c < len(row)]
        handles = [entries[t] for t in labels]
        ncol = per_row
    else:
        handles, labels = axes[0].get_legend_handles_labels()
        ncol = min(len(handles), 4)
    if handles:
        figure.legend(handles, labels, loc="upper center",
                      bbox_to_anchor=(0.5, 1 - 0.75 / height), fontsize="small",
                      ncol=ncol, frameon=False)
    figure.tight_layout()
    figure.subplots_adjust(top=1 - _head(per_row > 0) / height)


def _head(split: bool) -> float:
    """Inches above the panels: the title, the legend, and with panels
    split by controller their titles too."""
    return _HEAD_IN + (0.3 if split else 0.0)
