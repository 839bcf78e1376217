"""String stability of the connected vehicles' car-following models, as a
check of the bridge's vehicle types rather than of SUMO: a staged platoon
of 8 connected vehicles behind a connected leader that brakes from 108 to
72 km/h and recovers, once per model.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_string.py [--gap S] [--seed N]

The road is the bridge's own (its types, from the same options as a run),
108 km/h, one lane used: the vehicles are put in lane 1 at 108 km/h, each
at its standstill gap plus 1.05 times its time gap times its speed behind
the one ahead, and never change lanes.  The followers desire 120 % of the
limit, so that they follow rather than cruise.  After 60 s of settling
the leader brakes at 2 m/s² to 72 km/h, holds 20 s, accelerates at
1 m/s² back to 108 km/h and holds 60 s (SUMO's setSpeed every step).

For each follower: its least speed from the braking on, and its
undershoot, how much lower that is than the least speed of the vehicle
ahead (km/h; positive: the dip grows down the platoon, string unstable;
zero or negative: it is damped).
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from korrin_sumo.bridge import models  # noqa: E402
from korrin_sumo.bridge.binding import api  # noqa: E402
from korrin_sumo.options import RoadOptions  # noqa: E402
from korrin_sumo.bridge.road import Road  # noqa: E402
from korrin_sumo.bridge.traffic import ROUTE  # noqa: E402
from korrin_sumo.vehicle_types import CONNECTED  # noqa: E402
from korrin_sumo.units import KMH  # noqa: E402

FOLLOWERS = 8
CRUISE, LOW = 108.0 / KMH, 72.0 / KMH     # m/s
BRAKE, RECOVER = 2.0, 1.0                 # m/s²
SETTLE_S, HOLD_S, AFTER_S = 60.0, 20.0, 60.0
STEP = 0.1


def leader_speed(t: float) -> float:
    """The leader's speed at `t` seconds after the braking began."""
    braking = (CRUISE - LOW) / BRAKE
    if t < 0:
        return CRUISE
    if t < braking:
        return CRUISE - BRAKE * t
    t -= braking
    if t < HOLD_S:
        return LOW
    return min(CRUISE, LOW + RECOVER * (t - HOLD_S))


def platoon(model: str, gap: Optional[float], seed: int) -> Tuple[List[float], float, int]:
    """The least speed of the leader and each follower (km/h), the least
    bumper-to-bumper gap (m) and the collisions."""
    options = RoadOptions(seed=seed, flow=0.0, share=1.0, length=6000.0, step_length=STEP,
                          speed_limit=108.0, speed_spread=0.0, lane_change_s=0.0,
                          connected_model=model, connected_gap=gap)
    tau = models.gap_of(model, gap)
    road = Road(options)
    try:
        vehicle = api.vehicle
        length = api.vehicletype.getLength(CONNECTED)
        min_gap = api.vehicletype.getMinGap(CONNECTED)
        spacing = length + min_gap + 1.05 * tau * CRUISE   # SUMO inserts none closer
        ids = ["p%d" % i for i in range(FOLLOWERS + 1)]
        for i, sid in enumerate(ids):
            vehicle.add(sid, ROUTE, typeID=CONNECTED, departLane="0",
                        departPos=repr(600.0 - i * spacing), departSpeed=repr(CRUISE))
            vehicle.setLaneChangeMode(sid, 0)
            vehicle.setSpeedFactor(sid, 1.0 if i == 0 else 1.2)
        vehicle.setSpeed(ids[0], CRUISE)
        least: Dict[str, float] = {sid: float("inf") for sid in ids}
        least_gap = float("inf")
        collisions = 0
        end = SETTLE_S + (CRUISE - LOW) / BRAKE + HOLD_S + (CRUISE - LOW) / RECOVER + AFTER_S
        while road.time < end - 1e-9:
            t = road.time + STEP - SETTLE_S        # the time the coming step ends at
            if ids[0] in road.state.number:
                vehicle.setSpeed(ids[0], leader_speed(t))
            road.run_step()
            collisions += api.simulation.getCollidingVehiclesNumber()
            state = road.state
            missing = [sid for sid in ids if sid not in state.number]
            if missing and t >= -SETTLE_S / 2:
                raise RuntimeError("%s: %s not on the road at %.1f s"
                                   % (model, ", ".join(missing), road.time))
            if t >= 0:
                for sid in ids:
                    no = state.number[sid]
                    least[sid] = min(least[sid], state.speed[no])
                    if sid != ids[0]:
                        least_gap = min(least_gap, state.leader(no)[1])
        return [least[sid] * KMH for sid in ids], least_gap, collisions
    finally:
        road.close()


def signed(value: float) -> str:
    text = "%+.2f" % value
    return text[1:] if float(text) == 0 else text


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gap", type=float, action="append",
                        help="a CACC time gap to add to the table (s); repeatable")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    cases: List[Tuple[str, Optional[float]]] = [(m, None) for m in models.CONNECTED_MODELS]
    cases += [("cacc", g) for g in args.gap or ()]
    print("== undershoot of each follower against the vehicle ahead, km/h "
          "(leader 108 -> 72 -> 108 km/h; seed %d)" % args.seed)
    print("| model | gap | " + " | ".join("%d" % (i + 1) for i in range(FOLLOWERS))
          + " | least speed, leader / last | least gap | collisions |")
    print("|---|---|" + "---|" * FOLLOWERS + "---|---|---|")
    for model, gap in cases:
        speeds, least_gap, collisions = platoon(model, gap, args.seed)
        under = [speeds[i] - speeds[i + 1] for i in range(FOLLOWERS)]
        print("| %s | %.1f s | %s | %.1f / %.1f | %.1f m | %d |"
              % (model, models.gap_of(model, gap), " | ".join(signed(u) for u in under),
                 speeds[0], speeds[-1], least_gap, collisions))


if __name__ == "__main__":
    main()
