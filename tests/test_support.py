"""The shared stand-ins behave as the tests that use them expect."""

import unittest

from tests.support.fakesim import FakeVissim, SimError
from tests.support.frame import make_frame, make_pandas

ROWS = [
    {"No": 1, "VehType": "630", "Lane": "1", "Link": 2, "Pos": 5.0,
     "label": 30},
    {"No": 2, "VehType": "100", "Lane": "2", "Link": 1, "Pos": 5.0,
     "label": 10},
    {"No": 3, "VehType": "630", "Lane": "1", "Link": 1, "Pos": 1.0,
     "label": 20},
    {"No": 4, "VehType": "630", "Lane": "2", "Link": 2, "Pos": 5.0,
     "label": 40},
]


class FakeVissimTest(unittest.TestCase):

    def test_log_paths_and_state(self):
        sim = FakeVissim(vehicles={5: {"SafeDist": 2.0}})
        self.assertEqual(
            sim.Net.Vehicles.ItemByKey(5.0).AttValue("SafeDist"), 2.0)
        self.assertIsNone(
            sim.Net.Vehicles.ItemByKey(5).SetAttValue("Speed", 7))
        self.assertEqual(sim.vehicles[5]["Speed"], 7)
        self.assertEqual(sim.writes(), [(5, "Speed", 7)])
        self.assertEqual(sim.calls(), [
            ("Vissim.Net.Vehicles.ItemByKey", (5.0,)),
            ("Vissim.Net.Vehicles.ItemByKey(5.0).AttValue", ("SafeDist",)),
            ("Vissim.Net.Vehicles.ItemByKey", (5,)),
            ("Vissim.Net.Vehicles.ItemByKey(5).SetAttValue", ("Speed", 7)),
        ])
        self.assertEqual(sim.log[:3], [("get", "Vissim", "Net"),
                                       ("get", "Vissim.Net", "Vehicles"),
                                       ("get", "Vissim.Net.Vehicles",
                                        "ItemByKey")])

    def test_failures(self):
        sim = FakeVissim(vehicles={5: {}}, refuse={(5, "DesLane")},
                         fail_step_at=2)
        self.assertFalse(issubclass(SimError, KeyError))
        cases = [
            lambda: sim.Net.Vehicles.ItemByKey(6),
            lambda: sim.Net.Vehicles.ItemByKey(5).AttValue("Speed"),
            lambda: sim.Net.Vehicles.ItemByKey(5).SetAttValue("DesLane", 1),
            lambda: sim.Net.Vehicle,
        ]
        for k, case in enumerate(cases):
            with self.subTest(case=k):
                self.assertRaises(SimError, case)
        self.assertEqual(sim.log[-1], ("get", "Vissim.Net", "Vehicle"))
        self.assertRaises(TypeError, sim.Net.Vehicles.ItemByKey, no=5)
        sim.Simulation.RunSingleStep()
        self.assertRaises(SimError, sim.Simulation.RunSingleStep)
        self.assertEqual(sim.steps, 1)
        self.assertEqual(sim.writes(), [])

    def test_composition_and_measurements(self):
        sim = FakeVissim(dc_count=3, dc_values={1: {"Vehs(1,2,All)": 9}},
                         tt_values={1: {"TravTm(1,2,All)": 4.5}})
        rel = sim.Net.VehicleCompositions.ItemByKey(2).VehCompRelFlows[1]
        rel.SetAttValue("RelFlow", 0.3)
        self.assertEqual(sim.rel_flows, {2: [{}, {"RelFlow": 0.3}]})
        self.assertIn(("getitem",
                       "Vissim.Net.VehicleCompositions.ItemByKey(2)"
                       ".VehCompRelFlows", 1), sim.log)
        self.assertEqual(sim.Net.DataCollectionMeasurements.Count, 3)
        dc = sim.Net.DataCollectionMeasurements.ItemByKey(1)
        self.assertEqual(dc.AttValue("Vehs(1,2,All)"), 9)
        self.assertRaises(SimError,
                          sim.Net.DataCollectionMeasurements.ItemByKey, 2)
        tt = sim.Net.VehicleTravelTimeMeasurements.ItemByKey(1)
        self.assertEqual(tt.AttValue("TravTm(1,2,All)"), 4.5)


class FrameTest(unittest.TestCase):

    def tables(self):
        out = [("frame", make_frame(ROWS))]
        data = make_pandas(ROWS)
        if data is not None:
            out.append(("pandas", data))
        return out

    def test_same_answers_as_pandas(self):
        for name, table in self.tables():
            with self.subTest(table=name):
                s = table.sort_values(by=["Pos", "Link"], ascending=True)
                self.assertEqual(s.index.tolist(), [20, 10, 30, 40])
                self.assertEqual(s["No"].tolist(), [3, 2, 1, 4])
                lane_2 = s[s["Lane"] == "2"]
                self.assertEqual(lane_2["No"].tolist(), [2, 4])
                self.assertEqual(lane_2.index.tolist(), [10, 40])
                self.assertEqual(s["Pos"][20], 1.0)
                self.assertRaises(KeyError, lambda: s["Pos"][99])
                self.assertRaises(KeyError, lambda: s["Speed"])
                # the caller's table keeps its order
                self.assertEqual(table.index.tolist(), [30, 10, 20, 40])

    def test_log(self):
        table = make_frame(ROWS)
        s = table.sort_values(by=["Pos", "Link"], ascending=True)
        s[s["Lane"] == "1"]["No"].tolist()
        s["Pos"][30]
        self.assertEqual(table.log, [
            ("sort_values", ["Pos", "Link"], True),
            ("getitem", "Lane"), ("eq", "Lane", "1"),
            ("getitem", "<mask>"), ("getitem", "No"), ("tolist", "No"),
            ("getitem", "Pos"), ("cell", "Pos", 30)])
        self.assertRaises(TypeError, table.sort_values, ["Pos"])


if __name__ == "__main__":
    unittest.main()
