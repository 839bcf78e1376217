"""The car-following models of the vehicle types, on real SUMO: what SUMO
reports for each type, the time gap CACC vehicles keep behind each other,
the headway and written-speed measures against a recount of the same run,
and the options' checks."""

import os
import shutil
import statistics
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
    listeners = kw.pop("listeners", ())
    return run(Parameters(**kw), None, listeners=listeners)


def saved_types(directory):
    """The vehicle types of the running simulation as SUMO saves them in its
    state: id -> attributes."""
    from korrin_sumo.bridge.binding import api
    path = os.path.join(directory, "state.xml")
    api.simulation.saveState(path)
    return {t.get("id"): t.attrib for t in ElementTree.parse(path).getroot().iter("vType")}


class TypesAsSumoReportsThem(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korrin-models-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def open(self, **options):
        from korrin_sumo.options import RoadOptions
        from korrin_sumo.bridge.road import Road
        road = Road(RoadOptions(length=300.0, **options))
        self.addCleanup(road.close)
        return road

    def test_each_model_and_gap(self):
        from korrin_sumo.bridge.binding import api
        cases = [  # options, connected (model, tau), common model
            ({}, ("Krauss", 1.0), "Krauss"),
            ({"connected_model": "idm"}, ("IDM", 1.0), "Krauss"),
            ({"connected_model": "acc"}, ("ACC", 1.1), "Krauss"),
            ({"connected_model": "cacc", "connected_gap": 0.8}, ("CACC", 0.8), "Krauss"),
            ({"connected_model": "cacc", "common_model": "idm"}, ("CACC", 0.6), "IDM"),
            ({"connected_model": "cacc-sumo"}, ("CACC", 1.0), "Krauss"),
            ({"connected_model": "acc-sumo"}, ("ACC", 1.0), "Krauss"),
            ({"connected_model": "cacc", "connected_gap": 0.3}, ("CACC", 0.3), "Krauss"),
        ]
        for options, (model, tau), common in cases:
            with self.subTest(**options):
                road = self.open(**options)
                types = saved_types(self.dir)
                self.assertEqual(types["630"]["carFollowModel"], model)
                # the tool's ACC and CACC never drive above Krauss's safe
                # speed; at SUMO's defaults they may, by 2 m/s
                override = types["630"].get("collisionAvoidanceOverride")
                tool = options.get("connected_model") in ("acc", "cacc")
                self.assertEqual(override and float(override), 0.0 if tool else None)
                self.assertEqual(types["100"]["carFollowModel"], common)
                self.assertAlmostEqual(api.vehicletype.getTau("630"), tau)
                self.assertAlmostEqual(api.vehicletype.getTau("100"), 1.0)
                for type_id in ("630", "100"):
                    # SUMO's default passenger car otherwise; no spread of
                    # the speed factor (the bridge draws each vehicle's own)
                    self.assertEqual(api.vehicletype.getSpeedDeviation(type_id), 0.0)
                    self.assertEqual(api.vehicletype.getMinGap(type_id), 2.5)
                    self.assertEqual(api.vehicletype.getDecel(type_id), 4.5)
                road.close()

    def test_simpla_followers_follow_the_connected_model(self):
        from korrin_sumo.bridge.binding import api
        from korrin_sumo.run import platooning
        for model, sumo_name, gap in (("cacc", "CACC", 1.2), ("krauss", "Krauss", None)):
            with self.subTest(model=model):
                road = self.open(connected_model=model, connected_gap=gap,
                                 connected_type="lcCooperative=0.25,accel=2.1")
                platooning.define_types(0.45)
                types = saved_types(self.dir)
                for type_id in platooning.MODE_TYPES:
                    self.assertEqual(types[type_id]["carFollowModel"], sumo_name)
                    # the type's attributes too
                    self.assertEqual((types[type_id]["lcCooperative"],
                                      float(types[type_id]["accel"])), ("0.25", 2.1))
                for type_id in (platooning.FOLLOWER, platooning.CATCHUP_FOLLOWER):
                    self.assertAlmostEqual(api.vehicletype.getTau(type_id), 0.45)
                for type_id in (platooning.LEADER, platooning.CATCHUP):
                    self.assertAlmostEqual(api.vehicletype.getTau(type_id), gap or 1.0)
                road.close()

    def test_every_type_attribute_reaches_sumo(self):
        # Each attribute of the table, for each model that takes it, on
        # either type: SUMO's saved state holds what SUMO took, so a key
        # SUMO 1.15 ignores for that model would be missing there.
        from korrin_sumo.bridge import vtypes
        from korrin_sumo.bridge.models import COMMON_MODELS, CONNECTED_MODELS, SUMO_NAMES

        def sample(a):
            if a.name == "actionStepLength":
                return 0.3                  # a whole number of 0.1 s steps
            if a.high is not None:
                return a.low + 0.3 * (a.high - a.low)
            return a.low + 0.7

        for model in CONNECTED_MODELS:
            kind = "common" if model in COMMON_MODELS else "connected"
            taken = [a for a in vtypes.ATTRIBUTES if SUMO_NAMES[model] in a.models
                     and not (a.name == "tau" and SUMO_NAMES[model] == "CACC")]
            given = ",".join("%s=%r" % (a.name, sample(a)) for a in taken)
            with self.subTest(model=model):
                road = self.open(**{kind + "_model": model, kind + "_type": given})
                saved = saved_types(self.dir)["100" if kind == "common" else "630"]
                for a in taken:
                    self.assertIn(a.name, saved)
                    self.assertAlmostEqual(float(saved[a.name]), sample(a), places=2,
                                           msg=a.name)
                road.close()
        every = {name for a in vtypes.ATTRIBUTES for name in [a.name]}
        self.assertEqual(every, set(vtypes.BY_NAME))

    def test_safe_dist_of_a_cacc_vehicle(self):
        # SUMO's own secure gap of a CACC vehicle needs its leader (and
        # crashes SUMO without one); the bridge gives speed * tau + minGap.
        road = self.open(connected_model="cacc", connected_gap=0.8, share=1.0, flow=3600)
        from korrin_sumo.bridge.objects import Root as Vissim
        root = Vissim(road)
        for _ in range(100):
            road.run_step()
        vehicles = list(root.Net.Vehicles)
        self.assertTrue(vehicles)
        for v in vehicles:
            speed = v.AttValue("Speed") / 3.6
            self.assertAlmostEqual(v.AttValue("SafeDist"), 0.8 * speed + 2.5, places=6)


def steady_pairs(samples):
    """A listener recording, for every connected vehicle behind a connected
    one after 60 s, its speed, its gap and its leader's speed."""
    def listen(road):
        if road.time < 60:
            return
        state = road.state
        for no, v in state.speed.items():
            ahead, gap = state.leader(no)
            if ahead is not None and state.veh_type[no] == "630" == state.veh_type[ahead]:
                samples.append((v, gap, state.speed[ahead]))
    return listen


class CaccGap(unittest.TestCase):
    """Share 1 (98 % connected, korrin's 1.02), no control, 3000 veh/h."""

    def test_steady_followers_keep_the_chosen_gap(self):
        # CACC behind CACC aims at a gap of minGap + tau * speed (SUMO's
        # model).  A follower that steadily follows (its speed within 0.3 m/s
        # of its leader's, within 2.5 s of it) keeps, at the median,
        # (gap - minGap) / speed = tau within 0.05 s: the gap-control mode
        # holds the gap error under 0.2 m (0.007 s at 30 m/s), and the rest
        # is the followers still closing in.
        for tau in (0.6, 1.2):
            with self.subTest(tau=tau):
                samples = []
                summary, _ = simulate(duration=180, share=1.0, flow=3000, seed=2,
                                      speed_limit=108, speed_writes="bounded",
                                      connected_model="cacc", connected_gap=tau,
                                      controller="none", listeners=[steady_pairs(samples)])
                steady = [(gap - 2.5) / v for v, gap, lead in samples
                          if v > 5 and abs(v - lead) < 0.3 and gap / v < 2.5]
                self.assertGreater(len(steady), 2000)
                self.assertAlmostEqual(statistics.median(steady), tau, delta=0.05)
                self.assertEqual(summary["parameters"]["connected_gap"], tau)
                self.assertEqual(summary["safety"]["collisions"], 0)


class MeasuresAgainstARecount(unittest.TestCase):
    """One run with korrin in control and instant writes, its measures
    recounted from the road by listeners of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.pairs = {"connected": [], "other": []}
        cls.writes = []
        cls.connected_steps = [0]

        def listen(road):
            if not cls.writes:
                road.writes.speed_listeners.append(lambda no, kmh: cls.writes.append((road.step, no)))
                cls.writes.append(None)
            if road.step <= 600:        # the warm-up: 60 s of 0.1 s steps
                return
            state = road.state
            for no, v in state.speed.items():
                ahead, gap = state.leader(no)
                if ahead is None or v < 0.1:
                    continue
                both = state.veh_type[no] == "630" == state.veh_type[ahead]
                cls.pairs["connected" if both else "other"].append(max(0.0, gap) / v)

        # instant writes, whose time under a written speed is a write's step
        cls.summary, _ = simulate(duration=150, share=0.6, flow=2400, seed=4, warmup=60,
                                  connected_model="cacc", connected_gap=0.7,
                                  speed_writes="instant", listeners=[listen])

    def test_headways(self):
        h = self.summary["headways"]
        for kind in ("connected", "other"):
            found = self.pairs[kind]
            self.assertGreater(len(found), 1000)
            self.assertEqual(h[kind + "_samples"], len(found))
            # the median to within the bins' 0.01 s
            self.assertAlmostEqual(h[kind + "_median_s"], statistics.median(found), delta=0.01)
            self.assertAlmostEqual(h[kind + "_below_1s"],
                                   sum(1 for x in found if x < 1.0) / len(found), delta=0.002)

    def test_time_under_written_speeds(self):
        c = self.summary["control"]
        # An instant write drives the vehicle in the one step that follows it:
        # one vehicle-step per vehicle written in a step, from the warm-up's
        # last step on (its writes drive the first counted step).
        written = {(step, no) for item in self.writes[1:] for step, no in [item]
                   if step >= 600}
        self.assertGreater(len(written), 1000)
        self.assertAlmostEqual(c["vehicle_s_under_write"], len(written) * 0.1, places=6)
        self.assertGreater(c["connected_vehicle_s"], c["vehicle_s_under_write"])
        self.assertAlmostEqual(c["share_under_write"],
                               c["vehicle_s_under_write"] / c["connected_vehicle_s"])

    def test_nobody_writes_without_korrin(self):
        for controller in ("none", "simpla"):
            with self.subTest(controller=controller):
                summary, _ = simulate(duration=30, length=500, share=0.6, seed=4, warmup=0,
                                      connected_model="cacc", controller=controller)
                self.assertEqual(summary["control"]["vehicle_s_under_write"], 0.0)
                self.assertGreater(summary["control"]["connected_vehicle_s"], 0.0)


class SweepOfModels(unittest.TestCase):
    """The connected models as a dimension of a sweep's grid, on Dask."""

    def test_grid_figures_and_files(self):
        import csv
        import io
        import json
        from korrin_sumo.sweep.engine import Engine
        from korrin_sumo.sweep.grid import Grid, parse_models
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.sweep.runner import sweep
        from korrin_sumo.run.trajectories import TrajectoryOptions
        out = tempfile.mkdtemp(prefix="korrin-models-sweep-")
        self.addCleanup(shutil.rmtree, out, True)
        grid = Grid(Parameters(duration=40, length=500, flow=2400, warmup=0,
                               road="lane-drop", drop_at=300),
                    {"share": [1.0], "seed": [3], "controller": ["none", "korrin"],
                     "connected_model": parse_models("cacc, krauss,cacc")})
        self.assertEqual(grid.models, ["cacc", "krauss"])
        status = sweep(grid, out, Engine(workers=2), stream=io.StringIO(),
                       trajectories=TrajectoryOptions(1.0))
        self.assertEqual(status, 0)
        with open(os.path.join(out, "runs.csv"), encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        # the gap behind a connected vehicle is CACC's alone
        self.assertEqual(sorted((r["connected_model"], r["controller"], r["connected_gap"])
                                for r in rows),
                         [("cacc", "korrin", "0.6"), ("cacc", "none", "0.6"),
                          ("krauss", "korrin", ""), ("krauss", "none", "")])
        with open(os.path.join(out, "sweep.json"), encoding="utf-8") as f:
            result = json.load(f)
        self.assertEqual(result["parameters"]["connected_models"], ["cacc", "krauss"])
        self.assertEqual([(g["connected_model"], g["controller"]) for g in result["groups"]],
                         [("krauss", "korrin"), ("krauss", "none"),
                          ("cacc", "korrin"), ("cacc", "none")])
        self.assertEqual([d["connected_model"] for d in result["differences"]],
                         ["krauss", "cacc"])
        # the bottleneck's capacity per model too, and its figure
        self.assertEqual(sorted((c["connected_model"], c["controller"])
                                for c in result["capacity"]),
                         [("cacc", "korrin"), ("cacc", "none"),
                          ("krauss", "korrin"), ("krauss", "none")])
        self.assertTrue(os.path.getsize(os.path.join(out, "sweep-capacity.png")) > 0)
        by_model = {(r["connected_model"], r["controller"]): r for r in rows}
        self.assertNotEqual(by_model["cacc", "none"]["headways_connected_median_s"],
                            by_model["krauss", "none"]["headways_connected_median_s"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "trajectories"))),
                         ["share1-seed3-korrin-cacc.csv.gz", "share1-seed3-korrin.csv.gz",
                          "share1-seed3-none-cacc.csv.gz", "share1-seed3-none.csv.gz"])

    def test_bad_model_list(self):
        from korrin_sumo.sweep.grid import SweepError, parse_models
        for text in ("cacc,", "ACC", "krauss;idm"):
            with self.subTest(text=text):
                with self.assertRaises(SweepError):
                    parse_models(text)


