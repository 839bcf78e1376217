"""The option table against what is made from it and what holds it back:
the command line, open_road, and runs.csv files written before an option
existed.  The documentation's tables are made from it when the site is
built (tools/mkdocs_hooks.py, tests/test_docs.py)."""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The parameters runs.csv has had a column for from its first form; every
# option added since needs a `before` for a runs.csv without its column.
FIRST_COLUMNS = {"duration", "share", "seed", "flow", "length", "step_length", "interval",
                 "control_every", "controller"}


@unittest.skipIf(sys.version_info < (3, 8), "korrin_sumo needs Python 3.8 or later")
class OptionTableTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        from korrin_sumo import options
        cls.options = options

    def test_every_new_parameter_says_what_older_runs_did(self):
        without = {o.name for o in self.options.PARAMETERS if o.before is self.options.UNSET}
        self.assertEqual(without, FIRST_COLUMNS)

    def test_flags_keywords_and_fields_come_from_the_table(self):
        import inspect

        import korrin_sumo
        from korrin_sumo import cli
        from korrin_sumo.run.parameters import Parameters
        o = self.options
        road = [x.name for x in o.ROAD_OPTIONS]
        self.assertEqual(list(inspect.signature(korrin_sumo.open_road).parameters), road)
        self.assertEqual([f for f in Parameters.__dataclass_fields__],
                         [x.name for x in o.PARAMETERS])
        for command in ("run", "sweep"):
            a = cli.parser().parse_args([command])
            for x in o.OPTIONS:
                if x.same_as is not None or command not in x.commands:
                    continue
                if command == "sweep" and x.grid is not None:
                    # not given: the grid's default, unless --vary names the option
                    self.assertIsNone(getattr(a, x.grid.name))
                else:
                    self.assertEqual(getattr(a, x.name), x.default_for(command), x.name)
        with self.assertRaises(TypeError):
            korrin_sumo.open_road(duration=30)

    def test_range_checks_name_the_option_and_its_bound(self):
        from korrin_sumo.run.parameters import Parameters
        cases = [
            (dict(share=1.5), "--share must lie between 0 and 1, not 1.5"),
            (dict(flow=-1), "--flow must not be negative, not -1"),
            (dict(flow=1e9), "--flow must be at most 10000 veh/h, not 1e+09"),
            (dict(flow="1800@0,20000@60"), "--flow must be at most 10000 veh/h, not 20000"),
            (dict(length=50), "--length must lie between 100 and 100000 m, not 50"),
            (dict(speed_limit=250), "--speed-limit must lie between 10 and 200 km/h, not 250"),
            (dict(lane_change_s=11), "--lane-change-s must lie between 0 and 10 s, not 11"),
            (dict(simpla_join_s=0), "--simpla-join-s must be positive, not 0"),
            (dict(simpla_catchup_speed=0.9), "--simpla-catchup-speed must be at least 1, not 0.9"),
            (dict(lane_hold="4s"), "--lane-hold must be one of 3s, next-write, not '4s'"),
            (dict(flow=float("nan")), "--flow must be a finite number, not nan"),
            (dict(share=True), "--share must be a finite number, not True"),
        ]
        for values, message in cases:
            with self.subTest(values=values):
                with self.assertRaises(self.options.OptionError) as caught:
                    Parameters(**values).check()
                self.assertEqual(caught.exception.on_command_line(), message)
        Parameters(share=1, flow=0, length=100, speed_limit=200, lane_change_s=10).check()
        Parameters(flow=10000, length=100000, duration=86400).check()    # the upper limits


if __name__ == "__main__":
    unittest.main()
