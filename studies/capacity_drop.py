"""The capacity drop study's tables and figure (docs/capacity-drop.md),
from its sweep's files (studies/capacity-drop.toml):

    .venv/bin/python studies/capacity_drop.py results/capacity-drop
    .venv/bin/python studies/capacity_drop.py results/capacity-drop --figure docs/capacity-drop.png
    .venv/bin/python studies/capacity_drop.py results/capacity-drop --variants

The tables: per share and controller, the mean and 95 % interval over the
seeds of the breakdown measures (bottleneck.breakdown_*, n: the runs that
have each), whether the drop leaves 0 out, and the paired differences
between the controllers on the same seeds.  The figure: the discharge
past the drop and the upstream detector's speed against time in one seed
(seed 1) of each controller, made again as single runs of the sweep's
options into DIR/series/, and the drop by controller and share with its
interval.  With --variants, the drop with its rules varied one at a time
(the window, the best or the last window, the speed threshold, how long
it must hold), from single runs of ten seeds of three cells.
"""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

LABELS = {"korrin": "korrin", "none": "no control", "simpla": "simpla"}
MEASURES = (   # sweep.json name, heading, format
    ("bottleneck_breakdown_s", "breakdown, s", ".0f"),
    ("bottleneck_breakdown_prequeue_veh_h", "pre-queue capacity, veh/h", ".0f"),
    ("bottleneck_breakdown_discharge_veh_h", "queue discharge, veh/h", ".0f"),
    ("bottleneck_breakdown_drop_veh_h", "capacity drop, veh/h", ".0f"),
    ("bottleneck_breakdown_drop", "capacity drop, %", ".1%"),
)
SERIES = ((0.0, "none"), (0.5, "simpla"), (0.5, "korrin"), (1.0, "simpla"), (1.0, "korrin"))
SEED = 1
WINDOW = 5          # intervals of the drawn discharge's moving mean (300 s)


def _number(value, spec):
    return format(value, spec).replace("-", "\u2212")


def cell(e, spec, sign=False):
    if e is None or e.get("mean") is None:
        return "-"
    text = _number(e["mean"], ("+" if sign else "") + spec)
    if e.get("ci95"):
        text += " [%s, %s]" % (_number(e["ci95"][0], spec), _number(e["ci95"][1], spec))
    return text


def shown(entry):
    """No control is the same at every share (none drives no connected
    vehicle differently), and so is every controller at share 0: those
    are shown once, as no control at share 0."""
    if entry["share"] == 0:
        return entry.get("controller", "none") == "none" and entry.get("first") is None
    return entry.get("controller") != "none"


def significant(e):
    ci = e.get("ci95") if e else None
    return bool(ci) and (ci[0] > 0 or ci[1] < 0)


def _with_n(e, spec, marked, sign=False):
    """The cell, its n, and * where `marked` and its interval leaves out 0."""
    return "%s (n %d)%s" % (cell(e, spec, sign), (e or {}).get("n", 0),
                            " \\*" if marked and significant(e) else "")


def tables(result):
    out = ["Mean and 95 % interval over the seeds (n: the runs that have the value):", "",
           "| share | controller | runs | " + " | ".join(h for _, h, _ in MEASURES) + " |",
           "|" + "---|" * (3 + len(MEASURES))]
    for g in sorted((g for g in result["groups"] if shown(g)),
                    key=lambda g: (g["share"], g["controller"] != "none", g["controller"])):
        out.append("| %g | %s | %d | %s |" % (
            g["share"], LABELS[g["controller"]], g["runs"],
            " | ".join(_with_n(g.get(name), spec, "drop" in name) for name, _, spec in MEASURES)))
    out += ["", "(\\* at a drop: the interval leaves out 0.)", "",
            "Paired differences on the same seeds, first − second, mean and 95 % interval "
            "(n: the seeds where both have the value; \\*: the interval leaves out 0):", "",
            "| share | difference | " + " | ".join(h for _, h, _ in MEASURES) + " |",
            "|" + "---|" * (2 + len(MEASURES))]
    for d in result.get("differences", []):
        if d["share"] == 0 or not any((d.get(name) or {}).get("n") for name, _, _ in MEASURES):
            continue
        out.append("| %g | %s − %s | %s |" % (
            d["share"], LABELS[d["first"]], LABELS[d["second"]],
            " | ".join(_with_n(d.get(name), spec, True, sign=True) for name, _, spec in MEASURES)))
    return "\n".join(out) + "\n"


