"""The script services: connected-vehicle share, flow and travel-time
readings and simulation stepping, against the recording simulator stand-in."""

import decimal
import unittest
from fractions import Fraction

import korrin

from tests.support.fakesim import FakeVissim, SimError
from tests.support.errors import host_message, korrin_entries, raised

COMP = "Vissim.Net.VehicleCompositions"
FLOWS = COMP + ".ItemByKey(2).VehCompRelFlows"
DC = "Vissim.Net.DataCollectionMeasurements"
TT = "Vissim.Net.VehicleTravelTimeMeasurements"


class Text(object):
    """A value whose string conversion is logged into the simulator log."""

    def __init__(self, text, log):
        self.text = text
        self.log = log

    def __str__(self):
        self.log.append(("str", self.text))
        return self.text


class FailingText(object):
    def __str__(self):
        raise ValueError("no text")


# -- expected log pieces -------------------------------------------------

def rel_flow_write(i, value):
    return [("get", "Vissim", "Net"),
            ("get", "Vissim.Net", "VehicleCompositions"),
            ("get", COMP, "ItemByKey"),
            ("call", COMP + ".ItemByKey", (2,)),
            ("get", COMP + ".ItemByKey(2)", "VehCompRelFlows"),
            ("getitem", FLOWS, i),
            ("get", "%s[%d]" % (FLOWS, i), "SetAttValue"),
            ("call", "%s[%d].SetAttValue" % (FLOWS, i), ("RelFlow", value))]


DC_COUNT = [("get", "Vissim", "Net"),
            ("get", "Vissim.Net", "DataCollectionMeasurements"),
            ("get", DC, "Count")]


def dc_fetch(i):
    return [("get", "Vissim", "Net"),
            ("get", "Vissim.Net", "DataCollectionMeasurements"),
            ("get", DC, "ItemByKey"),
            ("call", DC + ".ItemByKey", (i,))]


def dc_read(i, text):
    m = "%s.ItemByKey(%d)" % (DC, i)
    return [("get", m, "AttValue"), ("call", m + ".AttValue", (text,))]


STEP = [("get", "Vissim", "Simulation"),
        ("get", "Vissim.Simulation", "RunSingleStep"),
        ("call", "Vissim.Simulation.RunSingleStep", ())]


class RefusingEntry(dict):
    """A relative-flow entry whose write the simulator refuses."""

    def __setitem__(self, key, value):
        raise SimError("write refused")


class ChangeRateTest(unittest.TestCase):

    def test_writes_and_walks(self):
        sim = FakeVissim()
        self.assertIsNone(korrin.change_rate(sim, 0.3))
        common = 1.02 - 0.3
        self.assertEqual(sim.log, rel_flow_write(0, common)
                         + rel_flow_write(1, 0.3))
        self.assertEqual(sim.rel_flows[2], [{"RelFlow": common},
                                            {"RelFlow": 0.3}])

    def test_shares(self):
        cases = [(0.3, 1.02 - 0.3), (0, 1.02), (1, 1.02 - 1.0),
                 (1.0, 1.02 - 1.0), (1.5, 1.02 - 1.5), (True, 1.02 - 1.0),
                 (Fraction(3, 10), 1.02 - 0.3)]
        for share, common in cases:
            with self.subTest(share=share):
                sim = FakeVissim()
                korrin.change_rate(sim, share)
                first = sim.rel_flows[2][0]["RelFlow"]
                self.assertIs(type(first), float)
                self.assertEqual(first, common)
                # The share itself goes to the second entry, not converted.
                self.assertIs(sim.rel_flows[2][1]["RelFlow"], share)
        self.assertLess(1.02 - 1.5, 0)

    def test_other_share_types_meet_float_on_the_left(self):
        seen = []

        class Share(object):
            def __rsub__(self, other):
                seen.append(other)
                return "difference"

        share = Share()
        sim = FakeVissim()
        korrin.change_rate(sim, share)
        self.assertEqual(seen, [1.02])
        self.assertIs(type(seen[0]), float)
        self.assertEqual(sim.rel_flows[2][0]["RelFlow"], "difference")
        self.assertIs(sim.rel_flows[2][1]["RelFlow"], share)

    def test_bad_share_fails_before_anything_is_touched(self):
        cases = [("0.3", TypeError), (None, TypeError),
                 (decimal.Decimal("0.3"), TypeError),
                 (10 ** 400, OverflowError)]
        for share, kind in cases:
            with self.subTest(share=share):
                sim = FakeVissim()
                e = raised(self, korrin.change_rate, sim, share)
                self.assertIs(type(e), kind)
                self.assertEqual(str(e),
                                 host_message(lambda: 1.02 - share))
                self.assertEqual(sim.log, [])
                self.assertEqual(sim.rel_flows[2], [{}, {}])
                self.assertEqual(korrin_entries(e), ["korrin.change_rate"])

    def test_failure_in_the_first_write_path(self):
        sim = FakeVissim(rel_flows={})
        e = raised(self, korrin.change_rate, sim, 0.3)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.log, rel_flow_write(0, None)[:4])
        self.assertEqual(korrin_entries(e), ["korrin.change_rate"])

    def test_failure_at_the_second_write_keeps_the_first(self):
        sim = FakeVissim(rel_flows={2: [{}, RefusingEntry()]})
        e = raised(self, korrin.change_rate, sim, 0.3)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.rel_flows[2][0], {"RelFlow": 1.02 - 0.3})
        self.assertEqual(sim.log, rel_flow_write(0, 1.02 - 0.3)
                         + rel_flow_write(1, 0.3))
        self.assertEqual(korrin_entries(e), ["korrin.change_rate"])

    def test_missing_second_entry_keeps_the_first(self):
        sim = FakeVissim(rel_flows={2: [{}]})
        e = raised(self, korrin.change_rate, sim, 0.3)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.rel_flows[2], [{"RelFlow": 1.02 - 0.3}])
        self.assertEqual(sim.log, rel_flow_write(0, 1.02 - 0.3)
                         + rel_flow_write(1, 0.3)[:6])


