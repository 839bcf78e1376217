"""The road's speeds and the meanings of the Speed and DesLane writes, as
options, on a real SUMO simulation; and the common random numbers: the
arrivals, lanes, types and speed factors of a seed whatever the options
and the control."""

import io
import math
import unittest

import korrin

from tests.support.sumo import bridge

ks = None
DT = 0.1
TOLERANCE = 1e-6    # m/s of float noise on a speed drop at the limit


def setUpModule():
    global ks
    ks = bridge()


def run(Vissim, seconds):
    korrin.run_time(int(round(seconds / DT)), Vissim)


def free_vehicle(Vissim):
    """A vehicle with the road ahead free and time left on the road."""
    rows = Vissim.Net.Vehicles.GetMultipleAttributes(("No", "FollowDist", "Speed", "Pos"))
    return next(r for r in rows if r[1] > 300 and r[3] < 600)


class SpeedWrites(unittest.TestCase):

    def test_a_write_read_back_and_driven(self):
        # The same vehicle told to slow down by 30 km/h: "instant" drives the
        # written speed after one step, "bounded" brakes at the vehicle's
        # deceleration until it gets there, then either drives on its own.
        for mode in ("instant", "bounded"):
            with self.subTest(mode=mode), \
                    ks.open_road(seed=5, flow=300, speed_writes=mode) as Vissim:
                run(Vissim, 25)
                no, _, speed, _ = free_vehicle(Vissim)
                car = Vissim.Net.Vehicles.ItemByKey(no)
                decel = Vissim.road.state.gap_of[no][1]
                target = speed - 30.0
                car.SetAttValue("Speed", target)
                self.assertEqual(car.AttValue("Speed"), target)
                speeds = [speed / 3.6]
                for _ in range(25):
                    run(Vissim, DT)
                    speeds.append(car.AttValue("Speed") / 3.6)
                drops = [a - b for a, b in zip(speeds, speeds[1:])]
                if mode == "instant":
                    self.assertAlmostEqual(speeds[1], target / 3.6, places=6)
                    self.assertGreater(drops[0], 2 * decel * DT)
                else:
                    needed = math.ceil((speed - target) / 3.6 / (decel * DT))
                    self.assertGreater(needed, 1)
                    self.assertTrue(all(d <= decel * DT + TOLERANCE for d in drops), drops)
                    for d in drops[:needed - 1]:
                        self.assertAlmostEqual(d, decel * DT, places=6)
                    self.assertAlmostEqual(speeds[needed], target / 3.6, places=6)
                # Then its own car-following takes over again: it speeds up.
                self.assertGreater(speeds[-1], speeds[needed if mode == "bounded" else 1] + 0.3)

    def test_bounded_writes_never_brake_beyond_the_limit(self):
        # korrin in control: the per-step speed drops of the vehicles it
        # wrote speeds to, instant against bounded.
        from korrin_sumo.bridge.road import Road
        from korrin_sumo.bridge.objects import Root
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.control import Timing, control_step, rate_for
        import pandas

        def hardest(mode):
            p = Parameters(duration=60, seed=1, share=1.0, speed_writes=mode)
            worst = {"drop": 0.0, "written": 0, "advised": 0}
            seen = {}

            def listen(road):
                for no, v in road.state.speed.items():
                    if no in seen and no in written:
                        worst["drop"] = max(worst["drop"], (seen[no] - v) / road.step_length)
                seen.clear()
                seen.update(road.state.speed)

            written = set()
            with Root(Road(p.road_options())) as Vissim:
                road = Vissim.road
                road.listeners.append(listen)
                put = road.writes.set_speed

                def set_speed(no, kmh):
                    written.add(no)
                    put(no, kmh)
                road.writes.set_speed = set_speed
                korrin.change_rate(Vissim, rate_for(p.share))
                timing, console = Timing(), io.StringIO()
                for _ in range(600):
                    row = control_step(Vissim, p, pandas, console, None, timing)
                    worst["advised"] += row[7]
                    korrin.run_time(1, Vissim)
                decel = {road.state.gap_of[no][1] for no in road.state.gap_of}
            self.assertEqual(decel, {4.5})
            worst["written"] = len(written)
            return worst

        instant, bounded = hardest("instant"), hardest("bounded")
        self.assertGreater(bounded["advised"], 1000)
        self.assertGreater(bounded["written"], 10, bounded)
        self.assertGreater(instant["drop"], 9.0)       # the instant writes' jumps
        self.assertLessEqual(bounded["drop"], 4.5 + TOLERANCE / DT)


