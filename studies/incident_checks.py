"""The incident study's checks of its block (docs/study-incident.md), from
the runs.csv of its sweeps, per controller and demand: the largest
one-step deceleration of any vehicle over the counted time against the
vehicles' emergency deceleration (SUMO's 9 m/s² for its passenger car),
the runs above it, the vehicle-steps of emergency braking, the collisions
and teleports, and how long after `incident_from` the lane was blocked
(the block waits until SUMO can set its car down):

    .venv/bin/python studies/incident_checks.py DIR [DIR...]
"""

import csv
import os
import statistics
import sys

EMERGENCY_MS2 = 9.0
LABELS = {"korrin": "korrin", "none": "no control", "simpla": "simpla"}


def rows(directories):
    for d in directories:
        with open(os.path.join(d, "runs.csv"), encoding="utf-8") as f:
            for row in csv.DictReader(f):
                if not row.get("error"):
                    yield row


def number(text):
    return float(text) if text not in (None, "") else None


def checks(directories):
    cells = {}
    for row in rows(directories):
        key = (row["controller"], float(row["flow"]))
        cells.setdefault(key, []).append(row)
    out = ["| controller | demand, veh/h | runs | largest deceleration, m/s² | runs above "
           "%g m/s² | emergency braking, vehicle-steps | collisions | teleports | block's "
           "delay, s: median | mean | largest | never blocked |" % EMERGENCY_MS2,
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for (controller, flow), found in sorted(cells.items()):
        decel = [number(r["safety_max_decel_ms2"]) or 0.0 for r in found]
        delays = [number(r["bottleneck_blocked_from_s"]) for r in found]
        waited = [b - float(r["incident_from"]) for b, r in zip(delays, found) if b is not None]
        out.append("| %s | %g | %d | %.1f | %d | %d | %d | %d | %s | %s | %s | %d |" % (
            LABELS.get(controller, controller), flow, len(found), max(decel),
            sum(1 for x in decel if x > EMERGENCY_MS2 + 1e-6),
            sum(int(number(r["safety_emergency_braking"]) or 0) for r in found),
            sum(int(number(r["safety_collisions"]) or 0) for r in found),
            sum(int(number(r["safety_teleports"]) or 0) for r in found),
            "%.1f" % statistics.median(waited) if waited else "-",
            "%.1f" % statistics.mean(waited) if waited else "-",
            "%.1f" % max(waited) if waited else "-", len(found) - len(waited)))
    return "\n".join(out)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    print(checks(sys.argv[1:]))