class InOutFlowTest(unittest.TestCase):

    def make(self, count, text="Vehs(3,600,All)", keys=None):
        """A simulator with `count` as Count and measurements for `keys`
        (default 1 to count), each answering `text`."""
        if keys is None:
            keys = range(1, count + 1)
        values = dict((i, {text: object()}) for i in keys)
        return FakeVissim(dc_count=count, dc_values=values), values

    def test_reads_inflow_and_outflow(self):
        sim, values = self.make(2)
        out = korrin.in_out_flow(sim, 600, 3)
        self.assertIs(type(out), tuple)
        self.assertEqual(len(out), 2)
        self.assertIs(out[0], values[1]["Vehs(3,600,All)"])
        self.assertIs(out[1], values[2]["Vehs(3,600,All)"])
        t = "Vehs(3,600,All)"
        self.assertEqual(sim.log, DC_COUNT + dc_fetch(1) + dc_fetch(2)
                         + dc_read(1, t) + dc_read(2, t))

    def test_every_measurement_is_fetched_only_two_are_read(self):
        sim, values = self.make(5)
        korrin.in_out_flow(sim, 600, 3)
        t = "Vehs(3,600,All)"
        expected = list(DC_COUNT)
        for i in range(1, 6):
            expected += dc_fetch(i)
        self.assertEqual(sim.log, expected + dc_read(1, t) + dc_read(2, t))

    def test_texts(self):
        cases = [((600, 3), "Vehs(3,600,All)"),
                 ((2.0, 3), "Vehs(3,2.0,All)"),
                 ((2, 1), "Vehs(1,2,All)"),
                 (("b", "a"), "Vehs(a,b,All)")]
        for (st, run), text in cases:
            with self.subTest(text=text):
                sim, values = self.make(2, text)
                self.assertEqual(korrin.in_out_flow(sim, st, run),
                                 (values[1][text], values[2][text]))

    def test_text_built_anew_after_taking_attvalue(self):
        sim, values = self.make(2)
        korrin.in_out_flow(sim, Text("600", sim.log), Text("3", sim.log))
        t = "Vehs(3,600,All)"
        strs = [("str", "3"), ("str", "600")]
        reads = []
        for i in (1, 2):
            get, call = dc_read(i, t)
            reads += [get] + strs + [call]
        self.assertEqual(sim.log[-len(reads):], reads)

    def test_too_few_measurements(self):
        t = "Vehs(3,600,All)"
        cases = [(0, 1, DC_COUNT),
                 (-1, 1, DC_COUNT),
                 (1, 2, DC_COUNT + dc_fetch(1) + dc_read(1, t))]
        for count, key, log in cases:
            with self.subTest(count=count):
                sim, values = self.make(count)
                e = raised(self, korrin.in_out_flow, sim, 600, 3)
                self.assertIs(type(e), KeyError)
                self.assertEqual(e.args, (key,))
                self.assertIs(type(e.args[0]), int)
                self.assertEqual(sim.log, log)
                self.assertEqual(korrin_entries(e), ["korrin.in_out_flow"])

    def test_count_that_is_not_an_int(self):
        for count in ["2", 2.0, None, Fraction(2)]:
            with self.subTest(count=count):
                sim, values = self.make(count, keys=[1, 2])
                e = raised(self, korrin.in_out_flow, sim, 600, 3)
                self.assertIs(type(e), TypeError)
                self.assertEqual(sim.log, DC_COUNT)

    def test_missing_measurement_in_range(self):
        sim, values = self.make(3, keys=[1, 2])
        e = raised(self, korrin.in_out_flow, sim, 600, 3)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.log, DC_COUNT + dc_fetch(1) + dc_fetch(2)
                         + dc_fetch(3))
        self.assertEqual(korrin_entries(e), ["korrin.in_out_flow"])

    def test_failing_reads(self):
        sim, values = self.make(2, "Vehs(9,9,All)")
        e = raised(self, korrin.in_out_flow, sim, 600, 3)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.log[-2:], dc_read(1, "Vehs(3,600,All)"))

        sim, values = self.make(2)
        e = raised(self, korrin.in_out_flow, sim, 600, FailingText())
        self.assertIs(type(e), ValueError)
        self.assertEqual(sim.log[-1], dc_read(1, "")[0])
        self.assertEqual(korrin_entries(e), ["korrin.in_out_flow"])


