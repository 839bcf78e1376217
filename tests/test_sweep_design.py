"""Any option as a dimension of a sweep's grid: the product, the runs an
option does not change made once, a changed grid named, and the paired
statistics within each combination (levels against a reference level,
seeds counted only beyond a measure's resolution).  No SUMO is needed: the
statistics are computed from runs.csv's rows."""

import sys
import unittest


@unittest.skipIf(sys.version_info < (3, 8), "korrin_sumo needs Python 3.8 or later")
class GridTest(unittest.TestCase):

    def grid(self, *vary, **short):
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.sweep.grid import Grid, parse_vary
        names = ("shares", "seeds", "controllers", "connected_models", "flows")
        given = {n: short.get(n) for n in names}
        return Grid(Parameters(duration=30, length=500), parse_vary(vary, given))

    def test_the_product_with_runs_an_option_does_not_change_made_once(self):
        grid = self.grid("lane_change_s=0,3", "korrin_acts=lanes,speeds;lanes;speeds",
                         "control-every=1,50", shares="0.5,1", seeds="1-3",
                         controllers="korrin,none,simpla")
        self.assertEqual(list(grid.dimensions), ["share", "control_every", "lane_change_s",
                                                 "connected_model", "korrin_acts", "seed",
                                                 "controller"])
        runs = grid.runs()
        # korrin: 2 shares x 2 x 2 x 3 acts x 3 seeds; none and simpla are
        # not korrin's acts: once each of the other combinations
        per_controller = {c: sum(1 for p in runs if p.controller == c)
                          for c in ("korrin", "none", "simpla")}
        self.assertEqual(per_controller, {"korrin": 72, "none": 24, "simpla": 24})
        self.assertEqual({p.korrin_acts for p in runs if p.controller != "korrin"},
                         {"lanes,speeds"})
        self.assertEqual(len({(p.share, p.control_every, p.lane_change_s, p.korrin_acts,
                               p.seed, p.controller) for p in runs}), len(runs))
        self.assertEqual(grid.varied, ["share", "control_every", "lane_change_s",
                                       "korrin_acts", "controller"])
        fixed = grid.fixed()
        self.assertIsNone(fixed["lane_change_s"])
        self.assertEqual(fixed["shares"], [0.5, 1.0])
        self.assertEqual(fixed["duration"], 30.0)

    def test_short_forms_and_refusals(self):
        from korrin_sumo.sweep.grid import SweepError
        grid = self.grid()
        self.assertEqual(grid.dimensions["share"], [0, 0.2, 0.4, 0.6, 0.8, 1])
        self.assertEqual(grid.dimensions["seed"], list(range(1, 11)))
        self.assertEqual(grid.dimensions["controller"], ["korrin", "none"])
        self.assertEqual(self.grid("share=0.4,0.5,0.4").dimensions["share"], [0.4, 0.5])
        self.assertEqual(self.grid(flows="2000;3600@0,1800@600").dimensions["flow"],
                         [2000.0, "3600@0,1800@600"])
        cases = [
            (("seed=1,2",), {"seeds": "3"}, "seed is given twice (also by --seeds)"),
            (("out=x",), {}, "'out' is not an option of a run"),
            (("speed_limit",), {}, "NAME=V1,V2"),
            (("lane_change_s=0,x",), {}, "not a value of --lane-change-s: 'x'"),
            (("lane_change_s=0", "lane-change-s=3"), {}, "given twice"),
        ]
        for vary, short, words in cases:
            with self.subTest(vary=vary):
                with self.assertRaises(SweepError) as caught:
                    self.grid(*vary, **short)
                self.assertIn(words, str(caught.exception))
        with self.assertRaises(SweepError) as caught:
            self.grid("lane_change_s=0,30", shares="0.5", seeds="1").check()
        self.assertIn("--lane-change-s must lie between 0 and 10", str(caught.exception))

    def test_against_names_a_level_of_a_varied_option(self):
        from korrin_sumo.sweep.grid import SweepError, parse_against
        grid = self.grid("lane_change_s=0,3", shares="0.5")
        self.assertEqual(parse_against(["lane-change-s=3"], grid), {"lane_change_s": 3.0})
        for text, words in (("lane_change_s=1", "not one of the sweep's values"),
                            ("share=0.5", "does not vary share"),
                            ("seed=1", "already"), ("lane_change_s", "NAME=VALUE")):
            with self.subTest(text=text):
                with self.assertRaises(SweepError) as caught:
                    parse_against([text], grid)
                self.assertIn(words, str(caught.exception))

    def test_a_changed_grid_is_named_by_its_first_difference(self):
        from korrin_sumo.sweep.grid import first_difference
        was = self.grid("lane_change_s=0,3", shares="0.5").description()
        cases = [
            (self.grid("lane_change_s=3,0", shares="0.5"), None),     # any order
            (self.grid("lane_change_s=0,1", shares="0.5"), "lane_change_s 0, 3 there, 0, 1 now"),
            (self.grid("lane_change_s=0,3", shares="0.5", seeds="1-11"),
             "seed 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 there, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 now"),
            (self.grid(shares="0.5"), "lane_change_s 0, 3 there, 3 (not varied) now"),
            (self.grid("lane_change_s=0,3", "speed_limit=100,120", shares="0.5"),
             "speed_limit 108 (not varied) there, 100, 120 now"),
        ]
        for grid, words in cases:
            with self.subTest(words=words):
                self.assertEqual(first_difference(was, grid.description()), words)
        from dataclasses import replace
        other = self.grid("lane_change_s=0,3", shares="0.5")
        other.road = replace(other.road, duration=60.0)
        self.assertEqual(first_difference(was, other.description()), "duration 30 there, 60 now")


