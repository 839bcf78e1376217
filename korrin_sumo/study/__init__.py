"""Studies on the SUMO road: one run of a driving script and its outputs,
and grids of runs on Dask.

- `parameters`: what a run is made of;
- `steps`: the driving script's control step and the step table;
- `platooning`: SUMO's platoon manager simpla as a run's controller;
- `run`: one run, its outputs; `summary`: its summary and printed lines;
- `grid`, `engine`, `sweep`: a grid of runs on a Dask cluster;
  `ledger`: runs.csv; `figures`: means and intervals over seeds;
  `worker`: what the local workers do when they start;
- `plots`: the figures of a run and of a sweep; `files`: outputs written
  whole or not at all;
- `views`: what a run shows beside its tables: `trajectories`
  (trajectories.csv.gz), `timespace` (time-space.png), the live view;
  `sweep_trajectories`: a sweep's; `redraw`: the figures from a run's or
  a sweep's files.
"""
