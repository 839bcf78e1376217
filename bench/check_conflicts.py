"""The bridge's time-to-collision conflicts against SUMO's SSM device on
the same runs: each run carries SSM devices on every vehicle (as the
measure did before the bridge worked it out itself) and the bridge's own
count, and every conflict of either is listed where they differ.

    PYTHONPATH=BUILD:. /usr/bin/python3 bench/check_conflicts.py [--seeds 1-5] [--duration S]
        [--flow Q] [--length M] [--share X] [--speed-writes instant|bounded]
        [--speed-limit KMH] [--threshold S] [--stops S] [--warmup S]

A threshold above the measure's 1.5 s makes conflicts of the default
road's encounters, which has none below 1.5 s, to hold the two against
each other.  SUMO's collision check runs in warn mode (it leaves the
vehicles as the bridge's check does) beside the bridge's.
"""

from __future__ import annotations

import argparse
import os
import re
import xml.etree.ElementTree as ElementTree
import shutil
import sys
import tempfile
from typing import Dict, List, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from korrin_sumo.bridge import conflicts as bridge_conflicts  # noqa: E402
from korrin_sumo.run.parameters import Parameters, first_counted_interval, resolved  # noqa: E402
from korrin_sumo.run.simulation import simulate  # noqa: E402
from korrin_sumo.run.views import Views  # noqa: E402
from korrin_sumo.bridge.binding import api  # noqa: E402

Key = Tuple[Tuple[str, str], float]

# SUMO 1.15 writes to a simulation's SSM file once more when the
# process's next simulation starts, and aborts if it cannot: every run of
# this process writes the same file, emptied in between.
SSM_DIR = tempfile.mkdtemp(prefix="check-conflicts-ssm-")


def _elements(path: str, tag: str):
    """The elements `tag` of an output file (the SSM file of a later
    simulation may begin with the closing tag of the one before)."""
    if not os.path.exists(path):
        return iter(())
    with open(path, "rb") as f:
        text = f.read()
    text = re.sub(rb"<\?xml[^>]*\?>|</?SSMLog>|</?collisions[^>]*>", b"", text)
    return ElementTree.fromstring(b"<output>" + text + b"</output>").iter(tag)


def ssm_conflicts(path: str, since: float, threshold: float) -> Dict[Key, Tuple[float, float]]:
    """SSM's conflicts as the measure counted them (pair and begin), by
    pair and the time of the least TTC, with that TTC."""
    found: Dict[Key, Tuple[float, float]] = {}
    for conflict in _elements(path, "conflict"):
        for m in conflict.iter("minTTC"):
            t, v = float(m.get("time", "nan")), float(m.get("value", "nan"))
            if t >= since and 0 <= v < threshold:
                pair = tuple(sorted((conflict.get("ego", ""), conflict.get("foe", ""))))
                key = (pair, float(conflict.get("begin", "nan")))
                if key not in found or v < found[key][0]:
                    found[key] = (v, t)
    return {(pair, round(t, 3)): v for (pair, _), (v, t) in found.items()}


def collision_episodes(path: str, since: float, step: float) -> List[Tuple[Tuple[str, ...], float]]:
    """SUMO's collisions in warn mode, which repeats a collision in every
    step the pair stays collided: each run of steps counted once."""
    last: Dict[Tuple[str, ...], float] = {}
    found = []
    for c in _elements(path, "collision"):
        pair = tuple(sorted((c.get("collider", ""), c.get("victim", ""))))
        t = float(c.get("time", "nan"))
        if pair not in last or t - last[pair] > 1.5 * step:
            if t >= since:
                found.append((pair, round(t, 3)))
        last[pair] = t
    return found


class Recorder(bridge_conflicts.Conflicts):
    """The bridge's count, keeping each conflict for the listing."""

    def __init__(self, *args, **kwargs) -> None:
        super().__init__(*args, **kwargs)
        self.listed: List[Tuple[Tuple[str, str], float, float]] = []
        self._pairs: Dict[int, Tuple[str, str]] = {}
        self.crashes: List[Tuple[Tuple[str, str], float]] = []

    def _close(self, e) -> None:
        before = self.conflicts
        super()._close(e)
        if self.conflicts > before:
            self.listed.append((self._pairs[id(e)], e.min_ttc, e.min_time))

    def update(self, *args) -> None:
        self._pairs = {id(e): pair for pair, e in self._open.items()}
        before = set(self._collided)
        super().update(*args)
        if args[0] >= self.since_s:
            self.crashes += [(pair, args[0]) for pair in self._collided - before]

    def left(self, gone) -> None:
        self._pairs = {id(e): pair for pair, e in self._open.items()}
        super().left(gone)

    def finish(self):
        self._pairs = {id(e): pair for pair, e in self._open.items()}
        return super().finish()


class Flush(Views):
    """At the run's end every vehicle leaves and one more step deletes
    them, so that their SSM devices write their encounters."""

    def finish(self, road) -> None:
        super().finish(road)
        for sid in (*api.vehicle.getIDList(), *api.simulation.getPendingVehicles()):
            api.vehicle.remove(sid)
        try:
            api.simulationStep()
        except Exception:   # the subscriptions of the vehicles removed
            pass


