"""The tables of a study's pages, in Markdown, from its sweeps' files
(sweep.json for the statistics, runs.csv for the collisions, which a sweep
counts but does not compare):

    .venv/bin/python studies/tables.py results/study-lane-drop [more DIRs...]

First the headline by share: each controller's capacity (or, where the
road has none, its delay at the highest demand) and the paired
differences against no control, with the seeds counted.  Then per demand
and share: each controller's mean and 95 % interval of the headline
measures over the seeds; the capacity (the plateau of the
discharge), the queue discharge against the pre-queue capacity; and the
paired differences (first - second on the same seeds) with their
intervals, an interval that leaves out 0 marked as significant (*).
"""

import csv
import json
import os
import sys

LABELS = {"korrin": "korrin", "none": "no control", "simpla": "simpla"}
HEADLINE = (   # runs.csv / sweep.json name, heading, format
    ("bottleneck_discharge_veh_h", "discharge, veh/h", ".0f"),
    ("totals_delay_s", "delay, s", ".1f"),
    ("bottleneck_queue_veh_s", "queue, veh-s", ".0f"),
    ("bottleneck_stops", "stops", ".0f"),
    ("safety_ttc_conflicts", "TTC conflicts", ".1f"),
    ("energy_fuel_l_per_100km", "fuel, l/100 km", ".2f"),
)
ON_RAMP = (
    ("bottleneck_delay_s", "delay of all, s", ".1f"),
    ("bottleneck_ramp_delay_s", "ramp delay, s", ".1f"),
    ("safety_ramp_ttc_conflicts", "ramp's conflicts", ".1f"),
)
DIFFERENCES = HEADLINE
PAIRS = (("korrin", "none"), ("simpla", "none"), ("korrin", "simpla"))


def cell(e, spec, sign=False):
    if e is None or e.get("mean") is None:
        return "-"
    form = ("+" if sign else "") + spec
    text = format(e["mean"], form)
    if e.get("ci95"):
        text += " [%s, %s]" % (format(e["ci95"][0], spec), format(e["ci95"][1], spec))
    return text


def significant(e):
    ci = e.get("ci95") if e else None
    return bool(ci) and (ci[0] > 0 or ci[1] < 0)


def flow_text(flow, p, entry=None):
    text = "%g" % flow if isinstance(flow, (int, float)) else str(flow)
    if p.get("road") == "on-ramp":
        ramp = (entry or {}).get("ramp_flow", p.get("ramp_flow"))
        text += " + %g" % (600 if ramp is None else ramp)
    return text