def _scipy():
    try:
        import scipy.stats  # noqa: F401
    except ImportError:
        return False
    return True


@unittest.skipIf(sys.version_info < (3, 8), "korrin_sumo needs Python 3.8 or later")
@unittest.skipUnless(_scipy(), "the sweep's statistics need SciPy")
class StatisticsTest(unittest.TestCase):
    """Rows as runs.csv gives them, of two levels of lane_change_s and two
    controllers, seeds 1 to 4."""

    QUEUE = "bottleneck_max_queue_m"
    DISCHARGE = "bottleneck_discharge_veh_h"

    def rows(self):
        found = []
        for seed in range(1, 5):
            for lc in (0.0, 3.0):
                for controller in ("korrin", "none"):
                    discharge = 2600 + 10 * seed - (400 if controller == "korrin" else 0) \
                        - (300 if lc == 3.0 else 0) - (200 if (lc, controller) == (3.0, "korrin")
                                                       else 0)
                    found.append({"share": 0.5, "seed": seed, "flow": 3400.0, "controller":
                                  controller, "connected_model": "krauss", "lane_change_s": lc,
                                  "error": None, self.DISCHARGE: float(discharge),
                                  # a queue at the road's start: below a centimetre apart
                                  self.QUEUE: 1395.0 + 0.004 * (seed % 2)
                                  * (controller == "korrin")})
        return found

    def design(self, **against):
        from korrin_sumo.sweep.statistics import Design
        return Design({"share": [0.5], "lane_change_s": [0.0, 3.0], "seed": [1, 2, 3, 4],
                       "controller": ["korrin", "none"]}, against)

    def test_pairs_within_each_combination_and_levels_against_the_reference(self):
        from korrin_sumo.sweep import statistics
        rows, design = self.rows(), self.design()
        groups = statistics.groups(rows, design)
        self.assertEqual([(g["lane_change_s"], g["controller"], g["runs"]) for g in groups],
                         [(0.0, "korrin", 4), (0.0, "none", 4), (3.0, "korrin", 4),
                          (3.0, "none", 4)])
        pairs = {(e["lane_change_s"], e["first"], e["second"]): e[self.DISCHARGE]
                 for e in statistics.differences(rows, design)}
        self.assertAlmostEqual(pairs[(0.0, "korrin", "none")]["mean"], -400)
        self.assertAlmostEqual(pairs[(3.0, "korrin", "none")]["mean"], -600)
        self.assertEqual(pairs[(3.0, "korrin", "none")]["lower"], 4)
        levels = statistics.levels(rows, design)
        by = {(e.get("controller"), e.get("first")): e for e in levels}
        self.assertEqual({(e["option"], e["level"], e["against"]) for e in levels},
                         {("lane_change_s", 3.0, 0.0)})
        self.assertAlmostEqual(by[("korrin", None)][self.DISCHARGE]["mean"], -500)
        self.assertAlmostEqual(by[("none", None)][self.DISCHARGE]["mean"], -300)
        # what 3 s changes korrin's gain on no control by
        changed = by[(None, "korrin")][self.DISCHARGE]
        self.assertAlmostEqual(changed["mean"], -200)
        self.assertEqual((changed["n"], changed["lower"]), (4, 4))
        # the other way round: 0 against 3
        other = statistics.levels(rows, self.design(lane_change_s=3.0))
        self.assertEqual({e["level"] for e in other}, {0.0})
        text = "\n".join(statistics.level_lines(levels, ["lane_change_s"]))
        self.assertIn("lane_change_s 3 \u2212 0 in (korrin \u2212 none), share 0.5: ", text)
        self.assertIn("discharge \u2212200 veh/h", text)

    def test_runs_made_once_stand_for_every_level_they_do_not_depend_on(self):
        from korrin_sumo.sweep import statistics
        # korrin at two of its acts, no control once (its runs are not korrin's acts)
        rows = [dict(r, korrin_acts=acts, lane_change_s=3.0) for r in self.rows()
                if r["lane_change_s"] == 0.0
                for acts in (("lanes,speeds", "lanes") if r["controller"] == "korrin"
                             else ("lanes,speeds",))]
        for r in rows:
            if r["korrin_acts"] == "lanes":
                r[self.DISCHARGE] += 250.0
        design = statistics.Design({"share": [0.5], "korrin_acts": ["lanes,speeds", "lanes"],
                                    "seed": [1, 2, 3, 4], "controller": ["korrin", "none"]})
        pairs = {e["korrin_acts"]: e[self.DISCHARGE]["mean"]
                 for e in statistics.differences(rows, design)}
        self.assertEqual(pairs, {"lanes,speeds": -400.0, "lanes": -150.0})
        capacity = {e["korrin_acts"]: e[self.DISCHARGE]["mean"]
                    for e in statistics.capacities(rows, design)["capacity_differences"]}
        self.assertEqual(capacity, pairs)
        levels = statistics.levels(rows, design)
        self.assertEqual([(e["level"], e.get("controller"), e[self.DISCHARGE]["mean"])
                          for e in levels], [("lanes", "korrin", 250.0)])

    def test_the_types_attributes_compared_at_the_levels_given(self):
        from korrin_sumo.sweep import statistics
        # runs.csv holds what the type drove with (cacc's own override
        # beside the attribute given), the grid what was given
        levels = ["tauCACCToACC=0.6", "tauCACCToACC=1"]
        rows = [dict(r, connected_model="cacc", lane_change_s=0.0, connected_type=ran,
                     **{self.DISCHARGE: r[self.DISCHARGE] + shift})
                for r in self.rows() if r["lane_change_s"] == 0.0 and r["controller"] == "none"
                for ran, shift in (("collisionAvoidanceOverride=0,tauCACCToACC=0.6", 500.0),
                                   ("collisionAvoidanceOverride=0,tauCACCToACC=1", 0.0))]
        design = statistics.Design({"share": [0.5], "connected_model": ["cacc"],
                                    "connected_type": levels, "seed": [1, 2, 3, 4],
                                    "controller": ["none"]})
        self.assertEqual([g["connected_type"] for g in statistics.groups(rows, design)], levels)
        found = statistics.levels(rows, design)
        self.assertEqual([(e["level"], e["against"], e[self.DISCHARGE]["mean"]) for e in found],
                         [("tauCACCToACC=1", "tauCACCToACC=0.6", -500.0)])

    def test_a_seed_is_higher_or_lower_only_beyond_the_resolution(self):
        from korrin_sumo.sweep import statistics
        cases = [
            (self.QUEUE, [0.004, -0.004, 0.0], (0, 0, 3)),
            (self.QUEUE, [1.0, -1.5, 0.9], (1, 1, 1)),
            (self.DISCHARGE, [1.0, 0.4, -2.0], (1, 1, 1)),
            ("safety_ttc_conflicts", [1.0, 0.0, -3.0], (1, 1, 1)),
            ("not_a_measure", [1e-9, 0.0, -1e-9], (1, 1, 1)),   # no resolution: any
        ]
        for name, differences, counts in cases:
            with self.subTest(name=name, differences=differences):
                a = {s: 10.0 + d for s, d in enumerate(differences)}
                b = {s: 10.0 for s in range(len(differences))}
                found = statistics.compare(a, b, name)
                self.assertEqual((found["higher"], found["lower"], found["equal"]), counts)
        entry = [e for e in statistics.differences(self.rows(), self.design())
                 if e["lane_change_s"] == 0.0][0]
        self.assertEqual(statistics.in_words(entry, self.QUEUE, "longest queue", "m"),
                         "longest queue 0 m [0, 0], 4 of 4 seeds within 1 m")


if __name__ == "__main__":
    unittest.main()
