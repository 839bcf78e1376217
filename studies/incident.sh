#!/usr/bin/env bash
# The incident: lane 1 closed over 50 m at 1500 m for 300 s, from 600 s to
# 900 s (inside the counted time), at one demand below the capacity of the
# lane left open and two above.  One sweep into results/study-incident.
#
#   bash studies/incident.sh [sweep arguments...]
#
# Arguments given here are passed on after the study's own and override
# them, for example the smaller grid of docs/study-incident.md:
#   bash studies/incident.sh --shares 0.5 --workers 5
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
exec "$korrin_sumo" sweep --road incident --incident-lane 1 --incident-from 600 \
    --incident-to 900 --flows 1600,2800,3600 "${grid[@]}" \
    --out "$root/results/study-incident" "$@"
