"""The commercial simulator's object model over a SUMO simulation of the
two-lane road.  It imports nothing of the package above it: a road is
opened with the inputs `inputs.RoadInputs` declares, speeds in m/s.

- `binding`: the SUMO binding in use (libsumo in process, or traci);
  `binding_choice`: which of them;
- `layouts`: the four roads' geometry and layout (edges, lanes, rules);
- `network`: the road's network, built with netconvert;
- `traffic`: the seeded arrivals and the vehicles they bring;
- `state`: the cache of SUMO's state per step, vehicle numbers, leaders;
- `sections`: the measuring sections (flows, travel times);
- `colours`: colour values as SUMO takes them;
- `road`: one running simulation, stepped, from the road's `inputs`;
- `writes`: the object model's speed and lane writes, both meanings, the holds;
- `objects`: the object model a driving script walks;
- `gui`: the live view, the road in sumo-gui over traci;
- `errors`: the bridge's own error.
"""