class TravelTimeTest(unittest.TestCase):

    def test_read(self):
        value = object()
        sim = FakeVissim(tt_values={1: {"TravTm(2,3,All)": value}})
        self.assertIs(korrin.travel_time_detect(sim, Text("3", sim.log),
                                                Text("2", sim.log)), value)
        m = TT + ".ItemByKey(1)"
        self.assertEqual(sim.log, [
            ("get", "Vissim", "Net"),
            ("get", "Vissim.Net", "VehicleTravelTimeMeasurements"),
            ("get", TT, "ItemByKey"),
            ("call", TT + ".ItemByKey", (1,)),
            ("get", m, "AttValue"),
            ("str", "2"), ("str", "3"),
            ("call", m + ".AttValue", ("TravTm(2,3,All)",))])

    def test_texts(self):
        for (st, run), text in [((3, 2), "TravTm(2,3,All)"),
                                ((3, 2.0), "TravTm(2.0,3,All)"),
                                ((600, 1), "TravTm(1,600,All)")]:
            with self.subTest(text=text):
                sim = FakeVissim(tt_values={1: {text: 12.5}})
                self.assertEqual(korrin.travel_time_detect(sim, st, run),
                                 12.5)

    def test_missing_measurement_fails_before_any_text(self):
        sim = FakeVissim(tt_values={2: {}})
        e = raised(self, korrin.travel_time_detect, sim,
                   Text("3", sim.log), Text("2", sim.log))
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.log[-1], ("call", TT + ".ItemByKey", (1,)))
        self.assertNotIn(("str", "2"), sim.log)
        self.assertEqual(korrin_entries(e), ["korrin.travel_time_detect"])

    def test_failing_text_and_read(self):
        sim = FakeVissim(tt_values={1: {}})
        e = raised(self, korrin.travel_time_detect, sim, 3, 2)
        self.assertIs(type(e), SimError)
        e = raised(self, korrin.travel_time_detect, sim, FailingText(), 2)
        self.assertIs(type(e), ValueError)
        self.assertEqual(korrin_entries(e), ["korrin.travel_time_detect"])


class RunTimeTest(unittest.TestCase):

    def test_steps(self):
        class Steps(object):
            def __index__(self):
                return 2

        for time, n in [(3, 3), (1, 1), (0, 0), (-2, 0), (Steps(), 2)]:
            with self.subTest(time=time):
                sim = FakeVissim()
                out = korrin.run_time(time, sim)
                self.assertIs(type(out), int)
                self.assertEqual(out, 0)
                self.assertEqual(sim.steps, n)
                self.assertEqual(sim.log, STEP * n)

    def test_time_that_range_refuses(self):
        for time in [2.5, "3", None]:
            with self.subTest(time=time):
                sim = FakeVissim()
                e = raised(self, korrin.run_time, time, sim)
                self.assertIs(type(e), TypeError)
                self.assertEqual(str(e), host_message(range, 0, time))
                self.assertEqual(sim.log, [])

    def test_failing_step_keeps_the_earlier_ones(self):
        sim = FakeVissim(fail_step_at=2)
        e = raised(self, korrin.run_time, 5, sim)
        self.assertIs(type(e), SimError)
        self.assertEqual(sim.steps, 1)
        self.assertEqual(sim.log, STEP * 2)
        self.assertEqual(korrin_entries(e), ["korrin.run_time"])

    def test_failing_walk(self):
        # A root without a Simulation: the first read fails.
        e = raised(self, korrin.run_time, 2, object())
        self.assertIs(type(e), AttributeError)
        self.assertEqual(korrin_entries(e), ["korrin.run_time"])


if __name__ == "__main__":
    unittest.main()
