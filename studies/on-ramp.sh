#!/usr/bin/env bash
# The on-ramp: a ramp joins lane 1 at 1000 m through a 250 m acceleration
# lane.  The mainline's demand is the sweep's, at three levels; the ramp's
# at two, one sweep each: results/study-on-ramp/ramp-400 and ramp-1000.
# Below capacity: 2400 + 400 veh/h; above it: 3400 and 4000 with either
# ramp demand.
#
#   bash studies/on-ramp.sh [sweep arguments...]
#
# Arguments given here are passed on to both sweeps after the study's own
# and override them, for example the smaller grid of docs/study-on-ramp.md:
#   bash studies/on-ramp.sh --shares 0.5 --workers 5
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
for ramp in 400 1000; do
    "$korrin_sumo" sweep --road on-ramp --ramp-flow "$ramp" --flows 2400,3400,4000 \
        "${grid[@]}" --out "$root/results/study-on-ramp/ramp-$ramp" "$@"
done
