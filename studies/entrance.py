"""The studies' points above capacity at both settings of the insertion
(`--depart-speed max` and `last`), from their sweeps' runs.csv files, as the
tables of docs/study-entrance.md and its figure:

    .venv/bin/python studies/entrance.py OUT STUDY=DIR[,DIR...] [...]

STUDY is lane-drop, incident or on-ramp; its DIRs hold runs at either
setting (a runs.csv without the depart_speed column is of `max`, the
default).  Per study, demand, share and controller: the study's headline
measure (the discharge past the bottleneck; at the incident the delay), the
inflow the entrance let in against the demand asked, the vehicles left
unserved at the entrance and the queue before the bottleneck, at each
setting; then the paired differences (the same seeds) korrin - no control
and simpla - no control at each, and last - max per controller.  Prints
the Markdown tables and draws OUT.png and OUT.pdf.
"""

import csv
import os
import sys

from korrin_sumo.outputs.drawing import COLOURS     # the sweep figures' own
from korrin_sumo.sweep.statistics import estimate

LABELS = {"none": "no control", "simpla": "simpla", "korrin": "korrin"}
HEADLINE = {"lane-drop": ("bottleneck_discharge_veh_h", "discharge, veh/h", ".0f"),
            "incident": ("totals_delay_s", "delay, s", ".1f"),
            "on-ramp": ("bottleneck_discharge_veh_h", "discharge, veh/h", ".0f")}
TITLES = {"lane-drop": "lane drop", "incident": "incident", "on-ramp": "on-ramp (ramp 1000 veh/h)"}
SETTINGS = ("max", "last")


def read(directories):
    rows = []
    for d in directories:
        with open(os.path.join(d, "runs.csv"), newline="", encoding="utf-8") as f:
            for r in csv.DictReader(f):
                r.setdefault("depart_speed", "max")
                r["depart_speed"] = r["depart_speed"] or "max"
                rows.append(r)
    return rows


def number(text):
    return float(text) if text not in (None, "") else None


def by_seed(rows, key, measure):
    """{seed: value} of the rows matching key (flow, share, controller, setting)."""
    flow, share, controller, setting = key
    return {int(r["seed"]): number(r[measure]) for r in rows
            if float(r["flow"]) == flow and float(r["share"]) == share
            and r["controller"] == controller and r["depart_speed"] == setting}


def paired(a, b):
    seeds = sorted(set(a) & set(b))
    return estimate(a[s] - b[s] for s in seeds if a[s] is not None and b[s] is not None)


def cell(e, spec, sign=False):
    if e["mean"] is None:
        return "-"
    text = format(e["mean"], ("+" if sign else "") + spec)
    if e["ci95"]:
        text += " [%s, %s]" % (format(e["ci95"][0], spec), format(e["ci95"][1], spec))
        if sign and (e["ci95"][0] > 0 or e["ci95"][1] < 0):
            text += " \\*"
    return text.replace("-", "\u2212")


def inflow_share(rows, key):
    """The inflow of the counted time as a fraction of the demand asked."""
    counted = {r["seed"]: r for r in rows
               if float(r["flow"]) == key[0] and float(r["share"]) == key[1]
               and r["controller"] == key[2] and r["depart_speed"] == key[3]}
    values = []
    for r in counted.values():
        seconds = float(r["duration"]) - float(r["warmup"])
        values.append(100.0 * float(r["totals_inflow"]) * 3600.0 / seconds / float(r["flow"]))
    return estimate(values, (0.0, None))


def points(rows):
    return sorted({(float(r["flow"]), float(r["share"])) for r in rows
                   if r["depart_speed"] == "last"})


