"""`korrin-sumo validate`: the vehicle models against the literature.

- `battery`: the experiments (sweeps of the tool's own runs) and the
  literature's values;
- `report`: the results beside their references, validation.json and
  validation.md; `figures`: its figures;
- `command`: the command, its sweeps run one after the other on Dask.
"""