def run_file(directory):
    """The sweep's options as a run's options file (its grid's lists and
    the sweep's own options left out)."""
    from korrin_sumo import configfile
    from korrin_sumo.options import OPTIONS
    loaded = configfile.load(os.path.join(directory, "sweep.toml"), "sweep")
    grids = {o.grid.name for o in OPTIONS if o.grid is not None}
    runs = {o.name for o in OPTIONS if "run" in o.commands}
    values = {k: v for k, v in loaded.values.items() if k in runs and k not in grids}
    # a grid of one value (the connected vehicles' model) as the run's option
    for o in OPTIONS:
        given = loaded.values.get(o.grid.name) if o.grid is not None else None
        if given is not None and o.name in runs and o.name not in ("share", "seed", "flow"):
            one = given if isinstance(given, str) else ",".join(map(str, given))
            if "," not in one:
                values[o.name] = one
    from korrin_sumo import __version__
    path = os.path.join(directory, "series", "run.toml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(configfile.dump(values, "run", __version__))
    return path


def series(directory, cells=tuple((share, controller, SEED) for share, controller in SERIES)):
    """The summaries of single runs of the sweep's options (share,
    controller, seed), each run into DIR/series/ where it is missing, two
    at a time."""
    options = run_file(directory)
    command = os.path.join(ROOT, ".venv", "bin", "korrin-sumo")

    def one(cell):
        share, controller, seed = cell
        name = "%s-%g" % (controller, share) + ("" if seed == SEED else "-seed%d" % seed)
        out = os.path.join(directory, "series", name)
        summary = os.path.join(out, "summary.json")
        if not os.path.exists(summary):
            subprocess.run([command, "run", "--config", options, "--share", "%g" % share,
                            "--controller", controller, "--seed", str(seed), "--out", out],
                           check=True, stdout=subprocess.DEVNULL)
        with open(summary, encoding="utf-8") as f:
            return json.load(f)

    with ThreadPoolExecutor(2) as pool:
        return list(pool.map(one, cells))


# The rules varied one at a time (bottleneck.breakdown's own first).
VARIANTS = (
    ("the study's rules", {}),
    ("window 180 s", {"window_s": 180.0}),
    ("window 600 s", {"window_s": 600.0}),
    ("the last window before the queue, not the best", {"last": True}),
    ("the last window of 180 s", {"window_s": 180.0, "last": True}),
    ("threshold 75 % of the limit (HCM: 25 % below free flow)", {"share": 0.75}),
    ("sustained 600 s", {"sustained_s": 600.0}),
)
VARIED = ((0.0, "none"), (0.5, "simpla"), (1.0, "korrin"))


def drop_of(summary, window_s=300.0, sustained_s=300.0, share=0.5, last=False):
    """The drop (veh/h) of one run under the rules varied, from its
    intervals; None where there is none."""
    limit = float(summary["parameters"]["speed_limit"])
    intervals = [i for i in summary["intervals"] if i["end_s"] - i["start_s"] > 59.0]
    length = intervals[0]["end_s"] - intervals[0]["start_s"]
    rate = [i["discharge"] * 3600.0 / length for i in intervals]
    below = [i["upstream_kmh"] is not None and i["upstream_kmh"] < share * limit
             for i in intervals]
    n, w = int(round(sustained_s / length)), int(round(window_s / length))
    formed = next((k for k in range(len(below) - n + 1) if all(below[k:k + n])), None)
    first = next((k for k, r in enumerate(rate) if r), None)
    if formed is None or first is None:
        return None
    before = list(range(first + 1, formed - 1))
    means = [sum(rate[j:j + w]) / w for j in before[:max(0, len(before) - w + 1)]]
    if not means:
        return None
    during = [rate[k] for k in range(formed, len(rate)) if below[k]]
    return (means[-1] if last else max(means)) - sum(during) / len(during)


def variants(directory, seeds):
    """The drop under each variant of the rules, per cell of VARIED."""
    from korrin_sumo.sweep.statistics import estimate
    cells = [(share, controller, seed) for share, controller in VARIED for seed in seeds]
    summaries = dict(zip(cells, series(directory, cells)))
    out = ["The capacity drop, veh/h, with the rules varied one at a time (mean and 95 %% "
           "interval over seeds %d-%d; n: the runs that have one):" % (seeds[0], seeds[-1]), "",
           "| rules | " + " | ".join("%s, share %g" % (LABELS[c], s) for s, c in VARIED) + " |",
           "|" + "---|" * (1 + len(VARIED))]
    for name, rules in VARIANTS:
        found = []
        for share, controller in VARIED:
            e = estimate(drop_of(summaries[(share, controller, seed)], **rules)
                         for seed in seeds)
            found.append("%s (n %d)" % (cell(e, ".0f"), e["n"]))
        out.append("| %s | %s |" % (name, " | ".join(found)))
    return "\n".join(out) + "\n"


def figure(directory, result, path):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    from korrin_sumo.bridge import profiles
    from korrin_sumo.bridge.bottleneck import BREAKDOWN_SPEED_SHARE, UPSTREAM_M
    from korrin_sumo.outputs.drawing import COLOURS
    summaries = series(directory)
    p = result["parameters"]
    styles = {0.0: ":", 0.5: "-", 1.0: "--"}
    fig = pyplot.figure(figsize=(12, 10.5))
    grid = fig.add_gridspec(3, 2, height_ratios=(1.2, 1, 1), hspace=0.35, wspace=0.22)
    flow_ax = fig.add_subplot(grid[0, :])
    speed_ax = fig.add_subplot(grid[1, :], sharex=flow_ax)
    for (share, controller), s in zip(SERIES, summaries):
        intervals = [i for i in s["intervals"] if i["end_s"] - i["start_s"] > 59.0]
        rates = [i["discharge"] * 3600.0 / (i["end_s"] - i["start_s"]) for i in intervals]
        mids = [(i["start_s"] + i["end_s"]) / 2 for i in intervals]
        moving = [sum(rates[k - WINDOW + 1:k + 1]) / WINDOW for k in range(WINDOW - 1, len(rates))]
        label = "%s, share %g" % (LABELS[controller], share)
        colour = COLOURS[controller]
        flow_ax.plot([i["end_s"] for i in intervals[WINDOW - 1:]], moving, color=colour,
                     linestyle=styles[share], linewidth=1.5, label=label)
        speed_ax.plot(mids, [i["upstream_kmh"] for i in intervals], color=colour,
                      linestyle=styles[share], linewidth=1.3, label=label)
        at = s["bottleneck"]["breakdown_s"]
        if at is not None:
            for ax in (flow_ax, speed_ax):
                ax.axvline(at, color=colour, linestyle=styles[share], linewidth=0.8, alpha=0.6)
    profile = profiles.parse(p["flow"])
    times = [t for t, _ in profile] + [float(p["duration"])]
    flow_ax.step(times, [q for _, q in profile] + [profile[-1][1]], where="post",
                 color="black", linewidth=1.0, label="demand asked")
    flow_ax.set_ylabel("discharge 100 m past the drop,\nveh/h (mean of the last 300 s)")
    flow_ax.set_ylim(0, None)
    flow_ax.grid(alpha=0.3)
    flow_ax.legend(fontsize="small", ncol=3, loc="lower right")
    flow_ax.set_title("seed %d: the discharge and the upstream speed against time "
                      "(thin vertical lines: when the queue formed, by the rule)" % SEED,
                      fontsize="medium")
    limit = float(p["speed_limit"])
    speed_ax.axhline(BREAKDOWN_SPEED_SHARE * limit, color="0.3", linewidth=0.9,
                     linestyle="-.", label="threshold: half the speed limit")
    speed_ax.set_ylabel("speed at the upstream detector\n(%g m before the drop), km/h"
                        % UPSTREAM_M)
    speed_ax.set_xlabel("simulated time, s")
    speed_ax.set_ylim(0, None)
    speed_ax.grid(alpha=0.3)
    speed_ax.text(0.005, BREAKDOWN_SPEED_SHARE * limit + 2, "threshold: half the speed limit",
                  transform=speed_ax.get_yaxis_transform(), fontsize="small", color="0.3",
                  va="bottom")
    groups = {(g["share"], g["controller"]): g for g in result["groups"]}
    cells = [(s, c) for s, c in SERIES if (s, c) in groups]
    names = ["%s\nshare %g" % (LABELS[c], s) for s, c in cells]
    both = fig.add_subplot(grid[2, 0])
    drop = fig.add_subplot(grid[2, 1])
    for k, key in enumerate(cells):
        g = groups[key]
        colour = COLOURS[key[1]]
        for name, dx, hollow in (("bottleneck_breakdown_prequeue_veh_h", -0.12, True),
                                 ("bottleneck_breakdown_discharge_veh_h", 0.12, False)):
            _point(both, k + dx, g.get(name), colour, hollow)
        _point(drop, k, g.get("bottleneck_breakdown_drop_veh_h"), colour, False)
        e = g.get("bottleneck_breakdown_drop_veh_h") or {}
        if e.get("n"):
            text = "n %d" % e["n"]
        elif (g.get("bottleneck_breakdown_s") or {}).get("n"):
            text = "queued at once:\nno flow before"
        else:
            text = "no breakdown"
        drop.annotate(text, (k, 0), xytext=(0, 6), textcoords="offset points", ha="center",
                      va="bottom", fontsize="x-small")
    from matplotlib.lines import Line2D
    both.legend(handles=[Line2D([], [], color="0.3", marker="o", markerfacecolor="white",
                                linestyle="none", label="pre-queue capacity"),
                         Line2D([], [], color="0.3", marker="o", linestyle="none",
                                label="queue discharge")], fontsize="small", loc="lower left")
    for ax, title in ((both, "pre-queue capacity and queue discharge, veh/h"),
                      (drop, "capacity drop (pre-queue less discharge), veh/h")):
        ax.set_xticks(range(len(cells)))
        ax.set_xticklabels(names, fontsize="small")
        ax.set_xlim(-0.6, len(cells) - 0.4)
        ax.grid(alpha=0.3, axis="y")
        ax.set_title(title + "\nmean and 95 % interval over the seeds", fontsize="medium")
    both.set_ylim(0, None)
    drop.axhline(0, color="black", linewidth=0.8)
    fig.suptitle("The capacity drop at the lane drop under a rising demand "
                 "(studies/capacity-drop.toml)", fontsize="large", y=0.95)
    for name in (path, os.path.splitext(path)[0] + ".pdf"):
        fig.savefig(name, dpi=110, bbox_inches="tight", metadata={"CreationDate": None}
                    if name.endswith(".pdf") else {"Software": None})
    pyplot.close(fig)


def _point(ax, x, e, colour, hollow):
    if not e or e.get("mean") is None:
        return
    ci = e.get("ci95") or [e["mean"], e["mean"]]
    ax.errorbar([x], [e["mean"]], yerr=[[e["mean"] - ci[0]], [ci[1] - e["mean"]]],
                color=colour, marker="o", markerfacecolor="white" if hollow else colour,
                markersize=6, capsize=3, linestyle="none")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--figure", help="draw the figure into this PNG (and its PDF)")
    parser.add_argument("--variants", action="store_true",
                        help="the drop with its rules varied, from single runs of seeds 1-10 "
                        "of three cells (30 runs into DIR/series/, about 6 min on 2 cores)")
    a = parser.parse_args()
    with open(os.path.join(a.directory, "sweep.json"), encoding="utf-8") as f:
        result = json.load(f)
    print(tables(result))
    if a.variants:
        print(variants(a.directory, list(range(1, 11))))
    if a.figure:
        figure(a.directory, result, a.figure)


if __name__ == "__main__":
    main()
