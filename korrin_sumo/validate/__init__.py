"""`korrin-sumo validate`: the vehicle models against the literature.

- `battery`: the experiments (sweeps of the sweep's engine) and the
  literature's values; `single_lane`: the tasks of the two on one lane,
  the released queue and the ring;
- `report`: the results beside their references, validation.json and
  validation.md; `figures`: its figures;
- `command`: the command, its sweeps run one after the other on Dask.
"""
