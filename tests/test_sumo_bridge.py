"""The SUMO bridge answers the object model with the commercial
simulator's meanings, on a real SUMO simulation."""

import unittest

import korrin

from tests.support.sumo import bridge

ks = None


def setUpModule():
    global ks
    ks = bridge()


def run(Vissim, seconds):
    steps = int(round(seconds / Vissim.road.step_length))
    korrin.run_time(steps, Vissim)


def vehicles(Vissim, *names):
    return Vissim.Net.Vehicles.GetMultipleAttributes(names)


class Meanings(unittest.TestCase):

    def test_lanes_count_from_one_at_the_right(self):
        from korrin_sumo.bridge.binding import api
        with ks.open_road(seed=4, flow=2400) as Vissim:
            run(Vissim, 40)
            rows = vehicles(Vissim, "No", "Lane")
            self.assertGreater(len(rows), 10)
            seen = {}
            for no, lane in rows:
                sid = Vissim.road.state.sumo_id[no]
                link, number = lane.split("-")
                self.assertEqual(link, "1")
                self.assertEqual(int(number), api.vehicle.getLaneIndex(sid) + 1)
                # The road runs along +x: the rightmost lane lies lowest.
                seen.setdefault(number, set()).add(round(api.vehicle.getPosition(sid)[1], 1))
            self.assertEqual(sorted(seen), ["1", "2"])
            self.assertLess(max(seen["1"]), min(seen["2"]))

    def test_numbers_attributes_and_leaders(self):
        with ks.open_road(seed=2, flow=2400) as Vissim:
            run(Vissim, 60)
            rows = vehicles(Vissim, "No", "VehType", "Lane", "Pos", "Speed",
                            "DesSpeed", "FollowDist", "LeadTargNo", "LeadTargType",
                            "SafeDist")
            numbers = [row[0] for row in rows]
            self.assertEqual(numbers, sorted(numbers))
            self.assertEqual(numbers[0] >= 1 and all(type(n) is int for n in numbers), True)
            by_no = {row[0]: row for row in rows}
            for no, veh_type, lane, pos, speed, des, follow, lead, lead_type, safe in rows:
                self.assertIn(veh_type, ("100", "630"))
                self.assertTrue(0 <= pos <= 2000 and 0 <= speed < 200 and des > 50)
                self.assertGreater(safe, 0)
                ahead = [r for r in rows if r[2] == lane and r[3] > pos]
                if not ahead:
                    self.assertEqual((lead, lead_type), (None, None))
                    self.assertGreater(follow, 10000)
                    continue
                nearest = min(ahead, key=lambda r: r[3])
                self.assertEqual((lead, lead_type), (nearest[0], "VEHICLE"))
                self.assertAlmostEqual(follow, by_no[lead][3] - 5.0 - pos, places=6)
            # Single reads agree with the batch, which reads by columns.
            names = ("No", "VehType", "Lane", "Pos", "Speed", "DesSpeed", "FollowDist",
                     "LeadTargNo", "LeadTargType", "SafeDist", "DesLane", "Color1")
            Vissim.Net.Vehicles.ItemByKey(numbers[0]).SetAttValue("DesLane", 2)
            for row in vehicles(Vissim, *names):
                car = Vissim.Net.Vehicles.ItemByKey(row[0])
                self.assertEqual(tuple(car.AttValue(n) for n in names), row)
            no = numbers[len(numbers) // 2]
            car = Vissim.Net.Vehicles.ItemByKey(no)
            self.assertEqual(car.AttValue("pos"), by_no[no][3])   # any case
            self.assertEqual(vehicles(Vissim), ((),) * len(numbers))

    def test_speed_write_is_read_back_and_driven_for_one_step(self):
        with ks.open_road(seed=5, flow=300) as Vissim:
            run(Vissim, 25)
            # A vehicle with the road ahead free.
            rows = [r for r in vehicles(Vissim, "No", "FollowDist", "Speed") if r[1] > 300]
            no, _, speed = rows[0]
            car = Vissim.Net.Vehicles.ItemByKey(no)
            target = speed - 20.0
            car.SetAttValue("Speed", target)
            self.assertEqual(car.AttValue("Speed"), target)
            run(Vissim, 0.1)
            self.assertAlmostEqual(car.AttValue("Speed"), target, places=6)
            # Then its own car-following takes over again: it speeds up.
            run(Vissim, 2)
            self.assertGreater(car.AttValue("Speed"), target + 1.0)

    def test_des_lane_write_moves_the_vehicle(self):
        with ks.open_road(seed=6, flow=400) as Vissim:
            run(Vissim, 40)
            rows = vehicles(Vissim, "No", "Lane")
            self.assertGreaterEqual(len(rows), 3)
            moved = 0
            for no, lane in rows:
                wanted = 2 if lane == "1-1" else 1
                Vissim.Net.Vehicles.ItemByKey(no).SetAttValue("DesLane", wanted)
                self.assertEqual(Vissim.Net.Vehicles.ItemByKey(no).AttValue("DesLane"), wanted)
            run(Vissim, 4)
            for no, lane in rows:
                wanted = "1-2" if lane == "1-1" else "1-1"
                now = Vissim.Net.Vehicles.ItemByKey(no).AttValue("Lane")
                moved += now == wanted
            self.assertEqual(moved, len(rows))

    def test_colour_writes(self):
        from korrin_sumo.bridge.binding import api
        with ks.open_road(seed=1, flow=600) as Vissim:
            run(Vissim, 10)
            no = vehicles(Vissim, "No")[0][0]
            car = Vissim.Net.Vehicles.ItemByKey(no)
            for name in ("Color1", "Color2", "Color3", "Color4"):
                car.SetAttValue(name, 210)
                self.assertEqual(car.AttValue(name), 210)
            self.assertEqual(tuple(api.vehicle.getColor(Vissim.road.state.sumo_id[no])), (0, 0, 210, 255))

    def test_measurements_match_the_vehicles_that_crossed(self):
        from korrin_sumo.bridge.binding import api
        with ks.open_road(seed=3, flow=2000, length=600, interval=20) as Vissim:
            arrived = departed = 0
            before_entry = 0
            for _ in range(600):
                run(Vissim, 0.1)
                arrived += api.simulation.getArrivedNumber()
                departed += api.simulation.getDepartedNumber()
            before_entry = sum(1 for (pos,) in vehicles(Vissim, "Pos") if pos < 10.0)
            dc = Vissim.Net.DataCollectionMeasurements
            self.assertEqual(dc.Count, 2)
            inflow = [dc.ItemByKey(1).AttValue("Vehs(1,%d,All)" % k) for k in (1, 2, 3)]
            outflow = [dc.ItemByKey(2).AttValue("Vehs(1,%d,All)" % k) for k in (1, 2, 3)]
            self.assertEqual(sum(inflow), departed - before_entry)
            self.assertEqual(sum(outflow), arrived)
            self.assertIsNone(dc.ItemByKey(1).AttValue("Vehs(1,4,All)"))   # not begun
            tt = Vissim.Net.VehicleTravelTimeMeasurements.ItemByKey(1)
            # 580 m between the sections: nobody is through in the first 10 s.
            times = [tt.AttValue("TravTm(1,%d,All)" % k) for k in (1, 2, 3)]
            self.assertTrue(all(t is not None and 580 / 40 < t < 580 / 5 for t in times), times)
        with ks.open_road(seed=3, length=2000, interval=10) as Vissim:
            run(Vissim, 15)
            self.assertIsNone(Vissim.Net.VehicleTravelTimeMeasurements.ItemByKey(1)
                              .AttValue("TravTm(1,1,All)"))
            self.assertEqual(Vissim.Simulation.AttValue("SimSec"), 15.0)

    def test_change_rate_decides_the_type_of_new_vehicles(self):
        with ks.open_road(seed=7, flow=3000, share=0.0) as Vissim:
            run(Vissim, 20)
            first_new = max(no for (no,) in vehicles(Vissim, "No")) + 1
            self.assertEqual({t for (t,) in vehicles(Vissim, "VehType")}, {"100"})
            korrin.change_rate(Vissim, 0.9)
            flows = Vissim.Net.VehicleCompositions.ItemByKey(2).VehCompRelFlows
            self.assertAlmostEqual(flows[0].AttValue("RelFlow"), 0.12)
            self.assertEqual(flows[1].AttValue("RelFlow"), 0.9)
            run(Vissim, 60)
            new = [t for no, t in vehicles(Vissim, "No", "VehType") if no >= first_new]
            self.assertGreater(len(new), 30)
            self.assertGreater(new.count("630") / len(new), 0.75)

    def test_the_run_asks_korrin_for_the_share_itself(self):
        # korrin's flows are 1.02 - x and x; the run's x gives the share asked
        from korrin_sumo.run.control import rate_for
        with ks.open_road(seed=7, flow=3000, share=0.0) as Vissim:
            flows = Vissim.Net.VehicleCompositions.ItemByKey(2).VehCompRelFlows
            for share in (0.0, 0.02, 0.3, 0.5, 1.0):
                korrin.change_rate(Vissim, rate_for(share))
                common, connected = (flows[k].AttValue("RelFlow") for k in (0, 1))
                self.assertAlmostEqual(connected / (common + connected), share, places=12)
            self.assertEqual(common, 0.0)

    def test_same_seed_same_run(self):
        def snapshot(seed):
            with ks.open_road(seed=seed, flow=2400) as Vissim:
                korrin.change_rate(Vissim, 0.5)
                run(Vissim, 30)
                return vehicles(Vissim, "No", "VehType", "Lane", "Pos", "Speed")
        first = snapshot(11)
        self.assertEqual(snapshot(11), first)
        self.assertNotEqual(snapshot(12), first)

    def test_traci_gives_the_same_run(self):
        # Where libsumo is missing the bridge drives SUMO through traci, in
        # a sumo process of its own; the run must not change.
        import json
        import os
        import subprocess
        import sys
        script = (
            "import json, sys\n"
            "if sys.argv[1] == 'traci': sys.modules['libsumo'] = None\n"
            "import korrin, korrin_sumo\n"
            "from korrin_sumo.bridge import binding\n"
            "with korrin_sumo.open_road(seed=5, flow=2400) as V:\n"
            "    korrin.run_time(150, V)\n"
            "    rows = V.Net.Vehicles.GetMultipleAttributes(('No', 'Lane', 'Pos'))\n"
            "print(json.dumps([binding.api.__name__, [list(r) for r in rows]]))\n")
        env = dict(os.environ,
                   PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = {}
        for binding in ("libsumo", "traci"):
            done = subprocess.run([sys.executable, "-c", script, binding],
                                  env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            name, rows = json.loads(done.stdout.decode().splitlines()[-1])
            self.assertEqual(name, binding)
            out[binding] = rows
        self.assertGreater(len(out["libsumo"]), 5)
        self.assertEqual([r[:2] for r in out["traci"]],
                         [r[:2] for r in out["libsumo"]])
        for a, b in zip(out["traci"], out["libsumo"]):
            self.assertAlmostEqual(a[2], b[2], places=6)


class Errors(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.Vissim = ks.open_road(seed=1, flow=2400)
        run(cls.Vissim, 30)

    @classmethod
    def tearDownClass(cls):
        cls.Vissim.close()

    def test_bridge_error_is_no_key_error(self):
        self.assertFalse(issubclass(ks.BridgeError, KeyError))

    def test_refused_operations(self):
        V = self.Vissim
        no = vehicles(V, "No")[0][0]
        car = V.Net.Vehicles.ItemByKey(no)
        cases = [
            (V.Net.Vehicles.ItemByKey, (10 ** 6,)),
            (V.Net.Vehicles.ItemByKey, ("1",)),
            (car.AttValue, ("Colour",)),
            (car.SetAttValue, ("Pos", 3.0)),
            (car.SetAttValue, ("DesLane", 3)),
            (car.SetAttValue, ("Speed", "fast")),
            (car.SetAttValue, ("Color1", "blue")),
            (V.Net.Vehicles.GetMultipleAttributes, (("No", "Nope"),)),
            (V.Net.DataCollectionMeasurements.ItemByKey, (3,)),
            (V.Net.DataCollectionMeasurements.ItemByKey(1).AttValue, ("Vehs(1,0,All)",)),
            (V.Net.DataCollectionMeasurements.ItemByKey(1).AttValue, ("Vehs(2,1,All)",)),
            (V.Net.DataCollectionMeasurements.ItemByKey(1).AttValue, ("TravTm(1,1,All)",)),
            (V.Net.VehicleTravelTimeMeasurements.ItemByKey(1).AttValue, ("Vehs(1,1,All)",)),
            (V.Net.VehicleCompositions.ItemByKey, (1,)),
            (V.Simulation.AttValue, ("SimMin",)),
        ]
        for call, args in cases:
            with self.subTest(call=call.__name__, args=args):
                self.assertRaises(ks.BridgeError, call, *args)

    def test_korrin_passes_the_bridge_error_through(self):
        V = self.Vissim
        with self.assertRaises(ks.BridgeError):
            korrin.in_out_flow(V, "x", 1)
        with self.assertRaises(ks.BridgeError):
            korrin.travel_time_detect(V, 1, 7)
        # A vehicle in the caller's tables that the simulator does not have.
        import contextlib
        import io
        from korrin_sumo.run.control import build_inputs
        import pandas
        rows, df = build_inputs(V, pandas)
        self.assertTrue({"1", "2"} <= set(df["Lane"]))
        ghost = 10 ** 6
        rows = [[r[0], ghost if i == 0 else r[1]] + r[2:] for i, r in enumerate(rows)]
        df.loc[0, "No"] = ghost     # the row of the first number, as rows[0]
        df["VehType"] = "630"
        with contextlib.redirect_stdout(io.StringIO()):
            with self.assertRaises(ks.BridgeError) as caught:
                korrin.korrin(V, rows, df, 0)
        self.assertIn(str(ghost), str(caught.exception))

    def test_one_road_at_a_time(self):
        with self.assertRaises(ks.BridgeError):
            ks.open_road(seed=2)

    def test_closed_road(self):
        self.Vissim.close()
        try:
            self.assertRaises(ks.BridgeError, self.Vissim.Simulation.RunSingleStep)
            self.assertRaises(ks.BridgeError, self.Vissim.Net.Vehicles.ItemByKey, 1)
            self.Vissim.close()   # a second close does nothing
        finally:
            type(self).Vissim = ks.open_road(seed=1, flow=2400)
            run(type(self).Vissim, 30)


if __name__ == "__main__":
    unittest.main()