class Stops:
    """Every `every` seconds from 20 s on, a fast vehicle with another
    close behind it is stopped dead (speed mode 0) for 2 s: conflicts and
    collisions to compare."""

    def __init__(self, every: float) -> None:
        self.every = every
        self.held = []

    def __call__(self, road) -> None:
        for sid, until in list(self.held):
            if road.time >= until:
                self.held.remove((sid, until))
                if sid in road.state.number:
                    api.vehicle.setSpeed(sid, -1)
                    api.vehicle.setSpeedMode(sid, 31)
        if not self.every or road.time < 20 or road.step % int(round(self.every / road.step_length)):
            return
        state = road.state
        for follower in state.lane:
            leader, gap = state.leader(follower)
            if leader is not None and 5 < gap < 30 and state.speed[follower] > 15:
                sid = state.sumo_id[leader]
                api.vehicle.setSpeedMode(sid, 0)
                api.vehicle.setSpeed(sid, 0)
                self.held.append((sid, road.time + 2.0))
                return


def one(p: Parameters, threshold: float, stops: float) -> int:
    p = resolved(p)
    road = p.road_options()
    start_s = road.seconds((first_counted_interval(p) - 1) * road.steps_per_interval)
    directory = tempfile.mkdtemp(prefix="check-conflicts-")
    ssm = os.path.join(SSM_DIR, "ssm.xml")
    collisions = os.path.join(directory, "collisions.xml")
    recorder = Recorder(start_s, p.step_length, threshold)
    try:
        # The measures without the SSM devices, and SSM devices of this check's own.
        summary, _ = simulate(p, None, measured=("energy",),
                              sumo_options=("--device.ssm.probability", "1",
                                            "--device.ssm.measures", "TTC",
                                            "--device.ssm.thresholds", repr(threshold),
                                            "--device.ssm.file", ssm,
                                            "--collision.action", "warn",
                                            "--collision-output", collisions),
                              listeners=[Stops(stops), recorder], views=Flush())
        recorder.finish()
        theirs = ssm_conflicts(ssm, start_s - p.step_length / 2, threshold)
        sumo_collisions = collision_episodes(collisions, start_s - p.step_length / 2,
                                             p.step_length)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
        if os.path.exists(ssm):
            os.remove(ssm)
    ours = {(tuple(sorted((a, b))), round(t, 3)): ttc
            for (a, b), ttc, t in recorder.listed}
    print("seed %d: SSM %d conflicts (min %s), bridge %d (min %s)" % (
        p.seed, len(theirs), min(theirs.values(), default=None),
        len(ours), min(ours.values(), default=None)))
    print("   collisions: SUMO's check (warn, once per run of steps) %d, bridge %d"
          % (len(sumo_collisions), recorder.collisions))
    crashes = [(tuple(sorted((a, b))), round(t, 3))
               for (a, b), t in recorder.crashes]
    differ = 0
    for pair, t in sorted(set(crashes) ^ set(sumo_collisions)):
        differ += 1
        print("   collision %-16s at %8.1f: %s only" % (
            "-".join(pair), t, "bridge" if (pair, t) in crashes else "SUMO"))
    for key in sorted(set(ours) | set(theirs)):
        a, b = ours.get(key), theirs.get(key)
        same = a is not None and b is not None and abs(a - b) < 0.006
        if not same:
            differ += 1
            print("   %-16s least TTC at %8.1f  bridge %-10s SSM %s" % (
                "-".join(key[0]), key[1], a and "%.4f" % a, b and "%.2f" % b))
    return differ


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", default="1-5")
    parser.add_argument("--duration", type=float, default=300.0)
    parser.add_argument("--flow", type=float, default=1800.0)
    parser.add_argument("--length", type=float, default=2000.0)
    parser.add_argument("--share", type=float, default=0.5)
    parser.add_argument("--speed-writes", default="instant")
    parser.add_argument("--controller", default="korrin")
    parser.add_argument("--speed-limit", type=float, default=120.0)
    parser.add_argument("--warmup", type=float, default=60.0,
                        help="seconds left out (60: the default then of the figures in the "
                        "docs/reference/measures.md)")
    parser.add_argument("--stops", type=float, default=0.0,
                        help="stop a vehicle dead every S seconds (0: none)")
    parser.add_argument("--threshold", type=float, default=1.5,
                        help="the TTC below which an encounter is a conflict, s")
    a = parser.parse_args()
    low, _, high = a.seeds.partition("-")
    differ = 0
    for seed in range(int(low), int(high or low) + 1):
        differ += one(Parameters(duration=a.duration, seed=seed, flow=a.flow, length=a.length,
                                 share=a.share, speed_writes=a.speed_writes,
                                 controller=a.controller, speed_limit=a.speed_limit,
                                 collision_check="sumo", warmup=a.warmup),
                      a.threshold, a.stops)
    print("conflicts and collisions that differ: %d" % differ)
    shutil.rmtree(SSM_DIR, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
