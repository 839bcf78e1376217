"""plot.png: the figure of a run."""

from __future__ import annotations

from typing import Any, Dict, List, Tuple

from ..bridge.models import described
from ..options import RAMP_FLOW, before
from ..bridge import profiles
from ..outputs.drawing import both, pyplot as _pyplot, road_title, road_words, run_words
from ..units import KMH, crossing_s
from .control import QUEUE_COLUMN as QUEUE
from .step_lines import StepLines


def _settled(summary: Dict[str, Any]) -> Tuple[float, str]:
    """Where the figures of a run start to mean something, and what comes
    before: the warm-up where the run has one, otherwise the fill-up of the
    empty road (its length at the speed limit, rounded up to intervals)."""
    p = summary["parameters"]
    counted = summary.get("counted")
    if counted is not None:          # the measures count from the next whole interval
        return float(counted["from_s"]), "warm-up"
    warmup = p.get("warmup")
    if warmup is not None:
        return float(warmup), "warm-up"
    speed = float(p.get("speed_limit", before("speed_limit"))) / KMH   # km/h in the file
    crossing = crossing_s(float(p["length"]), speed)
    for entry in summary["intervals"]:
        if entry["start_s"] >= crossing:
            return float(entry["start_s"]), "fill-up"
    return crossing, "fill-up"


def _demand_steps(p: Dict[str, Any], end: float) -> Tuple[List[float], List[float], str]:
    """The demand as a step line (times, flows) and its legend: on the
    on-ramp the mainline's and the ramp's together, what the exit section
    and the discharge carry."""
    main = profiles.parse(p["flow"])
    parts = [main]
    label = "demand %s veh/h" % _words(p["flow"])
    if (p.get("road") or "") == "on-ramp":
        ramp = profiles.parse(p["ramp_flow"] if p.get("ramp_flow") is not None else RAMP_FLOW)
        parts.append(ramp)
        label = "demand: mainline %s + ramp %s veh/h" % (
            _words(p["flow"]), _words(p.get("ramp_flow") or RAMP_FLOW))
    times = sorted({t for part in parts for t, _ in part} | {0.0})
    flows = [sum(_at(part, t) for part in parts) for t in times]
    return times + [end], flows + flows[-1:], label


def _at(profile: List[Tuple[float, float]], t: float) -> float:
    found = 0.0
    for start, flow in profile:
        if start <= t:
            found = flow
    return found


def _words(flow: Any) -> str:
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)