def collisions(directory):
    """(flow, share, controller, ramp demand) -> (collisions, on the ramp,
    runs)."""
    found = {}
    with open(os.path.join(directory, "runs.csv"), encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row.get("error"):
                continue
            key = (float(row["flow"]), float(row["share"]), row["controller"],
                   float(row.get("ramp_flow") or 0))
            total, ramp, runs = found.get(key, (0, 0, 0))
            c = row.get("safety_collisions") or "0"
            r = row.get("safety_ramp_collisions") or "0"
            found[key] = (total + int(float(c)), ramp + int(float(r)), runs + 1)
    return found


def tables(directory):
    """The tables of a sweep; one section per ramp demand where the sweep
    varies it (--vary ramp_flow=...)."""
    with open(os.path.join(directory, "sweep.json"), encoding="utf-8") as f:
        result = json.load(f)
    levels = []
    for g in result["groups"]:
        if "ramp_flow" in g and g["ramp_flow"] not in levels:
            levels.append(g["ramp_flow"])
    if not levels:
        return section(directory, result, None)
    return "\n".join(section(directory, result, level) for level in levels)


def own_saturated(result, mine, e):
    """Whether a controller's own discharge fell short of the demand asked
    by more than 5 % at every demand of its capacity's plateau (the
    plateau is the cell's, of all the controllers together)."""
    p = result["parameters"]
    for flow in e["flows"]:
        g = [g for g in mine(result["groups"]) if g["flow"] == flow and g["share"] == e["share"]
             and g["controller"] == e["controller"]]
        if not g or not g[0]["bottleneck_discharge_veh_h"].get("n"):
            return False
        asked = float(flow)
        if p.get("road") == "on-ramp":
            asked += float(g[0].get("ramp_flow", p.get("ramp_flow")) or 0)
        if g[0]["bottleneck_discharge_veh_h"]["mean"] >= 0.95 * asked:
            return False
    return True


def by_share(result, mine, name, flow=None):
    """The headline by share: per share each controller's mean [interval]
    (n) of `name`, the capacity where `flow` is None, else at the demand
    `flow`; then korrin and simpla against no control, paired.  A share
    where a controller did not run is "-"; one where no control alone ran
    (share 0: every controller drives the same traffic) says so."""
    p = result["parameters"]
    spec = ".1f" if name == "totals_delay_s" else ".0f"
    if flow is None:
        entries = mine(result.get("capacity", []))
        pairs = mine(result.get("capacity_differences", []))
    else:
        entries = [g for g in mine(result["groups"]) if g["flow"] == flow]
        pairs = [d for d in mine(result.get("differences", [])) if d["flow"] == flow]
    shares = sorted({e["share"] for e in entries})
    out = ["| share | no control | simpla | korrin | korrin − no control | "
           "simpla − no control |", "|---|---|---|---|---|---|"]
    for share in shares:
        cells = []
        here = {e["controller"]: e for e in entries if e["share"] == share}
        for controller in ("none", "simpla", "korrin"):
            e = here.get(controller)
            if e is None:
                cells.append("= no control" if controller != "none" and "none" in here
                             and len(here) == 1 else "-")
                continue
            text = "%s (n %d)" % (cell(e[name], spec), e[name]["n"])
            if flow is None and not own_saturated(result, mine, e):
                text += " (not saturated)"
            cells.append(text)
        for first in ("korrin", "simpla"):
            d = [d for d in pairs if d["share"] == share and d["first"] == first
                 and d["second"] == "none"]
            e = d[0][name] if d and d[0].get(name) else None
            cells.append("-" if e is None else "%s%s (n %d)" % (
                cell(e, spec, True), " *" if significant(e) else "", e["n"]))
        out.append("| %g | %s |" % (share, " | ".join(cells)))
    what = ("capacity, veh/h (the plateau of the discharge, demands past it)" if flow is None
            else "%s at %s veh/h" % ("delay, s" if name == "totals_delay_s" else name,
                                     flow_text(flow, p)))
    return ["Headline by share: %s; mean [95 %% interval] (n: seeds), differences paired "
            "on the same seeds (* : the interval leaves out 0):" % what, ""] + out + [""]


def section(directory, result, level):
    def mine(entries):
        return [e for e in entries if level is None or e.get("ramp_flow") == level]
    p = result["parameters"]
    ramp = p.get("road") == "on-ramp"
    measures = HEADLINE + (ON_RAMP if ramp else ())
    hits = collisions(directory)
    title = os.path.basename(os.path.normpath(directory))
    if level is not None:
        title += ", ramp demand %g veh/h" % level
    top = max((g["flow"] for g in mine(result["groups"])), key=float, default=None)
    head = []
    if result.get("capacity"):
        head += by_share(result, mine, "bottleneck_discharge_veh_h")
    if top is not None:
        head += by_share(result, mine, "totals_delay_s", top)
    out = ["#### %s" % title, ""] + head + [
           "Mean and 95 % interval over the seeds (n each); collisions: the sum over "
           "the seeds" + (" (of them on the ramp or its acceleration lane)" if ramp else "")
           + ".", ""]
    out.append("| demand, veh/h | share | controller | n | "
               + " | ".join(h for _, h, _ in measures) + " | collisions |")
    out.append("|" + "---|" * (5 + len(measures)))
    for g in mine(result["groups"]):
        total, on_ramp, _ = hits.get((float(g["flow"]), float(g["share"]), g["controller"],
                                      float(g.get("ramp_flow", p.get("ramp_flow")) or 0)),
                                     (0, 0, 0))
        out.append("| %s | %g | %s | %d | %s | %s |" % (
            flow_text(g["flow"], p, g), g["share"], LABELS[g["controller"]], g["runs"],
            " | ".join(cell(g.get(name), spec) for name, _, spec in measures),
            "%d (%d)" % (total, on_ramp) if ramp else "%d" % total))
    out += ["", "Capacity (the plateau of the discharge over the demands past it) and "
            "capacity drop (queue discharge against the pre-queue capacity, per run; "
            "n: the runs in which a pre-queue capacity could be measured):", ""]
    out.append("| share | controller | capacity, veh/h | demands of the plateau | "
               "queue discharge, veh/h | pre-queue capacity, veh/h | capacity drop |")
    out.append("|---|---|---|---|---|---|---|")
    for e in mine(result.get("capacity", [])):
        own = [g for g in mine(result["groups"]) if g["share"] == e["share"]
               and g["controller"] == e["controller"]
               and g.get("connected_model") == e.get("connected_model")]
        plateau = [g for g in own if g["flow"] in e["flows"]]
        queue = [g["bottleneck_queue_discharge_veh_h"] for g in plateau]
        pre = [g["bottleneck_prequeue_veh_h"] for g in plateau]
        drop = [g["bottleneck_capacity_drop"] for g in plateau]

        def several(values, spec):
            return "; ".join("%s (n %d)" % (cell(v, spec), v["n"]) for v in values) or "-"
        out.append("| %g | %s | %s | %s%s | %s | %s | %s |" % (
            e["share"], LABELS[e["controller"]], cell(e["bottleneck_discharge_veh_h"], ".0f"),
            ", ".join(flow_text(f, p, e) for f in e["flows"]),
            "" if e["saturated"] else " (not saturated)", several(queue, ".0f"),
            several(pre, ".0f"), several(drop, ".3f")))
    out += ["", "The capacity drop per demand: the queue discharge (the mean over the "
            "counted intervals with a standing queue) against the pre-queue capacity "
            "(the best interval before the queue formed), per run; n: the runs that "
            "have each.", ""]
    out.append("| demand, veh/h | share | controller | queue discharge, veh/h | "
               "pre-queue capacity, veh/h | capacity drop |")
    out.append("|---|---|---|---|---|---|")
    for g in mine(result["groups"]):
        values = [g.get(name) for name in ("bottleneck_queue_discharge_veh_h",
                                            "bottleneck_prequeue_veh_h",
                                            "bottleneck_capacity_drop")]
        if not any(v and v.get("n") for v in values):
            continue
        out.append("| %s | %g | %s | %s |" % (
            flow_text(g["flow"], p, g), g["share"], LABELS[g["controller"]],
            " | ".join("%s (n %d)" % (cell(v, spec), v["n"] if v else 0)
                       for v, spec in zip(values, (".0f", ".0f", ".3f")))))
    for d in mine(result.get("capacity_differences", [])):
        e = d["bottleneck_discharge_veh_h"]
        out.append("")
        out.append("Capacity, %s − %s at share %g: %s veh/h%s (%d seeds)" % (
            LABELS[d["first"]], LABELS[d["second"]], d["share"], cell(e, ".0f", True),
            " *" if significant(e) else "", len(d["seeds"])))
    out += ["", "Paired differences on the same seeds, mean and 95 % interval "
            "(* : the interval leaves out 0):", ""]
    names = DIFFERENCES + (ON_RAMP[:1] if ramp else ())
    out.append("| demand, veh/h | share | difference | n | "
               + " | ".join(h for _, h, _ in names) + " |")
    out.append("|" + "---|" * (4 + len(names)))
    for d in mine(result.get("differences", [])):
        cells = []
        for name, _, spec in names:
            e = d.get(name)
            cells.append(cell(e, spec, True) + (" *" if e and significant(e) else ""))
        n = max((d[name]["n"] for name, _, _ in names if d.get(name)), default=0)
        out.append("| %s | %g | %s − %s | %d | %s |" % (
            flow_text(d["flow"], p, d), d["share"], LABELS[d["first"]], LABELS[d["second"]], n,
            " | ".join(cells)))
    return "\n".join(out) + "\n"


def main(argv):
    if not argv:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    for directory in argv:
        print(tables(directory))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
