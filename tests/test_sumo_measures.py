"""The measures of effectiveness of a run, on real SUMO: checked against
SUMO's own outputs of the same run (lane changes, trip emissions) and
against staged events (a reversed lane change, a vehicle stopped dead in
front of another), and the warm-up's part in them."""

import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from tests.support.sumo import bridge

ks = None


def setUpModule():
    global ks
    ks = bridge()


def simulate(**kw):
    from korrin_sumo.run.parameters import Parameters
    from korrin_sumo.run.simulation import simulate as run
    options = kw.pop("sumo_options", ())
    listeners = kw.pop("listeners", ())
    return run(Parameters(**kw), None, sumo_options=options, listeners=listeners)


def elements(path, tag):
    return ElementTree.parse(path).getroot().findall(tag)


def column(rows, name):
    from korrin_sumo.run.control import STEP_COLUMNS
    return [row[STEP_COLUMNS.index(name)] for row in rows]


class AgainstSumoOutputs(unittest.TestCase):
    """One run with korrin in control and a warm-up of 30 s, with every
    one of SUMO's own outputs (--sumo-outputs): the summary's measures
    against what SUMO wrote of the same run."""

    @classmethod
    def setUpClass(cls):
        import json
        from korrin_sumo import cli
        from korrin_sumo.run.redraw import read_steps
        cls.dir = tempfile.mkdtemp(prefix="korrin-measures-")
        cls.out = os.path.join(cls.dir, "out")
        status = cli.main(["run", "--duration", "120", "--length", "800", "--share", "0.8",
                           "--seed", "3", "--flow", "2400", "--warmup", "30",
                           "--sumo-outputs", "tripinfo,fcd,lanechange,emissions,ssm,edgedata",
                           "--out", cls.out])
        assert status == 0, status
        with open(os.path.join(cls.out, "summary.json"), encoding="utf-8") as f:
            cls.summary = json.load(f)
        with open(os.path.join(cls.out, "steps.csv"), "rb") as f:
            cls.rows = read_steps(f.read())
        cls.start = cls.summary["counted"]["from_s"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def output(self, name):
        import gzip
        with gzip.open(os.path.join(self.out, "sumo", name + ".xml.gz")) as f:
            return ElementTree.parse(f).getroot()

    def test_every_output_is_there_whole(self):
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "sumo"))),
                         sorted(n + ".xml.gz" for n in ("tripinfo", "fcd", "lanechange",
                                                         "emissions", "ssm", "edgedata")))
        roots = {name: self.output(name).tag for name in
                 ("tripinfo", "fcd", "lanechange", "emissions", "ssm", "edgedata")}
        self.assertEqual(roots, {"tripinfo": "tripinfos", "fcd": "fcd-export",
                                 "lanechange": "lanechanges", "emissions": "emission-export",
                                 "ssm": "SSMLog", "edgedata": "meandata"})
        # nothing of SUMO's staged outputs is left beside them
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n.startswith(".")), [])

    def test_lane_changes(self):
        lanes = self.summary["lane_changes"]
        times = [float(c.get("time")) for c in self.output("lanechange").iter("change")]
        self.assertGreater(len(times), 5)
        self.assertEqual(lanes["made"], sum(1 for t in times if t > self.start))
        self.assertEqual(sum(column(self.rows, "lane_changes_made")), len(times))
        # the edge data's per interval, those of the counted intervals
        changed = sum(int(i.find("edge").get("laneChangedFrom"))
                      for i in self.output("edgedata").iter("interval")
                      if float(i.get("begin")) >= self.start)
        self.assertEqual(lanes["made"], changed)
        self.assertGreater(lanes["ordered"], 0)
        self.assertLessEqual(lanes["made_on_order"], lanes["ordered"])
        self.assertLessEqual(lanes["made_on_order"] + lanes["reversed"], 2 * lanes["made"])
        self.assertNotIn("lane_changes", self.summary["counts"])

    def trips(self):
        """The vehicles that left the road at its end in the counted time;
        those still on it at the end are removed ("vaporized") then."""
        return [t for t in self.output("tripinfo").iter("tripinfo")
                if not t.get("vaporized") and float(t.get("arrival")) > self.start]

    def test_travel_time_and_delay_as_trip_info_gives_them(self):
        totals = self.summary["totals"]
        trips = self.trips()
        self.assertGreater(len(trips), 20)
        self.assertLessEqual(abs(totals["outflow"] - len(trips)), 2)
        # Trip info times the whole route, the sections 10 m inside its ends.
        sections = 800.0 - 2 * 10.0
        scaled = [float(t.get("duration")) * sections / float(t.get("routeLength"))
                  for t in trips]
        self.assertAlmostEqual(totals["travel_time_s"] / (sum(scaled) / len(scaled)), 1,
                               delta=0.01)
        loss = sum(float(t.get("timeLoss")) for t in trips) / len(trips)
        self.assertAlmostEqual(totals["delay_s"], loss, delta=0.25)

    def test_energy_as_the_emission_output_gives_it(self):
        finished = {t.get("id") for t in self.output("tripinfo").iter("tripinfo")
                    if not t.get("vaporized")}
        fuel_ml = co2_mg = metres = 0.0
        before: dict = {}
        for step in self.output("emissions").iter("timestep"):
            counted = float(step.get("time")) > self.start + 1e-9
            now = {}
            for v in step.iter("vehicle"):
                sid, pos = v.get("id"), float(v.get("pos"))
                now[sid] = pos
                if counted and sid in finished and sid in before:
                    fuel_ml += float(v.get("fuel")) * 0.1
                    co2_mg += float(v.get("CO2")) * 0.1
                    metres += pos - before[sid]
            before = now
        energy = self.summary["energy"]
        self.assertGreater(metres, 10000)
        self.assertAlmostEqual(energy["fuel_l_per_100km"] / (fuel_ml * 100 / metres), 1,
                               delta=0.01)
        self.assertAlmostEqual(energy["co2_g_per_km"] / (co2_mg / metres), 1, delta=0.01)
        self.assertTrue(4 < energy["fuel_l_per_100km"] < 20, energy)

    def test_a_run_without_them_removes_them(self):
        from korrin_sumo import cli
        out = os.path.join(self.dir, "again")
        shutil.copytree(self.out, out)
        self.assertEqual(cli.main(["run", "--duration", "10", "--length", "800",
                                   "--out", out]), 0)
        self.assertFalse(os.path.exists(os.path.join(out, "sumo")))

    def test_braking_counts_every_vehicle_step(self):
        safety = self.summary["safety"]
        # a row counts the steps since the row before: those ending at its time
        counted = [h for t, h in zip(column(self.rows, "time_s"),
                                     column(self.rows, "hard_braking"))
                   if t > self.start + 1e-9]
        self.assertEqual(sum(counted), safety["hard_braking"])
        self.assertLessEqual(safety["emergency_braking"], safety["hard_braking"])
        speeds = [v for v in column(self.rows, "mean_speed_kmh") if v != ""]
        self.assertTrue(all(0 <= v < 200 for v in speeds))
        self.assertEqual(column(self.rows, "mean_speed_kmh")[0], "")


