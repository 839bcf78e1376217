"""One run of a driving script on the SUMO road, and its outputs.

- `parameters`: what a run is made of (the option table's road and run
  options);
- `control`: the driving script's control step and the step table;
- `platooning`: SUMO's platoon manager simpla as a run's controller;
- `simulation`: one run, its outputs written together;
- `effectiveness`: the measures of effectiveness after the warm-up;
  their sections and keys are the measure table's (measure_table.py);
- `summary`: summary.json and the lines printed of it;
- `run_plot`: plot.png; `redraw`: the figures from a run's files;
- `views`: what a run shows beside its tables: `trajectories`
  (trajectories.csv.gz), `timespace` (time-space.png), the live view.
"""
