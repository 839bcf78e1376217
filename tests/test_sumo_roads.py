"""The roads with a bottleneck (lane drop, on-ramp, incident), on real
SUMO: what the driving script sees of them, the bottleneck's measures
against SUMO's own detectors, the options refused before SUMO starts,
demand profiles, and collisions and teleports."""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import korrin

from tests.support.sumo import bridge

ks = None
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setUpModule():
    global ks
    ks = bridge()


def parameters(**kw):
    from korrin_sumo.run.parameters import Parameters
    kw.setdefault("speed_limit", 108.0)
    kw.setdefault("speed_writes", "bounded")
    return Parameters(**kw)


def simulate(p, sumo_options=(), listeners=()):
    from korrin_sumo.run.simulation import simulate as run
    return run(p, None, sumo_options=sumo_options, listeners=listeners)


def cli(*args, cwd=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    return subprocess.run([sys.executable, "-m", "korrin_sumo"] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=env, cwd=cwd, timeout=600)


class Refused(unittest.TestCase):
    """A geometry or demand that makes no road: one line naming the option,
    before SUMO starts."""

    CASES = (
        (dict(road="lane-drop", drop_at=1950.0), "drop_at"),       # discharge section off the road
        (dict(road="lane-drop", drop_at=-5.0), "drop_at"),
        (dict(road="lane-drop", drop_lane=3), "drop_lane"),
        (dict(road="lane-drop", taper=0.0), "taper"),
        (dict(road="lane-drop", drop_at=400.0, taper=390.0), "taper"),
        (dict(road="on-ramp", ramp_at=2500.0), "ramp_at"),
        (dict(road="on-ramp", merge_length=900.0), "merge_length"),   # past the road's end
        (dict(road="on-ramp", ramp_flow=-1.0), "ramp_flow"),
        (dict(road="incident", incident_at=5000.0), "incident_at"),
        (dict(road="incident", incident_from=300.0, incident_to=200.0), "incident_to"),
        (dict(road="incident", incident_lane=0), "incident_lane"),
        (dict(road="on-ramp", drop_at=1500.0), "drop_at"),        # another road's option
        (dict(road="straight", ramp_flow=600.0), "ramp_flow"),
        (dict(road="bridge"), "road"),
        (dict(flow="3600@0,1800@0"), "flow"),                     # not increasing in time
        (dict(flow="3600@10,1800@600"), "flow"),                  # not from 0
        (dict(flow="3600@0,x@600"), "flow"),
        (dict(flow="-5"), "flow"),
    )

    def test_each_refused_with_its_option(self):
        from korrin_sumo.options import OptionError, RoadOptions
        for options, name in self.CASES:
            with self.subTest(**{k: str(v) for k, v in options.items()}):
                with self.assertRaises(OptionError) as caught:
                    RoadOptions(**options).check()
                self.assertEqual(caught.exception.option, name)
        RoadOptions(road="lane-drop", drop_at=1790.0, taper=1770.0).check()   # the limits
        RoadOptions(flow="3600@0,0@60,1800@120.5").check()

    def test_on_the_command_line(self):
        with tempfile.TemporaryDirectory() as work:
            for args, name in ((["--road", "on-ramp", "--drop-at", "1500"], "--drop-at"),
                               (["--flow", "3600@0,1800@0"], "--flow"),
                               (["--road", "incident", "--incident-at", "3000"],
                                "--incident-at")):
                with self.subTest(args=args):
                    done = cli("run", "--out", os.path.join(work, "out"), *args, cwd=work)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                    self.assertIn(name, done.stderr)
                    self.assertFalse(os.path.exists(os.path.join(work, "out")))
            done = cli("sweep", "--out", os.path.join(work, "out"), "--flows", "2000;x@0",
                       cwd=work)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("--flows", done.stderr)


class Profiles(unittest.TestCase):

    def test_arrivals_follow_the_profile(self):
        from korrin_sumo.bridge.profiles import Arrivals, parse
        from korrin_sumo.bridge.traffic import stream

        def times(flow, until):
            arrivals, found = Arrivals(parse(flow), stream(5, "headways")), []
            while arrivals.next <= until:
                found.append(arrivals.next)
                arrivals.advance()
            return found

        # A constant flow draws the gaps it always drew, with or without "@0".
        gaps = stream(5, "headways")
        t, plain = 0.0, []
        while True:
            t += gaps.expovariate(1800 / 3600.0)
            if t > 600:
                break
            plain.append(t)
        self.assertEqual(times(1800.0, 600), plain)
        self.assertEqual(times("1800@0", 600), plain)
        found = times("3600@0,0@300,1800@600", 900)
        self.assertEqual([x for x in found if 300 <= x < 600], [])
        self.assertTrue(250 < len([x for x in found if x < 300]) < 350)
        self.assertTrue(120 < len([x for x in found if x >= 600]) < 180)
        self.assertEqual(times(0.0, 1000), [])

    def test_the_same_vehicles_for_the_same_profile_whatever_the_controller(self):
        from korrin_sumo.bridge.objects import Root
        from korrin_sumo.bridge.road import Road
        found = {}
        for controller in ("korrin", "none"):
            p = parameters(road="on-ramp", flow="3000@0,600@30", ramp_flow="900@0,0@20",
                           controller=controller, duration=60)
            with Root(Road(p.road_options())) as Vissim:
                korrin.change_rate(Vissim, 0.5)
                for _ in range(60):
                    korrin.run_time(10, Vissim)
                    if controller == "korrin":
                        from korrin_sumo.run.control import build_inputs
                        import pandas
                        rows, df = build_inputs(Vissim, pandas)
                        try:
                            with contextlib.redirect_stdout(io.StringIO()):
                                korrin.korrin(Vissim, rows, df, 0)
                        except IndexError:
                            pass
                found[controller] = list(Vissim.road.traffic.arrivals)
        self.assertEqual(found["korrin"], found["none"])
        ramp = [a for a in found["none"] if a.sumo_id.startswith("r")]
        self.assertTrue(ramp and all(a.time_s <= 20 and a.lane == 0 for a in ramp))
        main = [a for a in found["none"] if a.sumo_id.startswith("q")]
        self.assertGreater(len([a for a in main if a.time_s < 30]),
                           2 * len([a for a in main if a.time_s >= 30]))


class WhatKorrinSees(unittest.TestCase):
    """Per step, every vehicle of the table against SUMO's own lane and
    position: the mainline's lanes keep their numbers along the road, the
    position is the distance from the road's start, and vehicles on the
    ramp, its acceleration lane or a lane that has ended are not in it."""

    def watch(self, p):
        from korrin_sumo.bridge.binding import api
        seen = {"ramp_listed": set(), "ramp_hidden": set(), "lanes": {}, "jumps": 0}
        previous = {}

        def look(road):
            rows = nets[0].Vehicles.GetMultipleAttributes(("No", "Lane", "Pos"))
            listed = {road.state.sumo_id[no] for no, _, _ in rows}
            for no, lane, pos in rows:
                sid = road.state.sumo_id[no]
                edge, index = api.vehicle.getRoadID(sid), api.vehicle.getLaneIndex(sid)
                seen["lanes"].setdefault(edge, set()).add((index, lane))
                if sid in previous:
                    moved = pos - previous[sid]
                    if abs(moved - road.state.speed[no] * road.step_length) > 1e-6:
                        seen["jumps"] += 1
                previous[sid] = pos
            numbers = [no for no, _, _ in rows]
            self.assertEqual(numbers, sorted(numbers))
            for sid in api.vehicle.getIDList():
                if sid.startswith("r"):
                    on_ramp = api.vehicle.getLaneID(sid) in ("ramp_0", "1.merge_0")
                    (seen["ramp_hidden"] if on_ramp else seen["ramp_listed"]).add(sid)
                    self.assertEqual(sid in listed, not on_ramp, sid)

        from korrin_sumo.bridge.objects import Root
        from korrin_sumo.bridge.road import Road
        nets = []
        with Root(Road(p.road_options())) as Vissim:
            nets.append(Vissim.Net)
            Vissim.road.listeners.append(look)
            korrin.change_rate(Vissim, p.share)
            korrin.run_time(int(p.duration / p.step_length), Vissim)
        return seen

    def test_on_ramp(self):
        seen = self.watch(parameters(road="on-ramp", flow=2400.0, ramp_flow=900.0,
                                     duration=90))
        self.assertGreater(len(seen["ramp_listed"]), 5)
        self.assertTrue(seen["ramp_hidden"] >= seen["ramp_listed"])
        self.assertEqual(seen["jumps"], 0)
        self.assertEqual(seen["lanes"]["1"], {(0, "1-1"), (1, "1-2")})
        self.assertEqual(seen["lanes"]["1.merge"], {(1, "1-1"), (2, "1-2")})
        self.assertEqual(seen["lanes"]["1.past"], {(0, "1-1"), (1, "1-2")})

    def test_lane_drop_of_either_lane(self):
        for drop, kept in ((1, "1-2"), (2, "1-1")):
            with self.subTest(drop_lane=drop):
                seen = self.watch(parameters(road="lane-drop", drop_lane=drop,
                                             flow=2400.0, duration=90, share=0.0))
                self.assertEqual(seen["jumps"], 0)
                self.assertEqual(seen["lanes"]["1.past"], {(0, kept)})
                self.assertEqual(seen["lanes"]["1"], {(0, "1-1"), (1, "1-2")})


class Orders(unittest.TestCase):
    """"DesLane" writes on the lane drop: to the dropped lane past the drop
    they are refused and counted; a vehicle held in the dropped lane is let
    go in the taper, and SUMO's lane changing gets it out."""

    def test_refused_and_let_go(self):
        from korrin_sumo.bridge.binding import api
        done = {"refused": 0, "held": None, "past": None}

        def stage(road):
            if road.step == 100:
                road.writes.refusal_listeners.append(lambda no, lane: done.__setitem__(
                    "refused", done["refused"] + 1))
            if road.step < 100:
                return
            if done["held"] is None:
                # A vehicle in the dropped lane, held there for good.
                for no, lane in road.state.lane.items():
                    if lane == 1 and 300 < road.state.pos[no] < 1000:
                        road.writes.set_des_lane(no, 1)
                        done["held"] = road.state.sumo_id[no]
                        break
            if done["past"] is None:
                for no, x in road.state.pos.items():
                    if x > 1600:
                        for _ in range(3):         # the same order thrice: counted once
                            road.writes.set_des_lane(no, 1)
                        done["past"] = no
                        self.assertIsNone(road.writes.ordered_lane(no))
                        break
            sid = done["held"]
            if sid is not None and sid in road.state.place:
                lane, x, edge = road.state.place[sid]
                if edge == "1":
                    self.assertEqual(api.vehicle.getLaneIndex(sid), 0)
                done["where"] = (lane, x, edge)

        summary, _ = simulate(parameters(road="lane-drop", flow=1200.0, duration=150,
                                         share=0.0, controller="none", warmup=0.0,
                                         lane_hold="next-write"), listeners=(stage,))
        self.assertIsNotNone(done["held"])
        self.assertIsNotNone(done["past"])
        self.assertEqual(done["refused"], 1)
        self.assertEqual(summary["lane_changes"]["impossible"], 1)
        self.assertEqual(summary["safety"]["teleports"], 0)
        # The held vehicle went past the drop in the lane that goes on (or
        # left the road), not stuck at the lane's end.
        lane, x, edge = done["where"]
        self.assertTrue(edge == "1.past" and lane == 2 or x > 1900, done["where"])


class LaneDropQueue(unittest.TestCase):
    """At 3000 veh/h the lane drop queues: 600 s, with induction loops at
    the discharge section."""

    @classmethod
    def setUpClass(cls):
        from korrin_sumo.bridge.binding import api
        cls.dir = tempfile.mkdtemp(prefix="korrin-roads-")
        cls.loops = os.path.join(cls.dir, "loops.xml")
        additional = os.path.join(cls.dir, "loops.add.xml")
        with open(additional, "w") as f:
            f.write('<additional><inductionLoop id="d0" lane="1.past_0" pos="100" '
                    'freq="60" file="%s"/></additional>\n' % cls.loops)
        cls.speeds = {}
        cls.detector = {}

        def upstream(road):
            # The stretch where SUMO merges the dropped lane's vehicles.
            k = (road.step - 1) // road.steps_per_interval + 1
            state = road.state
            for sid, (lane, x, _) in state.place.items():
                speed = state.results[sid][api.constants.VAR_SPEED]
                if 700 <= x < 1300:
                    total = cls.speeds.setdefault(k, [0.0, 0])
                    total[0] += speed
                    total[1] += 1
                if 1175 <= x < 1225 and lane:     # the upstream detector
                    total = cls.detector.setdefault(k, [0.0, 0])
                    total[0] += speed
                    total[1] += 1

        cls.p = parameters(road="lane-drop", flow=3000.0, duration=600, seed=2,
                           controller="none")
        cls.summary, cls.rows = simulate(cls.p, sumo_options=("--additional-files", additional),
                                         listeners=(upstream,))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_a_queue_forms_and_the_discharge_falls_short(self):
        found = self.summary["bottleneck"]
        means = {k: total / n * 3.6 for k, (total, n) in self.speeds.items()}
        self.assertLess(min(means.values()), 108 / 2, means)
        self.assertLess(found["discharge_veh_h"], 3000 * 0.97)
        self.assertGreater(found["queue_veh_s"], 0)
        self.assertGreater(found["max_queue_m"], 200)
        self.assertEqual((found["position_m"], found["section_m"]), (1500.0, 1600.0))
        self.assertAlmostEqual(found["mainline_travel_time_s"],
                               self.summary["totals"]["travel_time_s"], places=6)
        self.assertIsNone(found["ramp_travel_time_s"])
        from korrin_sumo.run.control import step_columns
        queue = [row[step_columns(self.p).index("queue_vehicles")] for row in self.rows]
        self.assertGreater(max(queue), 5)

    def test_the_capacity_drop_from_the_steps_queue(self):
        """The queue discharge is the mean rate of the counted intervals in
        whose steps the queue (the step table's) held 5 vehicles or more
        nine times in ten; the pre-queue capacity the best interval before
        the one ahead of the first such."""
        from korrin_sumo.run.control import step_columns
        found = self.summary["bottleneck"]
        queue = [row[step_columns(self.p).index("queue_vehicles")] for row in self.rows]
        steps = len(queue) // len(self.summary["intervals"])
        queued = [k + 1 for k in range(len(queue) // steps)
                  if sum(q >= 5 for q in queue[k * steps:(k + 1) * steps]) >= 0.9 * steps]
        self.assertEqual(found["queued_intervals"], len(queued))
        rates = {i["interval"]: i["discharge"] * 60 for i in self.summary["intervals"]}
        first = self.summary["counted"]["first_interval"]
        during = [rates[k] for k in queued if k >= first]
        self.assertAlmostEqual(found["queue_discharge_veh_h"], sum(during) / len(during))
        reached = min(k for k, rate in rates.items() if rate)
        before = [rates[k] for k in range(reached + 1, queued[0] - 1)]
        self.assertEqual(found["prequeue_veh_h"], max(before) if before else None)
        if before:
            self.assertAlmostEqual(found["capacity_drop"],
                                   1 - found["queue_discharge_veh_h"] / max(before))

    def test_the_upstream_detector_and_the_breakdown(self):
        """The intervals' upstream speed is the mean over the steps of the
        vehicles in the 50 m centred 300 m before the drop; the queue forms
        where it stays below half the speed limit for 5 intervals."""
        intervals = self.summary["intervals"]
        speeds = [i["upstream_kmh"] for i in intervals]
        expected = [self.detector[k][0] / self.detector[k][1] * 3.6
                    if k in self.detector else None for k in range(1, len(intervals) + 1)]
        for got, want in zip(speeds, expected):
            if want is None:
                self.assertIsNone(got)
            else:
                self.assertAlmostEqual(got, want, places=9)
        found = self.summary["bottleneck"]
        below = [v is not None and v < 54 for v in speeds]
        formed = next(k for k in range(len(below) - 4) if all(below[k:k + 5]))
        self.assertEqual(found["breakdown_s"], intervals[formed]["start_s"])
        during = [i["discharge"] * 60 for i, b in zip(intervals[formed:], below[formed:]) if b]
        self.assertAlmostEqual(found["breakdown_discharge_veh_h"], sum(during) / len(during))
        # At a constant 3000 veh/h the queue forms before 300 s of flow have
        # passed the drop: no pre-queue capacity.
        self.assertIsNone(found["breakdown_prequeue_veh_h"])
        self.assertIsNone(found["breakdown_drop_veh_h"])

    def test_the_discharge_per_interval_is_the_induction_loops_count(self):
        loops = ElementTree.parse(self.loops).getroot().findall("interval")
        counts = [int(e.get("nVehEntered")) for e in loops]
        discharged = [i["discharge"] for i in self.summary["intervals"]]
        # (SUMO writes one more, empty interval as the simulation closes.)
        self.assertEqual(discharged, counts[:len(discharged)])
        self.assertEqual(sum(counts[len(discharged):]), 0)
        self.assertGreater(sum(counts), 300)


class OnRampMeasures(unittest.TestCase):
    """At the on-ramp the discharge section lies past the acceleration
    lane's end and counts the ramp's vehicles with the mainline's; the
    upstream detector's speed is its slower mainline lane's, and each
    lane's is kept, the ramp's among them (korrin at share 1, 300 s)."""

    @classmethod
    def setUpClass(cls):
        from korrin_sumo.bridge.binding import api
        cls.dir = tempfile.mkdtemp(prefix="korrin-ramp-")
        cls.loops = os.path.join(cls.dir, "loops.xml")
        additional = os.path.join(cls.dir, "loops.add.xml")
        with open(additional, "w") as f:
            f.write("<additional>%s</additional>\n" % "".join(
                '<inductionLoop id="d%d" lane="1.past_%d" pos="100" freq="60" file="%s"/>'
                % (i, i, cls.loops) for i in (0, 1)))
        cls.lanes = {}          # interval -> lane -> [speed sum, samples]
        cls.crossed = {"q": 0, "r": 0}
        last = {}

        def watch(road):
            k = (road.step - 1) // road.steps_per_interval + 1
            state = road.state
            for sid, (lane, x, _) in state.place.items():
                if 925 <= x < 975:
                    total = cls.lanes.setdefault(k, {}).setdefault(lane, [0.0, 0])
                    total[0] += state.results[sid][api.constants.VAR_SPEED]
                    total[1] += 1
                if last.get(sid, x) < 1350 <= x:
                    cls.crossed[sid[0]] += 1
                last[sid] = x

        p = parameters(road="on-ramp", flow=3400.0, ramp_flow=1000.0, duration=300, seed=3,
                       share=1.0, controller="korrin", depart_speed="last", warmup=0.0)
        with contextlib.redirect_stdout(io.StringIO()):
            cls.summary, _ = simulate(p, sumo_options=("--additional-files", additional),
                                      listeners=(watch,))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_the_discharge_counts_both_streams_past_the_merge(self):
        found = self.summary["bottleneck"]
        self.assertEqual((found["position_m"], found["section_m"]), (1250.0, 1350.0))
        counts = {}
        for e in ElementTree.parse(self.loops).getroot().findall("interval"):
            counts[e.get("begin")] = counts.get(e.get("begin"), 0) + int(e.get("nVehEntered"))
        loops = [counts[k] for k in sorted(counts, key=float)]
        discharged = [i["discharge"] for i in self.summary["intervals"]]
        self.assertEqual(discharged, loops[:len(discharged)])
        self.assertGreater(self.crossed["r"], 20)
        self.assertEqual(sum(discharged), self.crossed["q"] + self.crossed["r"])

    def test_the_upstream_speed_is_the_slower_lanes_and_the_ramps_apart(self):
        ramp_seen = 0
        for i in self.summary["intervals"]:
            means = {lane: s / n * 3.6
                     for lane, (s, n) in self.lanes.get(i["interval"], {}).items()}
            mainline = [means[lane] for lane in (1, 2) if lane in means]
            if mainline:
                self.assertAlmostEqual(i["upstream_kmh"], min(mainline), places=9)
            else:
                self.assertIsNone(i["upstream_kmh"])
            for lane, got in enumerate(i["upstream_lanes_kmh"]):
                if lane in means:
                    self.assertAlmostEqual(got, means[lane], places=9)
                else:
                    self.assertIsNone(got)
            ramp_seen += 0 in means
        self.assertGreater(ramp_seen, 2)


class Breakdown(unittest.TestCase):
    """bottleneck.breakdown's rules on made-up intervals of 60 s: 5 below
    the threshold (27 km/h at a limit of 54) in a row form the queue; the
    pre-queue capacity is the best 5-interval mean from the interval after
    the first discharge to the one two before the breakdown."""

    CASES = [
        # (upstream km/h per interval, discharges per interval, expected:
        #  breakdown start, pre-queue, queue discharge)
        ("no breakdown", [50] * 12, [10] * 12, (None, None, None)),
        ("a dip of 4 intervals is no breakdown", [50] * 3 + [10] * 4 + [50] * 5, [10] * 12,
         (None, None, None)),
        ("an empty detector is not below", [50] * 3 + [10, None, 10, 10, 10] + [50] * 4,
         [10] * 12, (None, None, None)),
        ("the best window, the queue's intervals only",
         [50] * 9 + [10] * 6 + [50] + [10] * 2,
         [0, 40, 41, 42, 43, 44, 45, 46, 47] + [39] * 6 + [60, 38, 38],
         (540.0, 60 * (42 + 43 + 44 + 45 + 46) / 5, 60 * (39 * 6 + 38 * 2) / 8)),
        ("too soon for a window", [50] * 5 + [10] * 7, [0, 40, 40, 40, 40] + [39] * 7,
         (300.0, None, 60 * 39)),
    ]

    def test_the_rules(self):
        from korrin_sumo.bridge import bottleneck
        for name, speeds, discharges, (at, pre, dis) in self.CASES:
            with self.subTest(name):
                intervals = [{"interval": k + 1, "start_s": 60.0 * k, "end_s": 60.0 * (k + 1),
                              "discharge": d} for k, d in enumerate(discharges)]
                first = next(k + 1 for k, d in enumerate(discharges) if d)
                figures = bottleneck.BottleneckFigures(
                    1500.0, 1600.0, 0.0, 0.0, 0, {}, first_discharge=first,
                    upstream=tuple(None if v is None else v / 3.6 for v in speeds))
                found = bottleneck.breakdown(figures, intervals, 54 / 3.6)
                self.assertEqual(found.at_s, at)
                for got, want in ((found.prequeue_veh_h, pre), (found.discharge_veh_h, dis)):
                    if want is None:
                        self.assertIsNone(got)
                    else:
                        self.assertAlmostEqual(got, want)
                if pre is not None:
                    self.assertAlmostEqual(found.drop_veh_h, pre - dis)
                    self.assertAlmostEqual(found.drop, (pre - dis) / pre)


class Incident(unittest.TestCase):
    """The incident on real SUMO: from 80 s, as soon as SUMO can set it
    down, a car stands at the start of lane 1's blocked stretch (1500 m)
    until 140 s."""

    def run_incident(self, look, flow=3000.0):
        return simulate(parameters(road="incident", flow=flow, duration=200,
                                   incident_from=80.0, incident_to=140.0,
                                   controller="none", warmup=0.0),
                        listeners=(look,))

    def test_the_lane_is_blocked_only_in_its_window_and_the_car_is_no_traffic(self):
        from korrin_sumo.bridge import layouts
        from korrin_sumo.bridge.binding import api
        from korrin_sumo.bridge.road import OBSTACLE_M
        end_m = 1500.0 + layouts.BLOCK_M
        seen = {"lane 1 before": 0, "lane 1 after": 0, "lane 2 during": 0,
                "passed the car in lane 1": 0, "into the closed stretch": 0,
                "departures": 0, "obstacle steps": 0, "lane closed steps": 0,
                "lanes looked at": 0}
        last = {}

        def look(road):
            state = road.state
            closed, opened = road.incident_times
            blocked = closed is not None and opened is None
            obstacles = set(state.obstacles)
            seen["departures"] += len(set(state.departed_ids) - obstacles)
            standing = [sid for sid, where in state.obstacles.items() if where is not None]
            self.assertEqual(len(standing), 1 if blocked else 0)
            on_road = state.by_id()
            for sid in standing:
                # The road's, not traffic: in no table the measures and the
                # object model read, but seen by the conflicts and collisions.
                for table in (state.number, state.place, state.results, state.hidden):
                    self.assertNotIn(sid, table)
                self.assertEqual((on_road.lane[sid], on_road.speed[sid]), (1, 0.0))
                back = on_road.pos[sid] - OBSTACLE_M
                seen["obstacle steps"] += 1
            seen["lane closed steps"] += road.lane_closed
            if road.lane_closed != seen.get("closed", False):
                # Every vehicle before the stretch knows at once whether
                # lane 1 goes on past it.
                seen["closed"] = road.lane_closed
                for sid, (lane, x, edge) in state.place.items():
                    if edge in ("1", "1.approach"):
                        best = {found[0]: found[1] for found in api.vehicle.getBestLanes(sid)}
                        goes_on = best[edge + "_0"] >= best[edge + "_1"] - 1e-6
                        self.assertEqual(goes_on, not road.lane_closed, (road.time, sid, best))
                        seen["lanes looked at"] += 1
            for sid, (lane, x, _) in state.place.items():
                before = last.get(sid)
                last[sid] = (lane, x)
                if blocked and lane == 1 and 1500.0 < x <= end_m and road.lane_closed and (
                        before is None or before[0] != 1 or before[1] <= 1500.0):
                    seen["into the closed stretch"] += 1
                if before is None or before[0] != lane:
                    continue
                if blocked and lane == 1 and before[1] < back <= x:
                    seen["passed the car in lane 1"] += 1
                if before[1] < end_m <= x:
                    key = ("lane 2 during" if lane == 2 else None) if blocked else \
                        "lane 1 before" if closed is None and lane == 1 else \
                        "lane 1 after" if lane == 1 else None
                    if key:
                        seen[key] += 1

        summary, _ = self.run_incident(look)
        found = summary["bottleneck"]
        self.assertGreaterEqual(found["blocked_from_s"], 80.0)
        self.assertLess(found["blocked_from_s"], 100.0)
        self.assertEqual(found["blocked_to_s"], 140.0)
        self.assertEqual(seen["passed the car in lane 1"], 0, seen)
        self.assertEqual(seen["into the closed stretch"], 0, seen)
        self.assertGreater(seen["lane closed steps"], 0.9 * seen["obstacle steps"], seen)
        for key in ("lane 1 before", "lane 1 after", "lane 2 during", "lanes looked at"):
            self.assertGreater(seen[key], 5, seen)
        self.assertEqual(summary["totals"]["entered"], seen["departures"])
        self.assertEqual(summary["parameters"]["incident_lane"], 1)
        # No vehicle met the closure closer than it could stop.
        safety = summary["safety"]
        self.assertLessEqual(safety["max_decel_ms2"], 9.0 + 1e-6)
        self.assertEqual((safety["collisions"], safety["teleports"]), (0, 0))

    def test_a_vehicle_run_into_the_car_collides(self):
        from korrin_sumo.bridge.binding import api
        from korrin_sumo.bridge.road import OBSTACLE_M
        staged = {}

        def look(road):
            standing = [(sid, where) for sid, where in road.state.obstacles.items() if where]
            if staged or not standing:
                return
            (_, (_, front, _)), = standing
            for sid, (lane, x, _) in road.state.place.items():
                if lane == 2 and front - 60 < x < front - 40:
                    # put onto the obstacle's place, driving on
                    api.vehicle.moveTo(sid, "1.incident_0", front - 1500.0 - OBSTACLE_M + 1.0)
                    api.vehicle.setSpeedMode(sid, 0)
                    api.vehicle.setLaneChangeMode(sid, 0)
                    staged["id"] = sid
                    break

        summary, _ = self.run_incident(look, flow=2000.0)
        self.assertIn("id", staged)
        self.assertGreaterEqual(summary["safety"]["collisions"], 1, summary["safety"])


class Collisions(unittest.TestCase):
    """A staged collision: with SUMO's own collision check, SUMO teleports
    the vehicle that ran into the one ahead; it leaves the table while it
    is off the road, no measure reads its values then, and the run finishes
    and counts it.  With the bridge's, both stay on the road, and the run
    counts the collision."""

    def stage(self, road_name, check="sumo"):
        from korrin_sumo.bridge.binding import api
        done = {"listed": [], "bad": 0}

        def stage(road):
            if "pair" not in done and road.step >= 200:
                for follower in road.state.lane:
                    leader, gap = road.state.leader(follower)
                    if leader is not None and 10 < gap < 40 and road.state.pos[leader] < 900 \
                            and road.state.lane[leader] == road.state.lane[follower]:
                        a, b = road.state.sumo_id[leader], road.state.sumo_id[follower]
                        for sid, speed in ((a, 2.0), (b, 40.0)):
                            api.vehicle.setSpeedMode(sid, 0)
                            api.vehicle.setLaneChangeMode(sid, 0)
                            api.vehicle.setSpeed(sid, speed)
                        done["pair"], done["numbers"] = (a, b), (leader, follower)
                        break
            rows = net(road).Vehicles.GetMultipleAttributes(("No", "Lane", "Pos"))
            for no, lane, pos in rows:
                if lane not in ("1-1", "1-2") or not -1 < pos < 2001:
                    done["bad"] += 1
            done["listed"].append({no for no, _, _ in rows})

        from korrin_sumo.bridge.objects import Net
        nets = {}

        def net(road):
            if "net" not in nets:
                nets["net"] = Net(road)
            return nets["net"]

        summary, rows = simulate(parameters(road=road_name, flow=2400.0, duration=60,
                                            share=0.5, warmup=0.0, collision_check=check),
                                 listeners=(stage,))
        return done, summary, rows

    def test_on_the_straight_road_and_on_the_lane_drop(self):
        for road_name in ("straight", "lane-drop"):
            with self.subTest(road=road_name):
                done, summary, rows = self.stage(road_name)
                self.assertIn("pair", done)
                safety = summary["safety"]
                self.assertGreaterEqual(safety["collisions"], 1, safety)
                self.assertGreaterEqual(safety["teleports"], 1, safety)
                self.assertLess(safety["max_decel_ms2"], 1000, safety)
                self.assertEqual(done["bad"], 0)
                follower = done["numbers"][1]
                gone = [k for k, seen in enumerate(done["listed"]) if follower not in seen]
                self.assertTrue(gone)
        done, summary, rows = self.stage("straight", "bridge")
        safety = summary["safety"]
        self.assertGreaterEqual(safety["collisions"], 1, safety)
        self.assertEqual(safety["teleports"], 0, safety)
        self.assertEqual(done["bad"], 0)

    def test_the_run_says_so(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out")
            # instant writes at 200 km/h: korrin's advice runs a vehicle
            # into the one ahead
            done = cli("run", "--speed-limit", "200", "--speed-writes", "instant", "--seed",
                       "3", "--duration", "4", "--collision-check", "sumo", "--out", out,
                       cwd=work)
            self.assertEqual(done.returncode, 0, done.stderr)
            first = done.stdout.splitlines()[0]
            self.assertIn("with 1 collision and 1 teleport", first)
            with open(os.path.join(out, "summary.json")) as f:
                safety = json.load(f)["safety"]
            self.assertEqual((safety["collisions"], safety["teleports"]), (1, 1))
            self.assertLess(safety["max_decel_ms2"], 1000)
            done = cli("run", "--speed-limit", "200", "--speed-writes", "instant", "--seed",
                       "3", "--duration", "4", "--collision-check", "sumo", "--control-every",
                       "10", "--out", out, cwd=work)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(out, "summary.json")) as f:
                self.assertLess(json.load(f)["safety"]["max_decel_ms2"], 1000)


class Sweep(unittest.TestCase):

    def test_demands_as_a_dimension_and_the_capacity(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "sweep")
            done = cli("sweep", "--road", "lane-drop", "--flows", "1500;3600@0,3000@60",
                       "--shares", "1", "--seeds", "1-2", "--controllers", "korrin,none",
                       "--duration", "120", "--workers", "2", "--speed-limit", "108",
                       "--speed-writes", "bounded", "--out", out, cwd=work)
            self.assertEqual(done.returncode, 0, done.stderr[-3000:])
            with open(os.path.join(out, "sweep.json")) as f:
                result = json.load(f)
            self.assertEqual(result["runs"]["finished"], 8)
            self.assertEqual(sorted({g["flow"] for g in result["groups"]}, key=str),
                             [1500.0, "3600@0,3000@60"])
            capacity = result["capacity"]
            self.assertEqual([e["controller"] for e in capacity], ["korrin", "none"])
            self.assertTrue(all(e["bottleneck_discharge_veh_h"]["n"] == 2 for e in capacity))
            self.assertEqual(len(result["capacity_differences"]), 1)
            self.assertTrue(os.path.exists(os.path.join(out, "sweep-capacity.png")))
            self.assertIn("capacity, share 1, korrin", done.stdout)
            with open(os.path.join(out, "runs.csv")) as f:
                header = f.readline().strip().split(",")
            self.assertIn("bottleneck_discharge_veh_h", header)
            self.assertIn("road", header)


if __name__ == "__main__":
    unittest.main()
