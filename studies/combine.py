"""One study's sweep from the sweeps it was run as, where its grid is not
one product: OUT/runs.csv holds the runs of every DIR, and OUT/sweep.json
and the sweep's figures are made from them as a sweep makes its own:

    .venv/bin/python studies/combine.py OUT DIR [DIR...]

The studies run share 0 for no control alone: with no connected vehicle
the three controllers drive the same traffic (their runs differ in the
platoon statistics' zeros only), so that no control at share 0 is the
baseline of every controller.  A parameter that one DIR holds fixed at
another value than the others (the on-ramp's ramp demand, run one level a
sweep) becomes a dimension, its levels in the order of the DIRs; each
other dimension takes its values from all of them.  `studies/tables.py
OUT` then makes the page's tables.
"""

import json
import os
import sys

from korrin_sumo.outputs import files
from korrin_sumo.outputs.names import SWEEP
from korrin_sumo.sweep import statistics, sweep_plots
from korrin_sumo.sweep.ledger import Ledger, failed

# The short forms' lists in sweep.json's parameters, by dimension.
SHORT = {"share": "shares", "seed": "seeds", "controller": "controllers",
         "connected_model": "connected_models", "flow": "flows"}
# Kept in their numeric order whatever order the DIRs give them in.
NUMERIC = ("share", "seed", "flow")


def _sweep(directory):
    with open(os.path.join(directory, SWEEP), encoding="utf-8") as f:
        return json.load(f)


def combine(out, directories):
    parts = [_sweep(d) for d in directories]
    rows = []
    for d in directories:
        found, torn = Ledger(d).read()
        if torn:
            raise ValueError("%s/runs.csv ends in a torn line" % d)
        rows += found
    seen = set()
    for row in rows:
        run = (row["share"], row["seed"], row["controller"], str(row["flow"]),
               row.get("ramp_flow"), row.get("connected_model"))
        if run in seen:
            raise ValueError("a run is in two of the sweeps: %r" % (run,))
        seen.add(run)
    dimensions = {}
    for part in parts:
        for name, values in part["dimensions"].items():
            merged = dimensions.setdefault(name, [])
            merged += [v for v in values if v not in merged]
    parameters = dict(parts[0]["parameters"])
    for name in list(parameters):
        if name in SHORT.values() or name in dimensions:
            continue
        values = []
        for part in parts:
            if part["parameters"].get(name) not in values:
                values.append(part["parameters"].get(name))
        if len(values) > 1:
            # one level a sweep: a dimension of the study
            dimensions[name] = values
            parameters[name] = None
    for name in NUMERIC:
        if name in dimensions:
            dimensions[name] = sorted(dimensions[name], key=float)
    for name, short in SHORT.items():
        if name in dimensions and short in parameters:
            parameters[short] = list(dimensions[name])
    against = {}
    for part in parts:
        for name, value in part.get("against", {}).items():
            against.setdefault(name, value)
    design = statistics.Design(dimensions, against)
    finished = [row for row in rows if not failed(row)]
    result = {
        "parameters": parameters,
        "dimensions": dimensions,
        "against": {name: design.reference(name) for name in design.compared},
        "runs": {"planned": sum(p["runs"]["planned"] for p in parts),
                 "finished": len(finished),
                 "failed": len(rows) - len(finished),
                 "missing": sum(p["runs"]["missing"] for p in parts)},
        # the sweeps' own wall times, one after the other
        "wall_s": sum(p["wall_s"] for p in parts),
        "groups": statistics.groups(rows, design),
        "differences": statistics.differences(rows, design),
        "levels": statistics.levels(rows, design),
    }
    capacity = statistics.capacities(rows, design)
    if capacity["capacity"]:
        result.update(capacity)
    os.makedirs(out, exist_ok=True)
    ledger = Ledger(out)
    ledger.start(rows)
    ledger.close()
    files.write_json(os.path.join(out, SWEEP), result)
    return sweep_plots.draw(out)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    for path in combine(argv[0], argv[1:]):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
