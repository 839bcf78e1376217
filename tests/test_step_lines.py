"""plot.png's per-step lines, made a row at a time: point by point up to
POINTS control steps, as slices of their least and greatest values
beyond, with the same interval means either way."""

import math
import random
import unittest

from tests.support.sumo import bridge


def row(t, value, platoons=1, skipped=0):
    # time_s, vehicles, platoons, intensity, intensity_more_2veh, ...
    return [t, 10, platoons, value, value / 10.0, 0, 0, 0, skipped, 0, 0, 90.0]


class StepLinesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()

    def lines(self, rows, points):
        from korrin_sumo.run.step_lines import StepLines
        summary = {"intervals": [{"start_s": 0.0, "end_s": 50.0},
                                 {"start_s": 50.0, "end_s": 100.0}],
                   "counts": {"control_steps": len(rows)}, "parameters": {"duration": 100.0}}
        found = StepLines(summary, points)
        for r in rows:
            found.add(r)
        return found

    def test_slices_keep_the_extremes_and_the_means(self):
        draw = random.Random(3)
        rows = [row(i * 0.1, draw.uniform(1, 5), platoons=draw.random() > 0.2,
                    skipped=draw.random() < 0.05) for i in range(1000)]
        exact, sliced = self.lines(rows, 10000), self.lines(rows, 100)
        times, values = exact.line("intensity")
        counted = [r for r in rows if not r[8]]
        self.assertEqual(times, [r[0] for r in counted])
        cut_times, cut_values = sliced.line("intensity")
        self.assertLessEqual(len(cut_values), 100)
        self.assertEqual(cut_times, sorted(cut_times))
        real = [v for v in values if v == v]
        self.assertEqual(max(v for v in cut_values if v == v), max(real))
        self.assertEqual(min(v for v in cut_values if v == v), min(real))
        for name in ("intensity", "intensity_more_2veh"):
            self.assertEqual(exact.means(name), sliced.means(name))
        inside = [r[3] for r in counted if r[0] < 50.0 and r[2]]
        self.assertAlmostEqual(exact.means("intensity")[0], sum(inside) / len(inside))

    def test_a_slice_without_a_platoon_is_a_gap(self):
        rows = [row(i * 0.1, 2.0, platoons=not 300 <= i < 700) for i in range(1000)]
        times, values = self.lines(rows, 100).line("intensity")
        gaps = [t for t, v in zip(times, values) if math.isnan(v)]
        self.assertTrue(gaps)
        self.assertTrue(all(30.0 <= t < 70.0 for t in gaps), gaps)


if __name__ == "__main__":
    unittest.main()