class LaneWrites(unittest.TestCase):

    def test_what_a_des_lane_write_holds(self):
        # A vehicle alone on the road, sent to the left lane: SUMO's
        # keep-right rule brings it back once a 3 s hold is over; held until
        # the next write, it stays.  The change takes lane_change_s, and the
        # lane read switches once, half-way.
        from korrin_sumo.bridge.binding import api
        for hold, back in (("3s", True), ("next-write", False)):
            with self.subTest(hold=hold), \
                    ks.open_road(seed=1, flow=0, lane_hold=hold, lane_change_s=3.0) as Vissim:
                api.vehicle.add("solo", "road", typeID="100", departLane="0",
                                departSpeed="max")
                run(Vissim, 2)
                car = Vissim.Net.Vehicles.ItemByKey(1)
                car.SetAttValue("DesLane", 2)
                self.assertEqual(car.AttValue("DesLane"), 2)
                lanes = []
                for _ in range(400):
                    run(Vissim, DT)
                    lanes.append(car.AttValue("Lane"))
                    if len(lanes) <= 30:
                        self.assertEqual(car.AttValue("DesLane"), 2)
                switch = lanes.index("1-2")
                self.assertTrue(12 <= switch <= 18, switch)    # half of 3 s
                self.assertEqual(set(lanes[switch:switch + 40]), {"1-2"})
                self.assertEqual(lanes[-1] == "1-1", back)
                self.assertEqual(car.AttValue("DesLane"), 1 if back else 2)


def departures(options):
    """A short run of seed 3 with korrin in control (or not): the arrivals
    the bridge generated, and per departed vehicle SUMO's own type, lane of
    departure, speed factor and the DesSpeed read."""
    from korrin_sumo.bridge.binding import api
    from korrin_sumo.bridge.road import Road
    from korrin_sumo.bridge.objects import Root
    from korrin_sumo.run.parameters import Parameters
    from korrin_sumo.run.control import Timing, control_step, rate_for
    import pandas

    p = Parameters(duration=40, seed=3, flow=2400, **options)
    departed = []

    def listen(road):
        for no in road.state.departed:
            sid = road.state.sumo_id[no]
            departed.append((sid, api.vehicle.getTypeID(sid), road.state.lane[no],
                             api.vehicle.getSpeedFactor(sid), road.state.des_speed[no],
                             api.vehicle.getMaxSpeed(sid)))

    with Root(Road(p.road_options())) as Vissim:
        Vissim.road.listeners.append(listen)
        korrin.change_rate(Vissim, rate_for(p.share))
        timing, console = Timing(), io.StringIO()
        for _ in range(400):
            control_step(Vissim, p, pandas, console, None, timing)
            korrin.run_time(1, Vissim)
        limit = api.lane.getMaxSpeed("1_0")
        arrivals = list(Vissim.road.traffic.arrivals)
    return arrivals, departed, limit


