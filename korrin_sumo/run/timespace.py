"""The time-space diagram of a run (time-space.png), from its trajectories:
one panel per lane, time across and position up, every vehicle's path in
that lane a line shaded by its speed on one fixed scale for every run:
connected vehicles in colour and wide, common ones in grey and thin; a
vehicle's arrival in a lane by a lane change marked
with a triangle (pointing up: from the right lane, down: from the left),
the start of each of korrin's lane orders with a cross.  On a road with a
bottleneck, its place is marked in every panel (dashed; the discharge
section dotted), the taper and the merge area are shaded in their lane's
panel, a dropped lane is drawn only where it exists, and the incident's
blocked stretch is drawn over the time it was blocked.  On the on-ramp a
panel below lane 1's draws the ramp and its acceleration lane, on the
mainline's axis (the ramp below where the acceleration lane begins, the
acceleration lane beside lane 1), with lane 1's vehicles beside the
acceleration lane drawn faintly behind, so that one follows a ramp vehicle
from the ramp to where it waited and into lane 1 between the mainline's
vehicles; its first sample on lane 1 is ringed in both panels.
The legend names every line, marker, shading and hatch drawn; each window
of time has its own two colour bars.  In a queue on the mainline only
every n-th standing vehicle's line is drawn (THIN_KMH), so that the lines
stay apart."""

from __future__ import annotations

import math
from typing import Any, Dict, List, Tuple

from ..outputs import files
from ..outputs.drawing import both, drawn, pyplot as _pyplot, road_title, road_words, run_words
from ..bridge import layouts
from .run_plot import models_of_run
from ..vehicle_types import CONNECTED

DRAW_EVERY_S = 1.0        # the lines' resolution; markers keep the samples' own
WINDOW_S = 300.0          # a longer run is drawn in windows of about this length,
MAX_WINDOWS = 4           # one below the other, at most this many
PANEL_HEIGHT_IN = 2.9
CONNECTED_WIDTH = 1.1
COMMON_WIDTH = 0.45
CMAP = "turbo_r"          # connected vehicles: slow red, fast blue
COMMON_CMAP = "Greys"     # common vehicles: slow dark, fast light
COMMON_RANGE = (0.95, 0.3)  # the part of COMMON_CMAP used, slow to fast
SPEED_SCALE_KMH = 160.0   # the colour scales' top, the same for every run
SPEED_BAND_KMH = 4.0      # a line takes one colour per band of this width
# In a queue the lines of standing vehicles lie closer than a pixel: below
# THIN_KMH only every n-th vehicle's line is drawn, n such that the lines
# drawn lie THIN_PX apart in a jam (JAM_SPACING_M from front to front).
THIN_KMH = 30.0
THIN_PX = 3.0
JAM_SPACING_M = 7.5
DPI = 110                 # the PNG's (drawing.png)
ENTERED_M = 100.0         # a vehicle first seen farther than this came from the ramp
RAMP_PANEL_PAST_M = 50.0  # the ramp's panel reaches this far past the merge area
CONTEXT_COLOUR = "#9db9d3"  # lane 1 drawn faintly in the ramp's panel
CONTEXT_WIDTH = 0.6
RAMP_SHADE = "#e8e0c8"    # the ramp's stretch in its panel


