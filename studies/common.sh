# Shared by the studies: the checkout's korrin-sumo, and the sweep's
# settings every study has.  Sourced, not run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if ! bash "$root/tools/setup" --check >/dev/null 2>&1; then
    bash "$root/tools/setup"
fi
korrin_sumo="$root/.venv/bin/korrin-sumo"
# The full grid: no control, simpla and korrin; five connected shares; ten
# seeds; 1800 s counted after a warm-up of 180 s; the vehicle models and the
# collision check at their defaults.
grid=(--controllers none,simpla,korrin --shares 0,0.25,0.5,0.75,1 --seeds 1-10
      --warmup 180 --duration 1980)