def tables(study, rows):
    measure, heading, spec = HEADLINE[study]
    out = ["## The %s" % TITLES[study], ""]
    out.append("| demand, veh/h | share | controller | %s at max | at last | "
               "last \u2212 max (paired) | inflow / demand, %% max / last | "
               "unserved max / last | queue, veh-s max / last | longest queue, m max / last |"
               % heading)
    out.append("|" + "---|" * 10)
    for flow, share in points(rows):
        for c in LABELS:
            k = {s: (flow, share, c, s) for s in SETTINGS}
            head = {s: by_seed(rows, k[s], measure) for s in SETTINGS}
            if not head["max"] or not head["last"]:
                continue
            e = {s: estimate(head[s].values()) for s in SETTINGS}
            cells = [flow_text(study, flow), "%g" % share, LABELS[c],
                     "%s (n %d)" % (cell(e["max"], spec), e["max"]["n"]),
                     "%s (n %d)" % (cell(e["last"], spec), e["last"]["n"]),
                     cell(paired(head["last"], head["max"]), spec, True),
                     "%s / %s" % tuple(cell(inflow_share(rows, k[s]), ".0f") for s in SETTINGS)]
            for m in ("totals_unserved", "bottleneck_queue_veh_s", "bottleneck_max_queue_m"):
                cells.append("%s / %s" % tuple(cell(estimate(
                    by_seed(rows, k[s], m).values(), (0.0, None)), ".0f") for s in SETTINGS))
            out.append("| " + " | ".join(cells) + " |")
    out += ["", "Paired differences of the %s on the same seeds (\\*: the interval leaves "
            "out 0):" % heading.split(",")[0], ""]
    out.append("| demand, veh/h | share | korrin \u2212 no control, max | at last | "
               "simpla \u2212 no control, max | at last |")
    out.append("|" + "---|" * 6)
    for flow, share in points(rows):
        cells = []
        for c in ("korrin", "simpla"):
            for s in SETTINGS:
                a = by_seed(rows, (flow, share, c, s), measure)
                b = by_seed(rows, (flow, share, "none", s), measure)
                d = paired(a, b)
                cells.append("%s (n %d)" % (cell(d, spec, True), d["n"]) if d["n"] else "-")
        out.append("| %s | %g | %s |" % (flow_text(study, flow), share, " | ".join(cells)))
    return "\n".join(out) + "\n"


def flow_text(study, flow):
    return "%g + 1000" % flow if study == "on-ramp" else "%g" % flow


def figure(out, studies):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    shares = sorted({p[1] for _, rows in studies for p in points(rows)})
    fig, axes = plt.subplots(len(shares), len(studies), squeeze=False,
                             figsize=(4.2 * len(studies), 3.4 * len(shares)))
    for j, (study, rows) in enumerate(studies):
        measure, heading, _ = HEADLINE[study]
        flows = sorted({p[0] for p in points(rows)})
        for i, share in enumerate(shares):
            ax = axes[i][j]
            for n, c in enumerate(LABELS):
                for s, filled in (("max", False), ("last", True)):
                    xs, ys, low, high = [], [], [], []
                    for x, flow in enumerate(flows):
                        e = estimate(by_seed(rows, (flow, share, c, s), measure).values())
                        if e["mean"] is None:
                            continue
                        offset = (n - 1) * 0.22 + (0.06 if filled else -0.06)
                        xs.append(x + offset)
                        ys.append(e["mean"])
                        ci = e["ci95"] or [e["mean"], e["mean"]]
                        low.append(e["mean"] - ci[0])
                        high.append(ci[1] - e["mean"])
                    ax.errorbar(xs, ys, yerr=[low, high], fmt="o" if filled else "s", ms=6,
                                color=COLOURS[c], mfc=COLOURS[c] if filled else "white",
                                capsize=2, ls="none",
                                label="%s, %s" % (LABELS[c], s))
            if measure == "bottleneck_discharge_veh_h":
                asked = [f + (1000.0 if study == "on-ramp" else 0.0) for f in flows]
                ax.hlines(asked, [x - 0.42 for x in range(len(flows))],
                          [x + 0.42 for x in range(len(flows))], colors="k", lw=1.2,
                          label="demand asked")
                ax.set_ylim(bottom=0)
            else:
                ax.axhline(0, color="k", lw=0.6)
            ax.set_xticks(range(len(flows)))
            ax.set_xticklabels([flow_text(study, f) for f in flows])
            ax.set_xlim(-0.6, len(flows) - 0.4)
            ax.set_xlabel("demand asked, veh/h")
            ax.set_ylabel(heading)
            ax.set_title("%s, share %g" % (TITLES[study], share), fontsize=10)
            ax.grid(axis="y", alpha=0.3)
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9,
               title="controller, --depart-speed (hollow square: max, filled circle: last);"
                     " bars: 95 % interval over 10 seeds", title_fontsize=9)
    fig.tight_layout(rect=(0, 0.11, 1, 1))
    for ext in ("png", "pdf"):
        fig.savefig("%s.%s" % (out, ext), dpi=110)
    plt.close(fig)


def main(argv):
    if len(argv) < 2 or any("=" not in a for a in argv[1:]):
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    studies = []
    for arg in argv[1:]:
        study, dirs = arg.split("=", 1)
        if study not in HEADLINE:
            print("unknown study %r: lane-drop, incident or on-ramp" % study, file=sys.stderr)
            return 2
        rows = read(dirs.split(","))
        studies.append((study, rows))
        print(tables(study, rows))
    figure(argv[0], studies)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