class Staged(unittest.TestCase):

    def test_a_lane_change_undone_is_a_reversal(self):
        done = {}

        def stage(road):
            # A lone vehicle in lane 1, told lane 2, then lane 1 again 4 s later.
            if "no" not in done:
                if road.step >= 50 and road.state.lane and road.state.lane[min(road.state.lane)] == 1:
                    done["no"], done["step"] = min(road.state.lane), road.step
                    road.writes.set_des_lane(done["no"], 2)
            elif road.step == done["step"] + 40:
                road.writes.set_des_lane(done["no"], 1)
                road.writes.set_des_lane(done["no"], 1)    # the same order again: not counted

        summary, _ = simulate(duration=30, length=1500, flow=240, share=0, controller="none",
                              warmup=0.0, listeners=(stage,))
        self.assertIn("no", done)
        lanes = summary["lane_changes"]
        self.assertEqual((lanes["ordered"], lanes["made_on_order"]), (2, 2))
        self.assertGreaterEqual(lanes["made"], 2)
        self.assertGreaterEqual(lanes["reversed"], 1)

    def test_a_vehicle_stopped_dead_brakes_the_one_behind(self):
        from korrin_sumo.bridge.binding import api
        done = {}

        def stage(road):
            if "leader" in done or road.step < 150:
                return
            # A leader with a follower close behind it, both fast: stopped
            # at once, outside every limit.
            for follower in road.state.lane:
                leader, gap = road.state.leader(follower)
                if leader is not None and 8 < gap < 25 and road.state.speed[follower] > 20 \
                        and road.state.pos[leader] < 600:
                    sid = road.state.sumo_id[leader]
                    api.vehicle.setSpeedMode(sid, 0)
                    api.vehicle.setSpeed(sid, 0)
                    done["leader"], done["step"] = sid, road.step
                    return

        # The bridge finds the collision and leaves both vehicles where
        # they are.
        summary, rows = simulate(duration=40, length=1000, flow=2400, share=0,
                                 controller="none", warmup=10.0, interval=10,
                                 listeners=(stage,))
        self.assertIn("leader", done)
        safety = summary["safety"]
        self.assertEqual(safety["collisions"], 1, safety)
        self.assertEqual(safety["min_ttc_s"], 0.0)
        self.assertGreaterEqual(safety["hard_braking"], 2, safety)
        self.assertGreaterEqual(safety["emergency_braking"], 1, safety)
        self.assertGreater(safety["max_decel_ms2"], 100)
        self.assertGreaterEqual(safety["ttc_conflicts"], 1, safety)
        self.assertLess(safety["min_ttc_s"], 1.5)
        # The step table shows it in the step after the stop.
        hard = column(rows, "hard_braking")
        self.assertGreaterEqual(hard[done["step"] + 1], 1)

    def test_the_ramp_counts_whole(self):
        """On the on-ramp, a ramp vehicle stopped dead on the acceleration
        lane with another close behind: the collision and the conflict are
        the bridge's, counted apart as the ramp's, as SUMO's own check
        counts the collision; the ramp's vehicles are in the energy and
        the delay of all."""
        from korrin_sumo.bridge.binding import api
        found = {}
        for check in ("bridge", "sumo"):
            done = {}

            def stage(road):
                if "leader" in done or road.step < 100:
                    return
                place = road.state.place
                merging = sorted((x, sid) for sid, (lane, x, edge) in place.items()
                                 if lane == 0 and edge == "1.merge")
                for (x0, behind), (x1, ahead) in zip(merging, merging[1:]):
                    if 8 < x1 - x0 - 5 < 25 and api.vehicle.getSpeed(behind) > 15:
                        for sid, speed in ((ahead, 0.0), (behind, 25.0)):
                            api.vehicle.setSpeedMode(sid, 0)
                            api.vehicle.setSpeed(sid, speed)
                        done["leader"] = ahead
                        return

            summary, _ = simulate(road="on-ramp", duration=120, flow=1200, ramp_flow=1800,
                                  share=0, controller="none", warmup=10.0, interval=10,
                                  collision_check=check, listeners=(stage,))
            self.assertIn("leader", done)
            found[check] = summary
        safety = found["bridge"]["safety"]
        self.assertEqual(safety["collisions"], found["sumo"]["safety"]["collisions"])
        self.assertEqual((safety["collisions"], safety["ramp_collisions"]), (1, 1), safety)
        self.assertGreaterEqual(safety["ramp_ttc_conflicts"], 1, safety)
        self.assertGreaterEqual(safety["ttc_conflicts"], safety["ramp_ttc_conflicts"])
        self.assertIsNone(found["sumo"]["safety"]["ramp_collisions"])
        neck = found["bridge"]["bottleneck"]
        self.assertEqual(neck["trips"], neck["mainline_trips"] + neck["ramp_trips"])
        self.assertGreater(neck["ramp_trips"], 5)
        low, high = sorted((neck["mainline_delay_s"], neck["ramp_delay_s"]))
        self.assertTrue(low <= neck["delay_s"] <= high, neck)

    def test_without_control_nobody_brakes_beyond_the_limit(self):
        summary, _ = simulate(duration=120, share=0.5, seed=2, controller="none")
        safety = summary["safety"]
        self.assertEqual((safety["hard_braking"], safety["emergency_braking"]), (0, 0))
        self.assertLessEqual(safety["max_decel_ms2"], 4.5 + 1e-6)
        self.assertEqual(summary["lane_changes"]["ordered"], 0)
        # Warm-up: the default leaves out interval 1, the fill-up of the road.
        intervals, totals = summary["intervals"], summary["totals"]
        self.assertEqual(summary["parameters"]["warmup"], 60.0)
        self.assertEqual(summary["counted"], {"warmup_s": 60.0, "from_s": 60.0,
                                              "first_interval": 2})
        self.assertLess(intervals[0]["outflow"], intervals[1]["outflow"])
        self.assertEqual(totals["outflow"], intervals[1]["outflow"])
        self.assertEqual(totals["inflow"], intervals[1]["inflow"])
        self.assertAlmostEqual(totals["outflow_per_hour"], intervals[1]["outflow"] * 60)
        self.assertAlmostEqual(totals["travel_time_s"], intervals[1]["travel_time_s"])
        self.assertGreater(totals["delay_s"], 0)
        self.assertLess(totals["delay_s"], totals["travel_time_s"] - 50)
        self.assertEqual(totals["unserved"], 0)


