"""Figures of a run, drawn with matplotlib without a display."""

from __future__ import annotations

import io
from typing import Any, Dict, List

from . import files

# The controllers' names in legends and titles, and their colours.
LABELS = {"korrin": "korrin in control", "none": "no control", "simpla": "simpla platooning"}
COLOURS = {"korrin": "tab:blue", "none": "tab:gray", "simpla": "tab:green"}


def _pyplot() -> Any:
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    return pyplot


def save(figure: Any, path: str) -> None:
    """Writes `figure` to `path` as PNG, whole or not at all."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=110)
    files.replace_atomically(path, lambda f: f.write(buffer.getvalue()))


def write_run_plot(path: str, rows: List[List[Any]], summary: Dict[str, Any]) -> None:
    """Platoon statistics per control step, and the flows per interval."""
    from .steps import STEP_COLUMNS
    pyplot = _pyplot()
    column = {name: i for i, name in enumerate(STEP_COLUMNS)}
    counted = [row for row in rows if not row[column["skipped"]]]
    times = [row[column["time_s"]] for row in counted]
    p = summary["parameters"]
    figure, (top, bottom) = pyplot.subplots(2, 1, figsize=(8, 6.5), sharex=True)
    try:
        top.plot(times, [row[column["intensity"]] for row in counted],
                 label="mean platoon size (intensity)", linewidth=0.9)
        top.set_ylabel("vehicles per platoon")
        share = top.twinx()
        share.plot(times, [row[column["intensity_more_2veh"]] for row in counted],
                   color="tab:orange", label="share of platoons > 1 vehicle", linewidth=0.9)
        share.set_ylabel("share")
        share.set_ylim(0, 1)
        handles = top.get_legend_handles_labels()
        extra = share.get_legend_handles_labels()
        top.legend(handles[0] + extra[0], handles[1] + extra[1], loc="upper left",
                   fontsize="small")
        top.set_title("%s, connected share %g, seed %d"
                      % (LABELS.get(p["controller"], p["controller"]),
                         p["share"], p["seed"]))
        intervals = summary["intervals"]
        mids = [(i["start_s"] + i["end_s"]) / 2 for i in intervals]
        for key, label in (("inflow", "inflow (entry section)"),
                           ("outflow", "outflow (exit section)")):
            rates = [(i[key] or 0) * 3600.0 / (i["end_s"] - i["start_s"])
                     if i["end_s"] > i["start_s"] else 0 for i in intervals]
            bottom.plot(mids, rates, marker="o", label=label)
        bottom.set_xlabel("simulated time, s")
        bottom.set_ylabel("vehicles per hour")
        bottom.legend(loc="lower right", fontsize="small")
        bottom.grid(alpha=0.3)
        figure.tight_layout()
        save(figure, path)
    finally:
        pyplot.close(figure)


def _panels(pyplot: Any, count: int) -> Any:
    columns = 1 if count == 1 else 2 if count <= 4 else 3
    rows = max(1, -(-count // columns))
    figure, axes = pyplot.subplots(rows, columns, figsize=(4.6 * columns, 3.3 * rows),
                                   sharex=True, squeeze=False)
    for ax in axes.flat[count:]:
        ax.set_visible(False)
    return figure, list(axes.flat[:count]), axes


def _bars(ax: Any, points: List[Any], shift: float, colour: str, label: str) -> None:
    xs = [share + shift for share, _ in points]
    ys = [e["mean"] for _, e in points]
    low = [e["mean"] - e["ci95"][0] if e["ci95"] else 0 for _, e in points]
    high = [e["ci95"][1] - e["mean"] if e["ci95"] else 0 for _, e in points]
    ax.errorbar(xs, ys, yerr=[low, high], color=colour, marker="o", capsize=3,
                linewidth=1.2, label=label)


def _finish(figure: Any, axes: Any, used: List[Any], title: str, path: str) -> None:
    for ax in used:
        ax.grid(alpha=0.3)
    columns = axes.shape[1]
    for k, ax in enumerate(used):
        if k + columns >= len(used):
            ax.set_xlabel("connected share")
            ax.xaxis.set_tick_params(labelbottom=True)
    figure.suptitle(title, y=0.995, fontsize="medium")
    if used:
        handles, labels = used[0].get_legend_handles_labels()
        if handles:
            figure.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, 0.965),
                          fontsize="small", ncol=len(handles), frameon=False)
    figure.tight_layout(rect=(0, 0, 1, 0.92))
    save(figure, path)


def _ylabel(label: str, unit: str) -> str:
    return "%s, %s" % (label, unit) if unit else label


def write_sweep_plot(path: str, result: Dict[str, Any]) -> None:
    """Each of a sweep's measures against the share, one line per
    controller, the 95 % intervals as error bars."""
    from .figures import present
    pyplot = _pyplot()
    measures = present(result["groups"]) or []
    figure, used, axes = _panels(pyplot, max(1, len(measures)))
    try:
        controllers = sorted({g["controller"] for g in result["groups"]},
                             key=list(LABELS).index)
        offset = 0.006   # apart, so that the controllers' bars do not overlap
        for ax, (name, label, unit) in zip(used, measures):
            for k, controller in enumerate(controllers):
                points = [(g["share"], g[name]) for g in result["groups"]
                          if g["controller"] == controller and g[name]["mean"] is not None]
                if points:
                    _bars(ax, points, (k - (len(controllers) - 1) / 2) * offset,
                          COLOURS[controller], LABELS[controller])
            ax.set_ylabel(_ylabel(label, unit))
        p = result["parameters"]
        _finish(figure, axes, used,
                "%g s per run, %g veh/h, %d seeds: mean and 95 %% interval"
                % (p["duration"], p["flow"], len(p["seeds"])), path)
    finally:
        pyplot.close(figure)


def write_differences_plot(path: str, result: Dict[str, Any]) -> None:
    """The paired differences of each measure against the share, one line
    per comparison, their 95 % intervals as error bars, and the zero line."""
    from .figures import PAIRS, present
    pyplot = _pyplot()
    entries = result["differences"]
    measures = present(entries) or []
    figure, used, axes = _panels(pyplot, max(1, len(measures)))
    try:
        colours = {("korrin", "none"): "tab:blue", ("simpla", "none"): "tab:green",
                   ("korrin", "simpla"): "tab:purple"}
        pairs = [pair for pair in PAIRS
                 if any((e["first"], e["second"]) == pair for e in entries)]
        offset = 0.006
        for ax, (name, label, unit) in zip(used, measures):
            ax.axhline(0, color="black", linewidth=0.8)
            for k, pair in enumerate(pairs):
                points = [(e["share"], e[name]) for e in entries
                          if (e["first"], e["second"]) == pair and e[name]["mean"] is not None]
                if points:
                    _bars(ax, points, (k - (len(pairs) - 1) / 2) * offset, colours[pair],
                          "%s \u2212 %s" % pair)
            ax.set_ylabel(_ylabel(label, unit))
        p = result["parameters"]
        _finish(figure, axes, used,
                "paired differences on the same seeds, %g s per run, %g veh/h, %d seeds: "
                "mean and 95 %% interval" % (p["duration"], p["flow"], len(p["seeds"])), path)
    finally:
        pyplot.close(figure)
