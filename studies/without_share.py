"""A copy of a sweep's files without one connected share, for its figures:

    .venv/bin/python studies/without_share.py DIR OUT SHARE
    .venv/bin/korrin-sumo plot OUT

At share 0 no vehicle is connected and every controller drives the same
runs, so its paired differences are all 0; left in, they take a column of
their own in sweep-differences.png.  OUT gets DIR's runs.csv, grid.json and
sweep.toml as they are and its sweep.json without the entries of SHARE;
`korrin-sumo plot OUT` then draws the figures of the other shares.
"""

import json
import os
import shutil
import sys

LISTS = ("groups", "differences", "capacity", "capacity_differences", "levels")


def without(result, share):
    """sweep.json's statistics without the entries of `share`."""
    kept = dict(result)
    for key in LISTS:
        if isinstance(result.get(key), list):
            kept[key] = [e for e in result[key]
                         if not (isinstance(e, dict) and e.get("share") == share)]
    kept["parameters"] = dict(result["parameters"],
                              shares=[s for s in result["parameters"]["shares"] if s != share])
    return kept


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    source, out, share = argv[0], argv[1], float(argv[2])
    with open(os.path.join(source, "sweep.json"), encoding="utf-8") as f:
        result = json.load(f)
    if share not in result["parameters"]["shares"]:
        print("%s: the sweep has no share %g" % (source, share), file=sys.stderr)
        return 2
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "sweep.json"), "w", encoding="utf-8") as f:
        json.dump(without(result, share), f, indent=1)
    for name in ("runs.csv", "grid.json", "sweep.toml"):
        shutil.copy(os.path.join(source, name), out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