def run_plot(steps: StepLines, summary: Dict[str, Any]) -> Tuple[bytes, bytes]:
    """The PNG and the PDF of a run: the mean platoon size, the share of
    platoons of more than one vehicle (per control step and as interval
    means) and the flows per interval against the demand, each in a panel
    of its own; on a road with a bottleneck, the discharge past it among
    the flows (and on the on-ramp the demand of the mainline and the ramp
    together) and a panel of the queue upstream of it.  The warm-up (or
    the fill-up of the empty road) is shaded and left out of the flow
    panel's scale.  `steps`: the lines steps.csv gives."""
    pyplot = _pyplot()
    p = summary["parameters"]
    intervals = summary["intervals"]
    settled, before = _settled(summary)
    end = intervals[-1]["end_s"] if intervals else p["duration"]
    neck = summary.get("bottleneck")
    queued = neck is not None and steps.has_queue
    panels = 4 if queued else 3
    figure, axes = pyplot.subplots(
        panels, 1, figsize=(8, 7.5 + 1.8 * (panels - 3)), sharex=True,
        gridspec_kw={"height_ratios": (1, 1, 1.2, 0.9)[:panels]})
    size, share, flow = axes[:3]
    try:
        for ax, name, label, colour in (
                (size, "intensity", "mean platoon size,\nvehicles", "tab:blue"),
                (share, "intensity_more_2veh", "share of platoons\n> 1 vehicle",
                 "tab:purple")):
            times, values = steps.line(name)
            ax.plot(times, values, color=colour, linewidth=0.6, alpha=0.45)
            means = steps.means(name)
            ax.step([i["start_s"] for i in intervals] + [end],
                    means + means[-1:], where="post", color=colour, linewidth=2)
            ax.set_ylabel(label)
            ax.grid(alpha=0.3)
        size.set_ylim(bottom=0)
        share.set_ylim(0, 1.05)
        size.set_title("thin: per control step; thick: interval mean (steps with a "
                       "platoon)", loc="right", fontsize="small", color="0.35")
        times_d, flows_d, demand_label = _demand_steps(p, end)
        kept: List[float] = list(flows_d)
        low: List[Tuple[float, float, str, str]] = []
        keys = [("inflow", "tab:green", "inflow (entry section%s)" % (
                    ", the mainline's" if (p.get("road") or "") == "on-ramp" else "")),
                ("outflow", "tab:orange", "outflow (exit section)")]
        if neck is not None:
            keys.append(("discharge", "tab:red", "discharge (%g m, past the bottleneck)"
                         % neck["section_m"]))
        for key, colour, label in keys:
            xs, ys = [], []
            for i in intervals:
                span = i["end_s"] - i["start_s"]
                rate = (i[key] or 0) * 3600.0 / span if span > 0 else 0.0
                xs += [i["start_s"], i["end_s"], float("nan")]
                ys += [rate, rate, float("nan")]
                if i["start_s"] >= settled:
                    kept.append(rate)
                else:
                    low.append((i["start_s"], rate, key, colour))
            flow.plot(xs, ys, color=colour, linewidth=2.2 if key != "discharge" else 1.4,
                      label=label)
        flow.step(times_d, flows_d, where="post", color="0.3", linestyle="--", linewidth=1,
                  label=demand_label)
        top, bottom = max(kept), min(kept)
        margin = max(0.08 * top, 50.0)
        flow.set_ylim(max(0.0, bottom - 2 * margin), top + margin)
        # What the scale leaves out, written inside the panel above where
        # it would be, one line each.
        floor = flow.get_ylim()[0]
        below = [(x, rate, key, colour) for x, rate, key, colour in low if rate < floor]
        for k, (x, rate, key, colour) in enumerate(below):
            flow.annotate("%s %.0f veh/h (below the scale)" % (key, rate), (x, floor),
                          xytext=(4, 6 + 12 * k), textcoords="offset points",
                          ha="left", va="bottom", fontsize="small", color=colour,
                          bbox={"facecolor": "white", "edgecolor": "none", "pad": 1})
        flow.set_ylabel("vehicles per hour,\nper interval")
        flow.grid(alpha=0.3)
        if queued:
            queue = axes[3]
            times_q, every = steps.line(QUEUE)
            queue.plot(times_q, every, color="tab:brown", linewidth=0.8)
            queue.set_ylim(bottom=0, top=max([v for v in every if v == v] + [1]) * 1.1)
            queue.set_ylabel("queue upstream of\nthe bottleneck, vehicles")
            queue.grid(alpha=0.3)
        axes[-1].set_xlabel("simulated time, s")
        axes[-1].legend(*flow.get_legend_handles_labels(), loc="upper left",
                        bbox_to_anchor=(0, -0.3 if queued else -0.22), ncol=2 if queued else 3,
                        fontsize="small", frameon=False)
        for ax in axes:
            if settled > 0:
                ax.axvspan(0, min(settled, end), color="0.85", zorder=0, linewidth=0)
            ax.set_xlim(0, end)
        if settled > 0:
            size.text(min(settled, end) / 2, 1.02, before,
                      transform=size.get_xaxis_transform(), ha="center", va="bottom",
                      fontsize="small", color="0.3")
        title = "%s%s\n%s%s" % (road_title(p), run_words(p), road_words(p), models_of_run(p))
        figure.suptitle(title, fontsize="medium")
        figure.tight_layout()
        return both(figure)
    finally:
        pyplot.close(figure)


def models_of_run(p: Dict[str, Any]) -> str:
    """The run's car-following models for its title ("; connected CACC 0.6 s,
    common Krauss"), nothing for SUMO's default at its default gap."""
    text = described(p.get("connected_model", "krauss"), p.get("connected_gap"),
                     p.get("common_model", "krauss"))
    return "; " + text if text else ""
