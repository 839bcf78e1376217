#!/usr/bin/env bash
# The lane drop: lane 1 ends at 1500 m, at one demand below its capacity
# and two above.  One sweep into results/study-lane-drop.
#
#   bash studies/lane-drop.sh [sweep arguments...]
#
# Arguments given here are passed on after the study's own and override
# them (the sweep takes an option's last value), for example the smaller
# grid of docs/study-lane-drop.md:
#   bash studies/lane-drop.sh --shares 0.5 --workers 5
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
exec "$korrin_sumo" sweep --road lane-drop --flows 2000,3000,3600 "${grid[@]}" \
    --out "$root/results/study-lane-drop" "$@"
