"""korrin's lane orders and speed advice apart (--korrin-acts), on real
SUMO: the writes left out are counted, one for each the module made, and
none of them reaches SUMO."""

import unittest

from tests.support.sumo import bridge

ks = None


def setUpModule():
    global ks
    ks = bridge()


class Calls:
    """SUMO's lane and speed calls during a run, passed on to SUMO."""

    NAMES = ("changeLane", "setSpeed", "setSpeedMode")

    def __enter__(self):
        from korrin_sumo.bridge.binding import api
        self.vehicle = api.vehicle
        self.saved = {name: getattr(api.vehicle, name) for name in self.NAMES}
        self.calls = {name: [] for name in self.NAMES}
        for name, call in self.saved.items():
            setattr(api.vehicle, name, self.recorder(name, call))
        return self

    def recorder(self, name, call):
        def record(*args):
            self.calls[name].append(args)
            return call(*args)
        return record

    def __exit__(self, *exc):
        for name, call in self.saved.items():
            setattr(self.vehicle, name, call)


class KorrinActs(unittest.TestCase):

    def run_with(self, acts):
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.simulation import simulate
        # A short road with a dense, mostly connected traffic: platoons
        # form, are sent across and get advice within the first minute.
        p = Parameters(duration=60, length=800, flow=2400, share=0.8, seed=3, warmup=0.0,
                       interval=20, korrin_acts=acts)
        with Calls() as calls:
            summary, _ = simulate(p, None)
        return summary, calls.calls

    def test_each_choice_carries_out_its_writes_only(self):
        for acts in ("lanes,speeds", "lanes", "speeds"):
            with self.subTest(acts=acts):
                summary, calls = self.run_with(acts)
                counts, control = summary["counts"], summary["control"]
                self.assertEqual(summary["parameters"]["korrin_acts"], acts)
                # The module makes the same kinds of writes whatever is done with them.
                orders = counts["sent_left"] + counts["sent_right"]
                self.assertGreater(orders, 20)
                self.assertGreater(counts["speeds_advised"], 200)
                lanes = [c for c in calls["changeLane"]]
                speeds = [c for c in calls["setSpeed"] if c[1] >= 0]   # -1: a release
                if "lanes" in acts:
                    self.assertGreater(len(lanes), 0)
                    self.assertGreater(summary["lane_changes"]["ordered"], 0)
                    self.assertEqual(control["lane_orders_withheld"], 0)
                else:
                    self.assertEqual(lanes, [])
                    self.assertEqual(summary["lane_changes"]["ordered"], 0)
                    self.assertEqual(control["lane_orders_withheld"], orders)
                if "speeds" in acts:
                    self.assertEqual(len(speeds), counts["speeds_advised"])
                    self.assertGreater(control["share_under_write"], 0.2)
                    self.assertEqual(control["speed_writes_withheld"], 0)
                else:
                    self.assertEqual((speeds, calls["setSpeedMode"]), ([], []))
                    self.assertEqual(control["share_under_write"], 0.0)
                    self.assertEqual(control["speed_writes_withheld"],
                                     counts["speeds_advised"])

    def test_the_withheld_writes_of_the_warmup_are_not_counted(self):
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.simulation import simulate
        p = Parameters(duration=60, length=800, flow=2400, share=0.8, seed=3, warmup=20.0,
                       interval=20, korrin_acts="lanes")
        summary, rows = simulate(p, None)
        from korrin_sumo.run.control import STEP_COLUMNS
        at, advised = STEP_COLUMNS.index("time_s"), STEP_COLUMNS.index("speeds_advised")
        # A control step at time t writes after the step that ends at t.
        counted = sum(row[advised] for row in rows if row[at] >= 20.0 - 1e-9)
        self.assertEqual(summary["control"]["speed_writes_withheld"], counted)
        self.assertLess(counted, summary["counts"]["speeds_advised"])


if __name__ == "__main__":
    unittest.main()
