"""The capacity drop studies' tables and figures (docs/capacity-drop.md),
from a sweep's files: the lane drop (studies/capacity-drop.toml), the
on-ramp (studies/capacity-drop-on-ramp.toml) and the lane drop with ACC and
CACC connected vehicles (studies/capacity-drop-connected.toml):

    .venv/bin/python studies/capacity_drop.py results/capacity-drop
    .venv/bin/python studies/capacity_drop.py results/capacity-drop --figure docs/capacity-drop.png
    .venv/bin/python studies/capacity_drop.py results/capacity-drop --variants

The tables: per connected model, share and controller, the mean and 95 %
interval over the seeds of the breakdown measures (bottleneck.breakdown_*,
n: the runs that have each), whether the drop leaves 0 out, and the paired
differences between the controllers on the same seeds.  The figure: the
discharge past the bottleneck and the upstream detector's speed against
time in one seed (seed 1) of each cell, made again as single runs of the
sweep's options into DIR/series/, one column per connected model, and the
pre-queue capacity, the discharge and the drop by cell with their
intervals.  With --variants, the drop with its rules varied one at a time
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
SEED = 1
SHARES = (0.5, 1.0)         # the figure's shares beside share 0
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


def model_of(entry):
    return entry.get("connected_model", "krauss")


def shown(entry, common="krauss"):
    """No control drives a connected vehicle of the common model as it
    drives the others, and every controller at share 0 drives none: those
    are shown once, as no control at share 0.  With another connected
    model no control at a share above 0 is a cell of its own."""
    if entry["share"] == 0:
        return entry.get("controller", "none") == "none" and entry.get("first") is None
    return entry.get("controller") != "none" or model_of(entry) != common


def cells_of(result):
    """The groups shown, in order: share 0 once, then per connected model
    its shares and controllers (no control first)."""
    common = result["parameters"].get("common_model", "krauss")
    found, baseline = [], False
    for g in sorted((g for g in result["groups"] if shown(g, common)),
                    key=lambda g: (g["share"] > 0, model_of(g), g["share"],
                                   g["controller"] != "none", g["controller"])):
        if g["share"] == 0:
            if baseline:
                continue
            baseline = True
        found.append(g)
    return found


def several_models(result):
    common = result["parameters"].get("common_model", "krauss")
    return any(model_of(g) != common for g in result["groups"])


def model_name(entry, result):
    from korrin_sumo.bridge.models import LABELS as MODELS
    if entry["share"] == 0:
        return "none connected (%s)" % MODELS[result["parameters"].get("common_model", "krauss")]
    return MODELS[model_of(entry)]


def significant(e):
    ci = e.get("ci95") if e else None
    return bool(ci) and (ci[0] > 0 or ci[1] < 0)


def _with_n(e, spec, marked, sign=False):
    """The cell, its n, and * where `marked` and its interval leaves out 0."""
    return "%s (n %d)%s" % (cell(e, spec, sign), (e or {}).get("n", 0),
                            " \\*" if marked and significant(e) else "")


def tables(result):
    models = several_models(result)
    first = ("| model " if models else "")
    out = ["Mean and 95 % interval over the seeds (n: the runs that have the value):", "",
           first + "| share | controller | runs | " + " | ".join(h for _, h, _ in MEASURES) + " |",
           "|" + "---|" * (3 + models + len(MEASURES))]
    for g in cells_of(result):
        out.append("| %s%g | %s | %d | %s |" % (
            model_name(g, result) + " | " if models else "", g["share"],
            LABELS[g["controller"]], g["runs"],
            " | ".join(_with_n(g.get(name), spec, "drop" in name) for name, _, spec in MEASURES)))
    out += ["", "(\\* at a drop: the interval leaves out 0.)", "",
            "Paired differences on the same seeds, first − second, mean and 95 % interval "
            "(n: the seeds where both have the value; \\*: the interval leaves out 0):", "",
            first + "| share | difference | " + " | ".join(h for _, h, _ in MEASURES) + " |",
            "|" + "---|" * (2 + models + len(MEASURES))]
    for d in result.get("differences", []):
        if d["share"] == 0 or not any((d.get(name) or {}).get("n") for name, _, _ in MEASURES):
            continue
        out.append("| %s%g | %s − %s | %s |" % (
            model_name(d, result) + " | " if models else "", d["share"],
            LABELS[d["first"]], LABELS[d["second"]],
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


def series(directory, cells, jobs=2):
    """The summaries of single runs of the sweep's options (connected
    model, share, controller, seed), each run into DIR/series/ where it is
    missing, `jobs` at a time."""
    options = run_file(directory)
    command = os.path.join(ROOT, ".venv", "bin", "korrin-sumo")

    def one(cell):
        model, share, controller, seed = cell
        name = ("%s-%s-%g" % (model, controller, share) if model != "krauss"
                else "%s-%g" % (controller, share)) + ("" if seed == SEED else "-seed%d" % seed)
        out = os.path.join(directory, "series", name)
        summary = os.path.join(out, "summary.json")
        if not os.path.exists(summary):
            subprocess.run([command, "run", "--config", options, "--share", "%g" % share,
                            "--controller", controller, "--seed", str(seed),
                            "--connected-model", model, "--out", out],
                           check=True, stdout=subprocess.DEVNULL)
        with open(summary, encoding="utf-8") as f:
            return json.load(f)

    with ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, cells))


def drawn(result):
    """The figure's cells per connected model (one column each): share 0
    and, at SHARES, each controller shown."""
    models = sorted({model_of(g) for g in result["groups"] if g["share"] > 0})
    common = result["parameters"].get("common_model", "krauss")
    controllers = sorted({g["controller"] for g in result["groups"]},
                         key=lambda c: (c != "none", c))
    keys = {(model_of(g), g["share"], g["controller"]) for g in result["groups"]}
    return {m: [(models[0], 0.0, "none")] + [
        (m, share, c) for share in SHARES for c in controllers
        if (m, share, c) in keys and shown({"share": share, "controller": c,
                                            "connected_model": m}, common)]
        for m in models}


# The rules varied one at a time (bottleneck.breakdown's own first).
VARIANTS = (
    ("the study's rules", {}),
    ("window 180 s", {"window_s": 180.0}),
    ("window 600 s", {"window_s": 600.0}),
    ("the last window before the queue, not the best", {"last": True}),
    ("the last window of 180 s", {"window_s": 180.0, "last": True}),
    ("threshold 75 % of the limit (HCM: 25 % below free flow)", {"share": 0.75}),
    ("sustained 600 s", {"sustained_s": 600.0}),
    # the on-ramp's: the queue in both mainline lanes, not only in the slower
    ("both mainline lanes below the threshold", {"both": True}),
)
# The cells of the variants, per road: those where the drop is measured in
# (nearly) every seed.
VARIED = {"lane-drop": ((0.0, "none"), (0.5, "simpla"), (1.0, "korrin")),
          "on-ramp": ((0.0, "none"), (0.5, "korrin"), (0.5, "simpla"))}


def drop_of(summary, window_s=300.0, sustained_s=300.0, share=0.5, last=False, both=False):
    """The drop (veh/h) of one run under the rules varied, from its
    intervals; None where there is none."""
    limit = float(summary["parameters"]["speed_limit"])
    intervals = [i for i in summary["intervals"] if i["end_s"] - i["start_s"] > 59.0]
    length = intervals[0]["end_s"] - intervals[0]["start_s"]
    rate = [i["discharge"] * 3600.0 / length for i in intervals]

    def speed(i):
        if not both:
            return i["upstream_kmh"]
        lanes = [v for v in i["upstream_lanes_kmh"][1:] if v is not None]
        return max(lanes) if lanes else None

    below = [speed(i) is not None and speed(i) < share * limit for i in intervals]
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


def variants(directory, seeds, road="lane-drop", model="krauss", jobs=2):
    """The drop under each variant of the rules, per cell of VARIED."""
    from korrin_sumo.sweep.statistics import estimate
    varied = VARIED[road]
    cells = [(model, share, controller, seed) for share, controller in varied for seed in seeds]
    summaries = {c[1:]: s for c, s in zip(cells, series(directory, cells, jobs))}
    out = ["The capacity drop, veh/h, with the rules varied one at a time (mean and 95 %% "
           "interval over seeds %d-%d; n: the runs that have one):" % (seeds[0], seeds[-1]), "",
           "| rules | " + " | ".join("%s, share %g" % (LABELS[c], s) for s, c in varied) + " |",
           "|" + "---|" * (1 + len(varied))]
    for name, rules in VARIANTS:
        if rules.get("both") and road != "on-ramp":
            continue
        found = []
        for share, controller in varied:
            e = estimate(drop_of(summaries[(share, controller, seed)], **rules)
                         for seed in seeds)
            found.append("%s (n %d)" % (cell(e, ".0f"), e["n"]))
        out.append("| %s | %s |" % (name, " | ".join(found)))
    return "\n".join(out) + "\n"


def demand(p):
    """The demand asked against time, (times, veh/h) as steps: on the
    on-ramp the mainline's and the ramp's together (both pass the
    discharge section)."""
    from korrin_sumo.bridge import profiles
    parts = [profiles.parse(p["flow"])]
    if p.get("road") == "on-ramp" and p.get("ramp_flow") is not None:
        parts.append(profiles.parse(p["ramp_flow"]))
    times = sorted({t for part in parts for t, _ in part})

    def at(part, t):
        return [q for start, q in part if start <= t][-1]

    values = [sum(at(part, t) for part in parts) for t in times]
    return times + [float(p["duration"])], values + [values[-1]]


def title_of(result):
    p = result["parameters"]
    if p.get("road") == "on-ramp":
        where = "at the on-ramp (ramp %g veh/h)" % float(p["ramp_flow"])
        study = "studies/capacity-drop-on-ramp.toml"
    else:
        where, study = "at the lane drop", "studies/capacity-drop.toml"
    if several_models(result):
        where += ", connected vehicles ACC and CACC"
        study = "studies/capacity-drop-connected.toml"
    return "The capacity drop %s under a rising demand (%s)" % (where, study)


def figure(directory, result, path, jobs=2):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    from matplotlib.lines import Line2D
    from korrin_sumo.bridge.bottleneck import BREAKDOWN_SPEED_SHARE, UPSTREAM_M
    from korrin_sumo.bridge.models import CONNECTED_MODELS, LABELS as MODELS
    from korrin_sumo.outputs.drawing import COLOURS
    p = result["parameters"]
    ramp = p.get("road") == "on-ramp"
    facets = drawn(result)
    models = sorted(facets)
    order = [(m, cell) for m in models for cell in facets[m]]
    runs = dict(zip(order, series(directory, [cell + (SEED,) for _, cell in order], jobs)))
    styles = {0.0: ":", 0.5: "-", 1.0: "--"}
    rows = 3 + ramp
    wide = len(models) == 1
    fig = pyplot.figure(figsize=(12 if wide else 14, 3.3 * rows + 0.8))
    grid = fig.add_gridspec(rows, 2, height_ratios=(1.2,) + (1,) * (rows - 1), hspace=0.42,
                            wspace=0.22, top=0.89 if rows > 3 else 0.86)
    limit = float(p["speed_limit"])
    times, asked = demand(p)
    first = None
    where = "the merge's end" if ramp else "the drop"
    for column, m in enumerate(models):
        place = slice(None) if wide else column
        flow_ax = fig.add_subplot(grid[0, place], sharey=first)
        first = first or flow_ax
        speed_axes = [fig.add_subplot(grid[1 + k, place], sharex=flow_ax)
                      for k in range(1 + ramp)]
        for cell in facets[m]:
            s = runs[(m, cell)]
            _, share, controller = cell
            intervals = [i for i in s["intervals"] if i["end_s"] - i["start_s"] > 59.0]
            rates = [i["discharge"] * 3600.0 / (i["end_s"] - i["start_s"]) for i in intervals]
            mids = [(i["start_s"] + i["end_s"]) / 2 for i in intervals]
            moving = [sum(rates[k - WINDOW + 1:k + 1]) / WINDOW
                      for k in range(WINDOW - 1, len(rates))]
            label = "%s, share %g" % (LABELS[controller], share)
            if share == 0 and not wide:
                label += " (%s alone)" % MODELS[p.get("common_model", "krauss")]
            colour = COLOURS[controller]
            flow_ax.plot([i["end_s"] for i in intervals[WINDOW - 1:]], moving, color=colour,
                         linestyle=styles[share], linewidth=1.5, label=label)
            speeds = [[i["upstream_kmh"] for i in intervals]]
            if ramp:
                speeds.append([i["upstream_lanes_kmh"][0] for i in intervals])
            for ax, drawn_speeds in zip(speed_axes, speeds):
                ax.plot(mids, drawn_speeds, color=colour, linestyle=styles[share],
                        linewidth=1.3, label=label)
            at = s["bottleneck"]["breakdown_s"]
            if at is not None:
                for ax in [flow_ax] + speed_axes:
                    ax.axvline(at, color=colour, linestyle=styles[share], linewidth=0.8,
                               alpha=0.6)
        flow_ax.step(times, asked, where="post", color="black", linewidth=1.0,
                     label="demand asked" + (" (mainline + ramp)" if ramp else ""))
        flow_ax.set_ylabel("discharge 100 m past %s,\nveh/h (mean of the last 300 s)" % where)
        flow_ax.set_ylim(0, None)
        flow_ax.grid(alpha=0.3)
        flow_ax.legend(fontsize="small" if wide else "x-small", ncol=3 if wide else 2,
                       loc="lower right" if wide else "upper left")
        flow_ax.set_title(("seed %d: the discharge and the upstream speed against time\n"
                           % SEED if wide else "%s connected vehicles, seed %d\n"
                           % (MODELS[m], SEED)) +
                          "(thin vertical lines: when the queue formed, by the rule)",
                          fontsize="medium")
        names = ["speed at the upstream detector\n(%g m before %s), km/h" % (UPSTREAM_M, where)]
        if ramp:
            names = ["upstream detector's slower\nmainline lane, km/h",
                     "the ramp beside the detector\n(not in the rule), km/h"]
        for ax, name in zip(speed_axes, names):
            ax.axhline(BREAKDOWN_SPEED_SHARE * limit, color="0.3", linewidth=0.9,
                       linestyle="-.")
            ax.text(0.005, BREAKDOWN_SPEED_SHARE * limit + 2, "half the speed limit",
                    transform=ax.get_yaxis_transform(), fontsize="small", color="0.3",
                    va="bottom")
            ax.set_ylabel(name)
            ax.set_ylim(0, None)
            ax.grid(alpha=0.3)
        speed_axes[-1].set_xlabel("simulated time, s")
    cells = cells_of(result)
    several = several_models(result)
    names = [("%s\n" % (MODELS[model_of(g)] if g["share"] else "none\nconnected")
              if several else "") + "%s\nshare %g" % (LABELS[g["controller"]], g["share"])
             for g in cells]
    both = fig.add_subplot(grid[rows - 1, 0])
    drop = fig.add_subplot(grid[rows - 1, 1])
    common = p.get("common_model", "krauss")
    for k, g in enumerate(cells):
        colour = COLOURS[g["controller"]]
        model = model_of(g) if g["share"] else common
        marker = "osD^vP"[CONNECTED_MODELS.index(model) % 6]
        for name, dx, hollow in (("bottleneck_breakdown_prequeue_veh_h", -0.12, True),
                                 ("bottleneck_breakdown_discharge_veh_h", 0.12, False)):
            _point(both, k + dx, g.get(name), colour, hollow, marker)
        _point(drop, k, g.get("bottleneck_breakdown_drop_veh_h"), colour, False, marker)
        e = g.get("bottleneck_breakdown_drop_veh_h") or {}
        if e.get("n"):
            text = "n %d" % e["n"]
        elif (g.get("bottleneck_breakdown_s") or {}).get("n"):
            text = "queued at once:\nno flow before"
        else:
            text = "no breakdown"
        drop.annotate(text, (k, 0.02), xycoords=("data", "axes fraction"), ha="center",
                      va="bottom", fontsize="x-small")
    handles = [Line2D([], [], color="0.3", marker="o", markerfacecolor="white",
                      linestyle="none", label="pre-queue capacity"),
               Line2D([], [], color="0.3", marker="o", linestyle="none",
                      label="queue discharge")]
    if several:
        handles += [Line2D([], [], color="0.3", marker="osD^vP"[CONNECTED_MODELS.index(m) % 6],
                           linestyle="none", label=MODELS[m])
                    for m in [common] + models]
    if several:
        both.set_ylim(0, 1.4 * max(both.get_ylim()[1], 1.0))
        both.legend(handles=handles, fontsize="x-small", loc="upper center", ncol=3)
    else:
        both.legend(handles=handles, fontsize="small", loc="lower left")
    for ax, title in ((both, "pre-queue capacity and queue discharge, veh/h"),
                      (drop, "capacity drop (pre-queue less discharge), veh/h")):
        ax.set_xticks(range(len(cells)))
        ax.set_xticklabels(names, fontsize="x-small" if len(cells) > 6 else "small")
        ax.set_xlim(-0.6, len(cells) - 0.4)
        ax.grid(alpha=0.3, axis="y")
        ax.set_title(title + "\nmean and 95 % interval over the seeds", fontsize="medium")
    if not several:
        both.set_ylim(0, None)
    drop.axhline(0, color="black", linewidth=0.8)
    fig.suptitle(title_of(result), fontsize="large", y=0.945 if rows > 3 else 0.935)
    for name in (path, os.path.splitext(path)[0] + ".pdf"):
        fig.savefig(name, dpi=110, bbox_inches="tight", metadata={"CreationDate": None}
                    if name.endswith(".pdf") else {"Software": None})
    pyplot.close(fig)


def _point(ax, x, e, colour, hollow, marker="o"):
    if not e or e.get("mean") is None:
        return
    ci = e.get("ci95") or [e["mean"], e["mean"]]
    ax.errorbar([x], [e["mean"]], yerr=[[e["mean"] - ci[0]], [ci[1] - e["mean"]]],
                color=colour, marker=marker, markerfacecolor="white" if hollow else colour,
                markersize=6, capsize=3, linestyle="none")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--figure", help="draw the figure into this PNG (and its PDF)")
    parser.add_argument("--variants", action="store_true",
                        help="the drop with its rules varied, from single runs of seeds 1-10 "
                        "of three cells (30 runs into DIR/series/, about 6 min on 2 cores)")
    parser.add_argument("--jobs", type=int, default=2,
                        help="single runs at a time (default 2)")
    a = parser.parse_args()
    with open(os.path.join(a.directory, "sweep.json"), encoding="utf-8") as f:
        result = json.load(f)
    print(tables(result))
    if a.variants:
        print(variants(a.directory, list(range(1, 11)), result["parameters"]["road"],
                       jobs=a.jobs))
    if a.figure:
        figure(a.directory, result, a.figure, a.jobs)


if __name__ == "__main__":
    main()