class ConflictRules(unittest.TestCase):
    """The bridge's conflicts and collisions by SSM's and SUMO's rules, on
    staged steps of two vehicles (5 m long, minGap 2.5 m), 0.1 s apart."""

    def drive(self, steps, since=0.0, lateral=None):
        """`steps`: per step, the two vehicles' (lane, front position,
        speed) or None where the vehicle is gone; `lateral`: their lateral
        offsets in every step (1.8 m wide), where lane changes take time."""
        from korrin_sumo.bridge.conflicts import Conflicts
        c = Conflicts(since, 0.1)
        for k, both in enumerate(steps):
            lane, pos, speed = {}, {}, {}
            for no, state in (("a", both[0]), ("b", both[1])):
                if state is not None:
                    lane[no], pos[no], speed[no] = state
            c.left([no for no in ("a", "b") if no not in lane])
            lanes = [sorted((n for n in lane if lane[n] == i), key=pos.__getitem__)
                     for i in (0, 1, 2)]
            sides = None if lateral is None else dict(zip("ab", lateral))
            c.update(round(k * 0.1, 1), [l for l in lanes if l], lane, pos, speed,
                     {"a": (5.0, 2.5, 1.8), "b": (5.0, 2.5, 1.8)}, sides)
        return c.finish(), c.ramp_conflicts, c.ramp_collisions

    def test_side_by_side_and_ramp(self):
        """Two vehicles that changed into one lane from both sides share a
        stretch of it side by side: a conflict, and no collision unless
        their sides overlap (SUMO's own check).  On the acceleration lane
        (lane 0) both count, and apart as well."""
        overlap = [((1, 0.0, 20.0), (1, 4.5, 25.0))] * 3       # 0.5 m into each other
        cases = [   # steps, lateral, (conflicts, collisions), ramp's
            (overlap, (1.49, -1.49), (1, 0), (0, 0)),
            (overlap, (0.5, -0.5), (1, 1), (0, 0)),
            (overlap, None, (1, 1), (0, 0)),
            ([((0, 0.0, 20.0), (0, 4.5, 25.0))] * 3, None, (1, 1), (1, 1)),
            ([((0, 0.0, 30.0), (0, 17.0, 20.0))], None, (1, 0), (1, 0)),
        ]
        for steps, lateral, (conflicts, collisions), ramp in cases:
            with self.subTest(lane=steps[0][0][0], lateral=lateral):
                found, ramp_conflicts, ramp_collisions = self.drive(steps, lateral=lateral)
                self.assertEqual((found[0], found[2]), (conflicts, collisions))
                self.assertEqual((ramp_conflicts, ramp_collisions), ramp)

    def test_rules(self):
        close = [((1, 0.0, 30.0), (1, 35.0, 20.0))]      # gap 30 m, closing 10 m/s: 3 s
        near = [((1, 0.0, 30.0), (1, 17.0, 20.0))]       # gap 12 m: 1.2 s
        apart = [((1, 0.0, 30.0), (1, 100.0, 30.0))]     # 95 m: out of range
        beside = [((1, 0.0, 30.0), (2, 20.0, 30.0))]     # in range, other lane
        hit = [((1, 0.0, 10.0), (1, 6.0, 10.0))]         # gap 1 m < minGap
        cases = [   # steps, since, (conflicts, least TTC, collisions)
            (close * 5, 0.0, (0, None, 0)),
            (close + near + close, 0.0, (1, 12.0 / 10.0, 0)),
            # Apart in one lane: the extra time (5 s) is counted down first.
            (near + apart * 51 + near, 0.0, (1, 1.2, 0)),
            (near + apart * 52 + near, 0.0, (2, 1.2, 0)),
            # Parted in two lanes: over at the second step apart.
            (near + beside + apart + near, 0.0, (1, 1.2, 0)),
            (near + beside + apart * 2 + near, 0.0, (2, 1.2, 0)),
            # The least value counts where it fell: before `since`, none.
            (near + close * 20, 1.0, (0, None, 0)),
            (close * 20 + near, 1.0, (1, 1.2, 0)),
            # A vehicle that leaves ends its encounters.
            (near + [((1, 0.0, 30.0), None)] + near, 0.0, (2, 1.2, 0)),
            # A collision counts once for the steps in a row it lasts (with
            # a gap left but no closing speed it is no conflict).
            (hit * 3 + close + hit, 0.0, (0, None, 2)),
            (hit * 3 + close + hit, 0.35, (0, None, 1)),
            ([((1, 0.0, 10.0), (1, 4.0, 10.0))] * 2, 0.0, (1, 0.0, 1)),   # overlapping
        ]
        for steps, since, expected in cases:
            with self.subTest(steps=len(steps), since=since, expected=expected):
                found, _, _ = self.drive(steps, since)
                self.assertEqual(found[0], expected[0])
                self.assertEqual(found[2], expected[2])
                if expected[1] is None:
                    self.assertIsNone(found[1])
                else:
                    self.assertAlmostEqual(found[1], expected[1], places=12)