def _lines(rows: Any, top: float, numpy: Any) -> Any:
    """(polylines, speeds) of the rows (one vehicle after another, by time,
    in one lane): a vehicle's samples joined where it stayed in the lane,
    cut where its speed moves to another band of SPEED_BAND_KMH, each
    piece with the speed in the middle of its band."""
    t = rows["time_s"].to_numpy()
    x = rows["pos_m"].to_numpy()
    v = rows["speed_kmh"].to_numpy()
    no = rows["no"].to_numpy()
    gap = rows["_gap"].to_numpy()
    hidden = rows["_hidden"].to_numpy()
    if len(t) < 2:
        return [], numpy.empty(0)
    band = numpy.minimum(numpy.floor(v / SPEED_BAND_KMH), top // SPEED_BAND_KMH)
    # Segment i joins sample i to sample i + 1; a line starts at a segment
    # whose predecessor is missing or in another band, and ends before the
    # next such start or a missing segment (a hidden sample is missing).
    joined = (no[1:] == no[:-1]) & ~gap[1:] & ~hidden[1:] & ~hidden[:-1]
    first = joined.copy()
    first[1:] &= ~joined[:-1] | (band[1:-1] != band[:-2])
    last = joined.copy()
    last[:-1] &= ~joined[1:] | first[1:]
    starts = numpy.flatnonzero(first)
    ends = numpy.flatnonzero(last)
    points = numpy.stack([t, x], axis=1)
    lines = [points[s:e + 2] for s, e in zip(starts, ends)]
    return lines, (band[starts] + 0.5) * SPEED_BAND_KMH


def _layout(pyplot: Any, windows: int, lanes: int, legend_rows: int = 1) -> Any:
    """The figure, its panels from the top (each window's lanes, the left
    lane first) and each window's two colour bars' axes, placed by hand (a
    layout engine costs a third of the drawing)."""
    width, top, bottom, left, right = 13.0, 0.75 + 0.2 * legend_rows, 0.55, 0.8, 2.0
    lane_gap, window_gap = 0.12, 0.6
    height = (top + bottom + windows * lanes * PANEL_HEIGHT_IN
              + windows * (lanes - 1) * lane_gap + (windows - 1) * window_gap)
    figure = pyplot.figure(figsize=(width, height))
    axes = []
    bars = []
    span = lanes * PANEL_HEIGHT_IN + (lanes - 1) * lane_gap
    y = height - top
    for w in range(windows):
        bars += [figure.add_axes(((width - right + 0.2 + k * 0.85) / width,
                                  (y - span) / height, 0.2 / width, span / height))
                 for k in range(2)]
        for k in range(lanes):
            y -= PANEL_HEIGHT_IN
            axes.append(figure.add_axes((left / width, y / height,
                                         (width - left - right) / width,
                                         PANEL_HEIGHT_IN / height)))
            if k < lanes - 1:
                y -= lane_gap
        y -= window_gap
    return figure, axes, bars


def _flow(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)


def _mark(ax: Any, layout: layouts.Layout, lane: int, summary: Dict[str, Any],
          begin: float, end: float) -> None:
    """The bottleneck in the panel of `lane`."""
    if layout.bottleneck_m is None:
        return
    ax.axhline(layout.bottleneck_m, color="0.15", linestyle="--", linewidth=0.8, zorder=1)
    ax.axhline(layout.discharge_m, color="0.15", linestyle=":", linewidth=0.8, zorder=1)
    for low, high, where in layout.marks:
        if layout.road == layouts.LANE_DROP and where == lane:
            ax.axhspan(low, high, color="orange", alpha=0.18, linewidth=0, zorder=0)
            ax.axhspan(high, layout.length, facecolor="0.82", edgecolor="0.6", hatch="//",
                       linewidth=0, zorder=0)
        elif layout.road == layouts.ON_RAMP and lane in (1, layouts.OFF_MAINLINE):
            ax.axhspan(low, high, color="orange", alpha=0.18, linewidth=0, zorder=0)
        elif layout.road == layouts.INCIDENT and where == lane:
            found = summary.get("bottleneck") or {}
            start = found.get("blocked_from_s")
            if start is None:
                continue
            stop = found.get("blocked_to_s")
            stop = end if stop is None else stop
            ax.fill_between([max(start, begin), min(stop, end)], low, high, facecolor="red",
                            edgecolor="darkred", alpha=0.35, hatch="xx", linewidth=0.5,
                            zorder=1)


def _nth(n: int) -> str:
    """2nd, 3rd, 4th, 11th, 21st, 52nd."""
    last = n % 10 if n % 100 not in (11, 12, 13) else 0
    return "%d%s" % (n, {1: "st", 2: "nd", 3: "rd"}.get(last, "th"))


def _legend_of_marks(layout: layouts.Layout, summary: Dict[str, Any]) -> List[Any]:
    """The legend's entries of the bottleneck's marks (_mark)."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    if layout.bottleneck_m is None:
        return []
    where = {layouts.LANE_DROP: "the drop", layouts.ON_RAMP: "the merge area's end",
             layouts.INCIDENT: "the blocked stretch's start"}.get(layout.road, "bottleneck")
    found = [Line2D([], [], color="0.15", linestyle="--", linewidth=0.8,
                    label="bottleneck: %s" % where),
             Line2D([], [], color="0.15", linestyle=":", linewidth=0.8,
                    label="discharge section")]
    if layout.road == layouts.LANE_DROP:
        found += [Patch(facecolor="orange", alpha=0.18, label="taper: the lane ends"),
                  Patch(facecolor="0.82", edgecolor="0.6", hatch="//", linewidth=0,
                        label="no lane (past the drop)")]
    elif layout.road == layouts.ON_RAMP:
        found.append(Patch(facecolor="orange", alpha=0.18,
                           label="merge area (acceleration lane)"))
    elif layout.road == layouts.INCIDENT and (summary.get("bottleneck") or {}).get(
            "blocked_from_s") is not None:
        found.append(Patch(facecolor="red", edgecolor="darkred", alpha=0.35, hatch="xx",
                           linewidth=0.5, label="lane blocked (the incident)"))
    return found


def _keys(table: Any, numpy: Any) -> Any:
    """Per row, the vehicle it is of: its number on the mainline's lanes;
    off the mainline (lane 0), where a vehicle has no number until it
    reaches lane 1, a negative one per SUMO id."""
    no = table["no"].to_numpy()
    lane = table["lane"].to_numpy()
    off = lane == layouts.OFF_MAINLINE
    if not off.any() or "vehicle" not in table:
        return no
    import pandas
    codes, _ = pandas.factorize(table["vehicle"].to_numpy()[off])
    keys = no.copy()
    keys[off] = -1 - codes
    return keys


def _ramp_span(layout: layouts.Layout) -> Tuple[float, float]:
    """The stretch of the mainline's axis the ramp's panel shows: from the
    ramp's start to a little past the merge area."""
    ramp = next(e for e in layout.edges if e.id == layouts.RAMP_EDGE)
    end = float(layout.bottleneck_m or ramp.end_m)
    return ramp.start_m, end + RAMP_PANEL_PAST_M


def _ramp_panel(ax: Any, layout: layouts.Layout) -> None:
    """The ramp's panel: its axis, the ramp's stretch shaded and where the
    acceleration lane begins (_mark draws the merge area)."""
    low, high = _ramp_span(layout)
    ramp = next(e for e in layout.edges if e.id == layouts.RAMP_EDGE)
    ax.axhspan(low, ramp.end_m, color=RAMP_SHADE, linewidth=0, zorder=0)
    ax.axhline(ramp.end_m, color="0.15", linewidth=0.8, zorder=1)
    for y, text in (((low + ramp.end_m) / 2, "ramp"),
                    ((ramp.end_m + float(layout.bottleneck_m or high)) / 2,
                     "acceleration lane")):
        ax.text(0.005, y, text, transform=ax.get_yaxis_transform(), fontsize="small",
                va="center", ha="left", color="0.3", zorder=6)
    ax.set_ylim(low, high)
    ax.set_ylabel("ramp, acceleration lane:\nposition, m")


def write_time_space(path: str, table: Any, summary: Dict[str, Any]) -> None:
    """time-space.png and its PDF, whole or not at all."""
    files.replace_together(drawn(path, time_space_png(table, summary)))


def time_space_png(table: Any, summary: Dict[str, Any], every_vehicle: int = 1,
                   ramp_every_vehicle: int = 1) -> Tuple[bytes, bytes]:
    """The diagram of the trajectories' table as PNG and as PDF (its lines
    drawn as an image in it, so that its size does not grow with the
    vehicles): the whole table, or the rows of it that the diagram draws
    (trajectories.FigureRows), which may hold only every n-th vehicle of
    the mainline (`every_vehicle`) and of the ramp (`ramp_every_vehicle`):
    the legend says so."""
    import numpy
    from matplotlib.collections import LineCollection
    from matplotlib.colors import ListedColormap, Normalize
    from matplotlib.lines import Line2D
    pyplot = _pyplot()
    p = summary["parameters"]
    step = float(p["step_length"])
    data = table.assign(_key=_keys(table, numpy)).sort_values(
        ["_key", "time_s"], kind="mergesort").reset_index(drop=True)
    no = data["_key"].to_numpy()
    lane = data["lane"].to_numpy()
    t = data["time_s"].to_numpy()
    same = numpy.zeros(len(data), dtype=bool)
    same[1:] = no[1:] == no[:-1]
    changed = same.copy()
    changed[1:] &= lane[1:] != lane[:-1]
    moved_up = numpy.zeros(len(data), dtype=bool)
    moved_up[1:] = lane[1:] > lane[:-1]
    desired = data["desired_lane"].fillna(0).to_numpy(dtype=numpy.int64)
    previous = numpy.zeros(len(data), dtype=numpy.int64)
    previous[1:] = numpy.where(same[1:], desired[:-1], 0)
    ordered = (desired > 0) & (desired != previous)
    # The lines keep one sample every DRAW_EVERY_S, and the first and last
    # sample of each stay in a lane, so that they end where it changes.
    keep_every = max(1, int(round(DRAW_EVERY_S / step)))
    ticks = numpy.rint(t / step).astype(numpy.int64)
    last = numpy.ones(len(data), dtype=bool)
    last[:-1] = ~same[1:] | (lane[1:] != lane[:-1])
    kept = (ticks % keep_every == 0) | ~same | changed | last
    data["_gap"] = ~same | changed
    length = float(p["length"])
    thin = max(1, int(math.ceil(THIN_PX * length / (PANEL_HEIGHT_IN * DPI) / JAM_SPACING_M)))
    # Of the vehicles the rows hold (every every_vehicle-th), every n-th.
    thin = every_vehicle * -(-thin // every_vehicle)
    data["_hidden"] = (data["speed_kmh"].to_numpy() < THIN_KMH) & (no % thin != 0) & (lane > 0)
    thinned = bool(data["_hidden"].any())
    layout = layouts.from_parameters(p)
    ramp = layout.road == layouts.ON_RAMP
    lanes = sorted(set(int(k) for k in numpy.unique(lane)) | ({1, 2} if layout.marks else set())
                   | ({layouts.OFF_MAINLINE} if ramp else set()), reverse=True) or [1]
    # One scale for every run, so that two diagrams compare; a faster
    # speed takes the top colour.
    top = SPEED_SCALE_KMH
    norm = Normalize(vmin=0.0, vmax=top)
    cmap = pyplot.get_cmap(CMAP)
    greys = ListedColormap(pyplot.get_cmap(COMMON_CMAP)(
        numpy.linspace(COMMON_RANGE[0], COMMON_RANGE[1], 256)))
    duration = float(p["duration"])
    windows = max(1, min(MAX_WINDOWS, int(math.ceil(duration / WINDOW_S - 1e-9))))
    span = duration / windows
    panels = [(w, k) for w in range(windows) for k in lanes]
    marks = _legend_of_marks(layout, summary)
    fewer = [(n, where) for n, where in ((every_vehicle, " (lanes 1, 2)" if ramp else ""),
                                         (ramp_every_vehicle, " (the ramp)")) if n > 1]
    entries = 5 + 3 * ramp + thinned + len(fewer) + len(marks)
    figure, axes, bar_axes = _layout(pyplot, windows, len(lanes), -(-entries // 4))
    pos = data["pos_m"].to_numpy()
    connected = data["type"].to_numpy() == CONNECTED
    # On the on-ramp, a vehicle's first sample on the mainline far from the
    # road's start: it came onto lane 1 from the acceleration lane.
    entered = ~same & (pos > ENTERED_M) & ramp & (lane > 0)
    try:
        for ax, (w, k) in zip(axes, panels):
            begin, end = w * span, (w + 1) * span
            during = (t >= begin - DRAW_EVERY_S) & (t <= end + DRAW_EVERY_S)
            shown = (lane == k) & during
            if k == layouts.OFF_MAINLINE:
                low, high = _ramp_span(layout)
                beside = (lane == 1) & during & kept & (pos >= low) & (pos <= high + 100.0)
                context = LineCollection(_lines(data.loc[beside].assign(_hidden=False), top,
                                                numpy)[0],
                                         colors=CONTEXT_COLOUR, linewidths=CONTEXT_WIDTH,
                                         capstyle="butt", zorder=1)
                context.set_rasterized(True)
                ax.add_collection(context)
                # lane 1's rings, where ramp vehicles came onto it
                shown_rings = (lane == 1) & during & entered
                ax.plot(t[shown_rings], pos[shown_rings], linestyle="none", marker="o",
                        markersize=3.6, markerfacecolor="none", markeredgecolor="tab:orange",
                        markeredgewidth=0.8, zorder=4)
            for kind, width, colours in ((False, COMMON_WIDTH, greys),
                                         (True, CONNECTED_WIDTH, cmap)):
                segments, speeds = _lines(data.loc[shown & kept & (connected == kind)],
                                          top, numpy)
                lines = LineCollection(segments, cmap=colours, norm=norm, linewidths=width,
                                       capstyle="butt", joinstyle="round",
                                       zorder=3 if kind else 2)
                lines.set_array(speeds)
                lines.set_rasterized(True)
                ax.add_collection(lines)
            arrivals = shown & changed
            for up, marker in ((True, "^"), (False, "v")):
                pick = arrivals & (moved_up == up)
                ax.plot(t[pick], pos[pick], linestyle="none",
                        marker=marker, markersize=3.2, markerfacecolor="none",
                        markeredgecolor="black", markeredgewidth=0.6, zorder=4)
            pick = shown & entered
            ax.plot(t[pick], pos[pick], linestyle="none", marker="o", markersize=3.6,
                    markerfacecolor="none", markeredgecolor="tab:orange",
                    markeredgewidth=0.8, zorder=4)
            pick = shown & ordered
            ax.plot(t[pick], pos[pick], linestyle="none", marker="x",
                    markersize=3.6, color="magenta", markeredgewidth=0.8, zorder=5)
            _mark(ax, layout, k, summary, begin, end)
            ax.set_xlim(begin, end)
            if k == layouts.OFF_MAINLINE:
                _ramp_panel(ax, layout)
            else:
                ax.set_ylim(0.0, length)
                ax.set_ylabel("lane %d: position, m" % k)
            ax.grid(alpha=0.25, linewidth=0.5)
            if k != lanes[-1]:
                ax.tick_params(labelbottom=False)
            elif windows > 1:
                ax.set_xlabel("simulated time, s (%g to %g)" % (begin, end))
        if windows == 1:
            axes[-1].set_xlabel("simulated time, s")
        for w in range(windows):
            for axes_of_bar, colours, label in (
                    (bar_axes[2 * w], cmap, "connected (type 630): speed, km/h"),
                    (bar_axes[2 * w + 1], greys, "common (type 100): speed, km/h")):
                bar = figure.colorbar(pyplot.cm.ScalarMappable(norm=norm, cmap=colours),
                                      cax=axes_of_bar, extend="max")
                bar.set_label(label, fontsize="small")
        legend = [
            Line2D([], [], color=cmap(norm(100.0)), linewidth=CONNECTED_WIDTH * 1.6,
                   label="connected (type 630), coloured by speed"),
            Line2D([], [], color=greys(norm(100.0)), linewidth=COMMON_WIDTH * 1.6,
                   label="common (type 100), grey by speed"),
            Line2D([], [], linestyle="none", marker="^", markerfacecolor="none",
                   markeredgecolor="black", label="lane change (to the left)"),
            Line2D([], [], linestyle="none", marker="v", markerfacecolor="none",
                   markeredgecolor="black", label="lane change (to the right)"),
            Line2D([], [], linestyle="none", marker="x", color="magenta",
                   label="korrin's lane order"),
        ]
        if ramp:
            from matplotlib.patches import Patch
            legend += [
                Line2D([], [], linestyle="none", marker="o", markersize=4,
                       markerfacecolor="none", markeredgecolor="tab:orange",
                       label="onto lane 1 from the acceleration lane"),
                Line2D([], [], color=CONTEXT_COLOUR, linewidth=CONTEXT_WIDTH * 1.6,
                       label="lane 1, faint (in the ramp's panel)"),
                Patch(facecolor=RAMP_SHADE, label="the ramp"),
                Line2D([], [], color="0.15", linewidth=0.8,
                       label="where the acceleration lane begins"),
            ]
        legend += [Line2D([], [], color="0.5", linewidth=COMMON_WIDTH * 1.6,
                          label="a long run: every %s vehicle drawn%s" % (_nth(n), where))
                   for n, where in fewer]
        if thinned:
            legend.append(Line2D([], [], color="0.5", linewidth=COMMON_WIDTH * 1.6,
                                 label="below %g km/h every %s vehicle drawn%s"
                                 % (THIN_KMH, _nth(thin), " (lanes 1, 2)" if ramp else "")))
        legend += marks
        axes[0].legend(handles=legend, loc="lower center", bbox_to_anchor=(0.5, 1.0),
                       ncol=4, fontsize="small", frameon=False)
        title = "%s%s\n%s%s" % (road_title(p), run_words(p), road_words(p), models_of_run(p))
        figure.suptitle(title, fontsize="medium", y=1 - 0.08 / figure.get_figheight(),
                        va="top")
        return both(figure)
    finally:
        pyplot.close(figure)
