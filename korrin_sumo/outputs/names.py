"""The names of the output files in a run's or a sweep's DIR."""

from typing import Any, Sequence, Tuple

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
GRID_PLAN = "grid.json"               # the grid a sweep was started with, for --resume
SWEEP_PLOT = "sweep.png"
DIFFERENCES_PLOT = "sweep-differences.png"
CAPACITY_PLOT = "sweep-capacity.png"
SENSITIVITY_PLOT = "sweep-sensitivity.png"
SWEEP_OPTIONS = "sweep.toml"          # every option of the sweep (--config takes it)
TRAJECTORY_FOLDER = "trajectories"    # every run's trajectories file


def run_trajectories(share: float, seed: int, controller: str,
                     connected_model: str = "krauss", flow: Any = None,
                     varied: Sequence[Tuple[str, Any]] = ()) -> str:
    """The name of a sweep's run's trajectories file in TRAJECTORY_FOLDER:
    share0.4-seed3-korrin.csv.gz; with a connected model other than SUMO's
    default, its name too: share0.4-seed3-korrin-cacc.csv.gz; with `flow`,
    a sweep of several demands, the demand (a profile's commas as "+"):
    share0.4-flow2700-seed3-korrin.csv.gz; with `varied`, the other
    options the sweep varies, each name and value:
    share0.4-seed3-korrin-lane_change_s3.csv.gz."""
    model = "" if connected_model == "krauss" else "-" + connected_model
    more = "".join("-%s%s" % (name, _value(value)) for name, value in varied)
    if flow is None:
        return "share%g-seed%d-%s%s%s.csv.gz" % (share, seed, controller, model, more)
    return "share%g-flow%s-seed%d-%s%s%s.csv.gz" % (share, _value(flow), seed, controller,
                                                    model, more)


def _value(value: Any) -> str:
    """A value in a file's name: numbers as %g, a list's commas as "+"."""
    text = "%g" % value if isinstance(value, (int, float)) else str(value)
    return text.replace(",", "+").replace("/", "_")