class Warmup(unittest.TestCase):

    def test_default_and_checks(self):
        from korrin_sumo.run.parameters import (Parameters, check, first_counted_interval,
                                                  resolved)
        cases = [   # parameters, the warm-up, the first interval counted
            # twice 2000 m at 108 km/h: 133.3 s, rounded up to 60 s intervals
            (dict(), 180.0, 4),
            (dict(speed_limit=120.0), 120.0, 3),             # twice 60 s
            (dict(length=2800), 240.0, 5),                   # twice 93.3 s, rounded up
            (dict(interval=15), 135.0, 10),
            (dict(duration=30), 0.0, 1),                     # too short: its last interval
            (dict(duration=100, length=5000), 60.0, 2),
            (dict(warmup=12.5), 12.5, 2),                    # from the next interval
            (dict(warmup=0.0), 0.0, 1),
        ]
        for kw, warmup, first in cases:
            with self.subTest(kw=kw):
                p = resolved(Parameters(**kw))
                check(p)
                self.assertEqual((p.warmup, first_counted_interval(p)), (warmup, first))
        # the default run of 900 s: 850 s rounds up to all of it
        for bad in (-1.0, float("nan"), float("inf"), 900.0, 901.0, 850.0, True):
            with self.subTest(warmup=bad):
                with self.assertRaises(ValueError):
                    check(Parameters(warmup=bad))


class Unserved(unittest.TestCase):

    def test_demand_that_cannot_enter_is_counted(self):
        summary, _ = simulate(duration=30, length=300, flow=9000, share=0, controller="none",
                              warmup=0.0)
        self.assertGreater(summary["totals"]["unserved"], 10)
        # No connected vehicle, no platoon: the platoon means are null, not 0.
        means = summary["means"]
        self.assertEqual((means["intensity"], means["intensity_more_2veh"], means["platoons"]),
                         (None, None, 0))


if __name__ == "__main__":
    unittest.main()