class Checks(unittest.TestCase):

    def test_bad_models_and_gaps(self):
        from korrin_sumo.options import OptionError, RoadOptions
        cacc = {"connected_model": "cacc"}
        for options, name in [({"connected_model": "wiedemann"}, "connected_model"),
                              ({"connected_model": "CACC"}, "connected_model"),
                              ({"common_model": "cacc"}, "common_model"),
                              (dict(cacc, connected_gap=0.29), "connected_gap"),
                              (dict(cacc, connected_gap=3.01), "connected_gap"),
                              (dict(cacc, connected_gap=float("nan")), "connected_gap"),
                              (dict(cacc, connected_gap=True), "connected_gap"),
                              # a gap behind connected vehicles only CACC keeps
                              ({"connected_gap": 1.0}, "connected_gap"),
                              ({"connected_gap": 0.6, "connected_model": "acc"},
                               "connected_gap"),
                              ({"connected_type": "sigma=1.5"}, "connected_type"),
                              ({"common_type": "accel=0"}, "common_type"),
                              ({"common_type": 3}, "common_type")]:
            with self.subTest(**options):
                with self.assertRaises(OptionError) as caught:
                    RoadOptions(**options).check()
                self.assertEqual(caught.exception.option, name)
        RoadOptions(connected_gap=0.3, connected_model="cacc").check()
        RoadOptions(connected_gap=3, connected_model="cacc", common_model="idm").check()

    def test_a_former_runs_csv_reads_as_its_runs_were_made(self):
        # Before the share driven, korrin's flows drove S / 1.02; before the
        # types' attributes, acc and cacc were SUMO's at its defaults, and
        # every model recorded SUMO's tau, 1 s, as its gap.
        import csv
        from korrin_sumo.sweep import ledger
        from korrin_sumo.run.parameters import Parameters
        made = [ledger.make_row(Parameters(connected_model=m, share=0.51, connected_gap=g),
                                None, "x")
                for m, g in (("cacc", 1.0), ("krauss", None), ("acc", None))]
        later = {"connected_type", "common_type", "totals_entered",
                 "totals_entered_connected", "totals_realized_share"}
        header = [c for c in ledger.COLUMNS if c not in later]
        directory = tempfile.mkdtemp(prefix="korrin-former-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "runs.csv"), "w", newline="") as f:
            writer = csv.writer(f, lineterminator="\n")
            writer.writerow(header)
            for row in made:
                writer.writerow(["1.0" if c == "connected_gap" else ledger._cell(row[c])
                                 for c in header])
        rows, _ = ledger.Ledger(directory).read()
        self.assertEqual([(r["connected_model"], r["share"], r["connected_gap"]) for r in rows],
                         [("cacc-sumo", 0.5, 1.0), ("krauss", 0.5, None),
                          ("acc-sumo", 0.5, None)])

    def test_the_documentation_holds_the_attributes(self):
        from korrin_sumo.bridge import vtypes
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with open(os.path.join(root, "docs", "models.md"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn(vtypes.markdown(), page, "docs/models.md's table must be:\n\n%s"
                      % vtypes.markdown())

    def test_type_attributes_refused(self):
        from korrin_sumo.bridge import vtypes
        for model, given, words in [
                ("Krauss", "foo=1", "foo is no vehicle-type attribute SUMO 1.15 documents "
                 "for its Krauss model"),
                ("Krauss", "lcCooprative=0", "did you mean lcCooperative?"),
                ("Krauss", "tauCACCToACC=0.6", "tauCACCToACC is an attribute of SUMO's CACC "
                 "model, not of Krauss"),
                ("CACC", "sigma=0.2", "of SUMO's Krauss model, not of CACC"),
                ("IDM", "collisionAvoidanceOverride=0", "of SUMO's ACC and CACC models"),
                ("CACC", "tau=0.6", "--connected-gap sets it"),
                ("ACC", "speedDev=0", "--speed-spread"),
                ("ACC", "carFollowModel=IDM", "--connected-model"),
                ("Krauss", "sigma=1.5", "sigma must be from 0 to 1, not 1.5"),
                ("Krauss", "decel=0", "decel must be positive, not 0"),
                ("Krauss", "minGap=-1", "minGap must be not negative, not -1"),
                ("Krauss", "lcStrategic=-0.5", "lcStrategic must be not negative or -1"),
                ("Krauss", "accel=nan", "accel must be a finite number"),
                ("Krauss", "accel=fast", "accel must be a number, not 'fast'"),
                ("Krauss", "accel=2,accel=3", "accel is given twice"),
                ("Krauss", "accel", "takes KEY=VALUE pairs"),
                ("Krauss", "accel=2,", "takes KEY=VALUE pairs"),
                ("Krauss", "actionStepLength=0.25", "a whole number of steps of 0.1 s")]:
            with self.subTest(given=given):
                with self.assertRaises(vtypes.TypeAttributeError) as caught:
                    vtypes.parse(given, model, 0.1, gap_option=model == "CACC")
                self.assertIn(words, str(caught.exception))
        self.assertEqual(vtypes.canonical(vtypes.parse(
            " lcCooperative = 0 ,accel=2.50,lcStrategic=-1", "Krauss")),
            "accel=2.5,lcStrategic=-1,lcCooperative=0")
        self.assertEqual(vtypes.parse("", "CACC"), [])

    def test_command_line_refuses_before_sumo_starts(self):
        import subprocess
        import sys
        import korrin
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(os.path.abspath(korrin.__file__)), root]))
        work = tempfile.mkdtemp(prefix="korrin-models-cli-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "out")
        for args, words in [(["run", "--connected-model", "cacc2"], "--connected-model"),
                            (["run", "--connected-model", "cacc", "--connected-gap", "0.25"],
                             "--connected-gap"),
                            (["run", "--connected-model", "cacc", "--connected-gap", "inf"],
                             "--connected-gap"),
                            (["run", "--connected-gap", "0.6"], "only cacc"),
                            (["run", "--common-model", "cacc"], "--common-model"),
                            (["run", "--connected-type", "tauCACCToACC=0.5"],
                             "--connected-type tauCACCToACC is an attribute of SUMO's CACC"),
                            (["sweep", "--common-type", "sigma=-1"], "--common-type sigma"),
                            (["sweep", "--connected-models", "acc,x"], "connected model"),
                            (["sweep", "--connected-models", "cacc", "--connected-gap", "4"],
                             "--connected-gap"),
                            (["sweep", "--connected-models", "krauss,acc",
                              "--connected-gap", "0.6"], "only cacc")]:
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, "-m", "korrin_sumo"] + args
                                      + ["--out", out], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, universal_newlines=True,
                                      env=env, cwd=work, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
