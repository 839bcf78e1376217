"""The names of the output files in a run's or a sweep's DIR."""

from typing import Any

# A run's
STEPS = "steps.csv"
SUMMARY = "summary.json"
LOG = "korrin.log"
RUN_PLOT = "plot.png"
SIMPLA_CONFIG = "simpla.cfg.xml"
TRAJECTORIES = "trajectories.csv.gz"
TIME_SPACE = "time-space.png"
SUMO_FOLDER = "sumo"                  # SUMO's own outputs (--sumo-outputs)
OPTIONS_FILE = "options.toml"         # every option of the run (--config takes it)

# A sweep's
RUNS = "runs.csv"
SWEEP = "sweep.json"
SWEEP_PLOT = "sweep.png"
DIFFERENCES_PLOT = "sweep-differences.png"
CAPACITY_PLOT = "sweep-capacity.png"
SWEEP_OPTIONS = "sweep.toml"          # every option of the sweep (--config takes it)
TRAJECTORY_FOLDER = "trajectories"    # every run's trajectories file


def run_trajectories(share: float, seed: int, controller: str,
                     connected_model: str = "krauss", flow: Any = None) -> str:
    """The name of a sweep's run's trajectories file in TRAJECTORY_FOLDER:
    share0.4-seed3-korrin.csv.gz; with a connected model other than SUMO's
    default, its name too: share0.4-seed3-korrin-cacc.csv.gz; with `flow`,
    a sweep of several demands, the demand (a profile's commas as "+"):
    share0.4-flow2700-seed3-korrin.csv.gz."""
    model = "" if connected_model == "krauss" else "-" + connected_model
    if flow is None:
        return "share%g-seed%d-%s%s.csv.gz" % (share, seed, controller, model)
    demand = "%g" % flow if isinstance(flow, (int, float)) else str(flow).replace(",", "+")
    return "share%g-flow%s-seed%d-%s%s.csv.gz" % (share, demand, seed, controller, model)
