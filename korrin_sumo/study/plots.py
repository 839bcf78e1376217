"""Figures of a run, drawn with matplotlib without a display."""

from __future__ import annotations

import io
from typing import Any, Dict, List

from . import files


def _pyplot() -> Any:
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    return pyplot


def save(figure: Any, path: str) -> None:
    """Writes `figure` to `path` as PNG, whole or not at all."""
    buffer = io.BytesIO()
    # No software version or date in the file: the same figure gives the
    # same bytes.
    figure.savefig(buffer, format="png", dpi=110, metadata={"Software": None})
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
                      % ("korrin in control" if p["control"] else "no control",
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


def write_sweep_plot(path: str, result: Dict[str, Any]) -> None:
    """Each of a sweep's measures against the share, with control and
    without side by side, the 95 % intervals as error bars."""
    from .figures import MEASURES
    pyplot = _pyplot()
    figure, axes = pyplot.subplots(2, 2, figsize=(10, 7), sharex=True)
    try:
        offset = 0.006   # apart, so that the two modes' bars do not overlap
        for ax, (name, label) in zip(axes.flat, MEASURES):
            for control, colour, shift in ((True, "tab:blue", -offset),
                                           (False, "tab:gray", offset)):
                points = [(g["share"], g[name]) for g in result["groups"]
                          if g["control"] is control and g[name]["mean"] is not None]
                if not points:
                    continue
                xs = [share + shift for share, _ in points]
                ys = [e["mean"] for _, e in points]
                low = [e["mean"] - e["ci95"][0] if e["ci95"] else 0 for _, e in points]
                high = [e["ci95"][1] - e["mean"] if e["ci95"] else 0 for _, e in points]
                ax.errorbar(xs, ys, yerr=[low, high], color=colour, marker="o",
                            capsize=3, linewidth=1.2,
                            label="korrin in control" if control else "no control")
            ax.set_ylabel(label)
            ax.grid(alpha=0.3)
        for ax in axes[1]:
            ax.set_xlabel("connected share")
        for ax in axes.flat:
            if ax.get_legend_handles_labels()[0]:
                ax.legend(loc="best", fontsize="small")
                break
        p = result["parameters"]
        figure.suptitle("%g s per run, %g veh/h, %d seeds, mean and 95 %% interval"
                        % (p["duration"], p["flow"], len(p["seeds"])))
        figure.tight_layout()
        save(figure, path)
    finally:
        pyplot.close(figure)