class CommonRandomNumbers(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.runs = {name: departures(options) for name, options in (
            ("control", {}),
            ("no control", {"controller": "none"}),
            ("faster road", {"speed_limit": 190.0}),
            ("instant writes", {"speed_writes": "instant"}),
            ("lanes at once, held 3 s", {"lane_change_s": 0.0, "lane_hold": "3s"}),
            ("wider spread", {"speed_spread": 0.3}),
        )}

    def test_the_same_vehicles_whatever_the_options_and_the_control(self):
        arrivals, departed, _ = self.runs["control"]
        self.assertGreater(len(departed), 15)
        self.assertEqual(len({a.speed_factor for a in arrivals}), len(arrivals))
        self.assertEqual({a.veh_type for a in arrivals}, {"100", "630"})
        self.assertEqual({a.lane for a in arrivals}, {1, 2})
        for name in ("no control", "faster road", "instant writes", "lanes at once, held 3 s"):
            with self.subTest(run=name):
                other_arrivals, other_departed, _ = self.runs[name]
                self.assertEqual(other_arrivals, arrivals)
                # SUMO departs them in the same order, with the types, lanes
                # and speed factors the bridge gave them.
                self.assertEqual([d[:4] for d in other_departed], [d[:4] for d in departed])
        by_id = {a.sumo_id: a for a in arrivals}
        for sid, veh_type, lane, factor, _, _ in departed:
            self.assertEqual((veh_type, lane, factor),
                             (by_id[sid].veh_type, by_id[sid].lane, by_id[sid].speed_factor))

    def test_a_wider_spread_moves_each_factor_along_its_own_quantile(self):
        arrivals, _, _ = self.runs["control"]
        wider, _, _ = self.runs["wider spread"]
        self.assertEqual([a[:4] for a in wider], [a[:4] for a in arrivals])
        for a, b in zip(arrivals, wider):
            self.assertAlmostEqual(b.speed_factor - 1, 3 * (a.speed_factor - 1), places=9)

    def test_des_speed_is_the_limit_times_the_factor_up_to_the_vehicles_maximum(self):
        capped = 0
        for name in ("control", "faster road"):
            _, departed, limit = self.runs[name]
            for _, _, _, factor, des_speed, max_speed in departed:
                self.assertAlmostEqual(des_speed, min(limit * factor, max_speed) * 3.6, places=6)
                capped += limit * factor > max_speed
        self.assertGreater(capped, 0)
        self.assertAlmostEqual(self.runs["control"][2], 30.0, places=6)   # 108 km/h

    def test_bad_options_before_sumo_starts(self):
        from korrin_sumo.bridge.binding import loaded
        cases = [{"speed_limit": 5}, {"speed_limit": math.nan}, {"speed_spread": -0.1},
                 {"speed_spread": 0.6}, {"speed_writes": "soft"}, {"lane_change_s": -1},
                 {"lane_hold": "3"}, {"lane_hold": None}]
        for options in cases:
            with self.subTest(options=options):
                with self.assertRaises(ValueError) as caught:
                    ks.open_road(**options)
                self.assertEqual(len(str(caught.exception).splitlines()), 1)
                self.assertFalse(loaded())



class Records(unittest.TestCase):

    def test_runs_csv_gives_back_every_option(self):
        # A run of every option away from its default, through runs.csv and
        # back: the same parameters and the same key.
        import shutil
        import tempfile
        from korrin_sumo.sweep.ledger import Ledger, key, make_row, parameters, row_key
        from korrin_sumo.run.parameters import Parameters, check, resolved
        # runs.csv holds the warm-up in seconds: the default's, for the first.
        runs = [resolved(Parameters()),
                Parameters(speed_limit=108.0, speed_spread=0.0, speed_writes="bounded",
                           lane_change_s=1.5, lane_hold="3s", controller="none",
                           connected_model="cacc", connected_gap=0.6, common_model="idm",
                           connected_type="collisionAvoidanceOverride=0,lcCooperative=0.5",
                           common_type="delta=3", warmup=30.0)]
        directory = tempfile.mkdtemp(prefix="korrin-records-")
        self.addCleanup(shutil.rmtree, directory, True)
        ledger = Ledger(directory)
        ledger.start([make_row(p, None, "x") for p in runs])
        ledger.close()
        rows, torn = ledger.read()
        self.assertFalse(torn)
        self.assertEqual([parameters(row) for row in rows], runs)
        self.assertEqual([row_key(row) for row in rows], [key(p) for p in runs])
        self.assertNotEqual(key(runs[0]), key(runs[1]))
        for p in runs:
            check(p)

if __name__ == "__main__":
    unittest.main()
