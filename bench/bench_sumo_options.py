"""What SUMO's own step costs per vehicle-step on the road, with SUMO's
options and devices switched one at a time: a bare libsumo loop (no
korrin, no bridge) on the road's network and traffic, each variant in a
process of its own.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_sumo_options.py \
        [--rows 10000x3600,...] [--variants NAME,...] [--jobs N] [--rounds N]

The loop puts the same arrivals into SUMO's insertion queue as a run does
(the road's seeded traffic), steps, and reads each vehicle's lane,
position and speed through one subscription (fuel and CO2 as well where a
variant reads them), as the bridge does.  Each line gives the time in
simulationStep per vehicle-step, µs, the mean count of vehicles on the
road, and what the variant changes.  Rows: LENGTHxFLOW (m, veh/h); the
duration is length / 30 m/s + 120 s.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, List, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROWS = ((2000.0, 1800.0), (10000.0, 3600.0), (40000.0, 1800.0), (40000.0, 3600.0))

# name: (what it changes, SUMO options, lane-change duration, read fuel/CO2)
BARE: Tuple[str, ...] = ()
SSM = ("--device.ssm.probability", "1", "--device.ssm.measures", "TTC",
       "--device.ssm.thresholds", "1.5")
VARIANTS: Dict[str, Tuple[str, Tuple[str, ...], float, bool]] = {
    "bare": ("no device, lane changes at once, no fuel read", BARE, 0.0, False),
    "lc3": ("--lanechange.duration 3", BARE, 3.0, False),
    "lc3-nocoll": ("lc3, --collision.action none", ("--collision.action", "none"), 3.0, False),
    "lc3-warn": ("lc3, --collision.action warn", ("--collision.action", "warn"), 3.0, False),
    "lc3-mingap0": ("lc3, --collision.mingap-factor 0", ("--collision.mingap-factor", "0"),
                    3.0, False),
    "lc3-junctions": ("lc3, --collision.check-junctions", ("--collision.check-junctions", "true"),
                      3.0, False),
    "fuel": ("fuel and CO2 in the subscription", ("--emissions.volumetric-fuel", "true"),
             0.0, True),
    "ssm": ("SSM on every vehicle, TTC below 1.5 s", SSM, 0.0, False),
    "ssm-range25": ("ssm, --device.ssm.range 25", SSM + ("--device.ssm.range", "25"), 0.0, False),
    "ssm-nogeo": ("ssm, --device.ssm.geo false --device.ssm.trajectories false",
                  SSM + ("--device.ssm.geo", "false", "--device.ssm.trajectories", "false"),
                  0.0, False),
    "ssm-extra0": ("ssm, --device.ssm.extratime 0", SSM + ("--device.ssm.extratime", "0"),
                   0.0, False),
    "ssm-lc3": ("ssm, lc3", SSM, 3.0, False),
    "emissions": ("--device.emissions.probability 1", ("--device.emissions.probability", "1"),
                  0.0, False),
    "all": ("lc3, SSM, fuel: what a run asked of SUMO before",
            SSM + ("--emissions.volumetric-fuel", "true"), 3.0, True),
    "all-nocoll": ("all, --collision.action none",
                   SSM + ("--emissions.volumetric-fuel", "true", "--collision.action", "none"),
                   3.0, True),
    "measured": ("what a run asks of SUMO now: lc3, --collision.action none, fuel read",
                 ("--emissions.volumetric-fuel", "true", "--collision.action", "none"),
                 3.0, True),
}


def one(length: float, flow: float, duration: float, variant: str, edges: int) -> Dict[str, float]:
    """Runs one variant in this process; its figures."""
    sys.path.insert(0, ROOT)
    from korrin_sumo.bridge import layouts
    from korrin_sumo.bridge.binding import api, simulation_step
    from korrin_sumo.bridge.road import _start
    from korrin_sumo.bridge.traffic import Traffic
    from korrin_sumo.options import RoadOptions
    import resource

    _, options, lane_change_s, fuel = VARIANTS[variant]
    tc = api.constants
    variables = [tc.VAR_LANE_INDEX, tc.VAR_LANEPOSITION, tc.VAR_SPEED]
    if fuel:
        variables += [tc.VAR_FUELCONSUMPTION, tc.VAR_CO2EMISSION]
    # The road's own start (network, vehicle types, routes), with SUMO's
    # collision check as SUMO has it unless a variant says otherwise.
    road = RoadOptions(length=length, flow=flow, lane_change_s=lane_change_s,
                       speed_limit=120.0, collision_check="sumo")
    directory = tempfile.mkdtemp(prefix="bench-sumo-options-")
    scratch = None
    try:
        extra = list(options)
        if "--device.ssm.probability" in options:
            extra += ["--device.ssm.file", os.path.join(directory, "ssm.xml")]
        scratch = _start(road, layouts.layout(road.geometry()), tuple(extra), None)
        traffic = Traffic(1, flow, 0.5, 0.1)
        steps = int(round(duration / 0.1))
        sumo = 0.0
        vehicle_steps = 0
        subscribe, results = api.vehicle.subscribe, api.vehicle.getAllSubscriptionResults
        departed = api.simulation.getDepartedIDList
        step = simulation_step
        started = time.perf_counter()
        for k in range(steps):
            traffic.arrive((k + 1) * 0.1)
            t = time.perf_counter()
            step()
            sumo += time.perf_counter() - t
            for sid in departed():
                subscribe(sid, variables)
            vehicle_steps += len(results())
        wall = time.perf_counter() - started
        api.close()
    finally:
        shutil.rmtree(directory, ignore_errors=True)
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    return {"sumo_s": sumo, "wall_s": wall, "vehicle_steps": vehicle_steps,
            "vehicles": vehicle_steps / steps, "us": 1e6 * sumo / max(1, vehicle_steps),
            "rss_mb": rss}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default=",".join("%dx%d" % r for r in ROWS))
    parser.add_argument("--variants", default=",".join(VARIANTS))
    parser.add_argument("--jobs", type=int, default=2, help="variants run at once")
    parser.add_argument("--rounds", type=int, default=5,
                        help="runs of a variant on a road of less than 10^7 m veh/h, the "
                        "best kept")
    parser.add_argument("--one", help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.one:
        length, flow, duration, variant, edges = a.one.split(":")
        print(json.dumps(one(float(length), float(flow), float(duration), variant, int(edges))))
        return 0
    rows = [tuple(float(x) for x in r.split("x")) for r in a.rows.split(",")]
    variants = a.variants.split(",")
    for name in variants:
        if name not in VARIANTS:
            parser.error("no variant %r (%s)" % (name, ", ".join(VARIANTS)))
    jobs: List[Tuple[float, float, str]] = [(length, flow, v) for length, flow in rows
                                            for v in variants]

    def run(job: Tuple[float, float, str]) -> Tuple[Tuple[float, float, str], Dict[str, float]]:
        length, flow, variant = job
        duration = round(length / 30.0 + 120.0)
        # A short run is run again, its best kept: a spell of the machine's
        # other work weighs less on it.
        found = []
        for _ in range(a.rounds if length * flow < 1e7 else 1):
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--one",
                                   "%r:%r:%r:%s:1" % (length, flow, float(duration), variant)],
                                  stdout=subprocess.PIPE, universal_newlines=True, check=True)
            found.append(json.loads(done.stdout.strip().splitlines()[-1]))
        return job, min(found, key=lambda f: f["us"])

    print("%-8s %-6s %-14s %9s %9s %9s %8s  %s" % ("length", "veh/h", "variant", "vehicles",
                                                   "SUMO s", "us/veh-st", "RSS MB", "what"))
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for (length, flow, variant), f in pool.map(run, jobs):
            print("%-8g %-6g %-14s %9.0f %9.2f %9.2f %8.0f  %s" % (
                length, flow, variant, f["vehicles"], f["sumo_s"], f["us"], f["rss_mb"],
                VARIANTS[variant][0]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
