"""A grid of runs (connected shares x seeds x controllers) on Dask.

- `grid`: the grid, from the command line's lists;
- `engine`: the Dask client, on a local cluster or an existing one;
  `worker`: what the local workers do when they start;
- `tasks`: what a worker runs: one run, its summary (and trajectories);
  `failures`: a run's error as it travels back;
- `ledger`: runs.csv, appended run by run, read back to resume;
- `statistics`: means and intervals over seeds, paired differences;
- `sweep_plots`: sweep.png and sweep-differences.png;
- `runner`: the whole sweep, its report and printed table.
"""
