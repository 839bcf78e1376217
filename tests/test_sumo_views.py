"""The views of a run on real SUMO: trajectories.csv.gz against the run and
SUMO's own outputs, the figures redrawn byte for byte by `plot`, a sweep's
trajectories, and the live view in a real sumo-gui under Xvfb."""

import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from tests.support.sumo import bridge
from tests.support.command import main

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setUpModule():
    bridge()


def environment(**extra):
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    env.update(extra)
    return env


def json_load(path):
    import json
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Trajectories(unittest.TestCase):
    """One run of 60 s at 2400 veh/h with every step sampled, its
    trajectories as trajectories.csv.gz gives them back, and SUMO's
    floating-car and lane-change outputs of the same run."""

    @classmethod
    def setUpClass(cls):
        from korrin_sumo.run import simulation as run
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.control import STEP_COLUMNS
        from korrin_sumo.run.trajectories import TrajectoryOptions, read
        from korrin_sumo.run.views import Views
        cls.dir = tempfile.mkdtemp(prefix="korrin-views-")
        cls.fcd = os.path.join(cls.dir, "fcd.xml")
        cls.lane_changes = os.path.join(cls.dir, "lanechanges.xml")
        cls.p = Parameters(duration=60, flow=2400, seed=3, share=0.6)
        views = Views(TrajectoryOptions())
        cls.summary, rows = run.simulate(
            cls.p, io.StringIO(), views=views,
            sumo_options=("--fcd-output", cls.fcd, "--lanechange-output", cls.lane_changes))
        # as the file gives it back
        cls.encoded = views.encoded()
        cls.figure = views.figure
        cls.table = read(io.BytesIO(cls.encoded))
        cls.steps = {round(r[0], 6): dict(zip(STEP_COLUMNS, r)) for r in rows}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_columns_and_types(self):
        from korrin_sumo.run.trajectories import COLUMNS
        self.assertEqual(list(self.table.columns), list(COLUMNS))
        t = self.table
        self.assertEqual(set(t["type"]), {"630", "100"})
        self.assertEqual(set(t["lane"]), {1, 2})
        self.assertTrue(t["advised_kmh"][t["type"] == "100"].isna().all())
        self.assertTrue(t["platoon"][t["type"] == "100"].isna().all())
        self.assertTrue(t["platoon"][t["type"] == "630"].notna().all())
        self.assertGreater(t["desired_lane"].notna().sum(), 0)
        self.assertTrue(set(t["desired_lane"].dropna()) <= {1, 2})

    def test_rows_are_the_vehicles_sumo_had_at_each_step(self):
        # SUMO labels the state after a step with the time the step began;
        # the bridge (SimSec) with the time it reached.
        fcd = {}
        for step in ET.parse(self.fcd).getroot().iter("timestep"):
            fcd[round(float(step.get("time")) + self.p.step_length, 6)] = sorted(
                (int(v.get("lane").rsplit("_", 1)[1]) + 1, float(v.get("pos")),
                 float(v.get("speed")) * 3.6) for v in step.iter("vehicle"))
        by_time = {round(t, 6): g for t, g in self.table.groupby("time_s")}
        self.assertEqual(set(by_time), {t for t, vs in fcd.items() if vs})
        for t, group in by_time.items():
            ours = sorted(zip(group["lane"], group["pos_m"], group["speed_kmh"]))
            self.assertEqual(len(ours), len(fcd[t]), t)
            for (lane, pos, speed), (lane2, pos2, speed2) in zip(ours, fcd[t]):
                self.assertEqual(lane, lane2, t)
                self.assertAlmostEqual(pos, pos2, delta=0.011)
                self.assertAlmostEqual(speed, speed2, delta=0.05)

    def test_agrees_with_the_step_table(self):
        counts = self.summary["counts"]
        self.assertEqual(int(self.table["advised_kmh"].notna().sum()),
                         counts["speeds_advised"])
        for t, group in self.table.groupby("time_s"):
            row = self.steps.get(round(t, 6))
            if row is None:      # the state after the last step
                self.assertAlmostEqual(t, self.p.duration)
                continue
            self.assertEqual(len(group), int(row["vehicles"]), t)
            self.assertEqual(group["advised_kmh"].notna().sum(), int(row["speeds_advised"]), t)
            self.assertEqual(group["platoon"].nunique(), int(row["platoons"]), t)
            leads = group[group["no"] == group["platoon"]]
            self.assertEqual(len(leads), int(row["platoons"]), t)

    def test_the_figure_reads_back_the_rows_the_run_kept(self):
        # time-space.png draws the rows FigureRows keeps: read back from the
        # file a chunk at a time, whatever the chunks, they are the run's own.
        from unittest import mock
        import pandas
        from korrin_sumo.run import trajectories
        path = os.path.join(self.dir, "trajectories.csv.gz")
        with open(path, "wb") as f:
            f.write(self.encoded)
        whole = trajectories.figure_rows(path, self.p.step_length)
        with mock.patch.object(trajectories, "CHUNK_ROWS", 7):
            chunked = trajectories.figure_rows(path, self.p.step_length)
        tables = [rows.table().sort_values(["no", "time_s"]).reset_index(drop=True)
                  for rows in (self.figure, whole, chunked)]
        for table in tables[1:]:
            pandas.testing.assert_frame_equal(table, tables[0])
        # Fewer rows than the file's, and every vehicle's first and last.
        self.assertLess(len(tables[0]), len(self.table) / 3)
        ends = self.table.groupby("no")["time_s"].agg(["min", "max"])
        kept = tables[0].groupby("no")["time_s"].agg(["min", "max"])
        pandas.testing.assert_frame_equal(kept, ends)

    def test_the_figure_rows_in_bounded_memory(self):
        # Past their budget, the rows keep the lines' samples on a coarser
        # grid; every vehicle's first and last sample, each stay's first and
        # last, and every change of the lane ordered stay.
        from unittest import mock
        from korrin_sumo.run import trajectories
        path = os.path.join(self.dir, "trajectories-budget.csv.gz")
        with open(path, "wb") as f:
            f.write(self.encoded)
        budget = len(self.figure.table()) // 4
        with mock.patch.object(trajectories, "FIGURE_ROWS", budget):
            rows = trajectories.figure_rows(path, self.p.step_length, self.p.duration)
        thin = rows.table().sort_values(["no", "time_s"]).reset_index(drop=True)
        self.assertLessEqual(len(thin), budget)
        self.assertGreater(rows.keep_every, round(1.0 / self.p.step_length))
        self.assertEqual(rows.every_vehicle, 1)
        must, full = self.must_stay()
        kept = set(zip(thin["no"], thin["time_s"]))
        self.assertTrue(all(key in kept for key in zip(must["no"], must["time_s"])))
        self.assertTrue(set(zip(thin["no"], thin["time_s"]))
                        <= set(zip(full["no"], full["time_s"])))
        from korrin_sumo.run import timespace
        self.assertTrue(timespace.time_space_png(thin, self.summary)[0].startswith(b"\x89PNG"))

    def must_stay(self):
        """(the rows that must stay: each vehicle's first and last, each
        stay's first and last, each change of the lane ordered; all rows),
        of the file's rows."""
        import numpy
        full = self.table.sort_values(["no", "time_s"]).reset_index(drop=True)
        no, lane = full["no"].to_numpy(), full["lane"].to_numpy()
        desired = full["desired_lane"].fillna(0).to_numpy()
        first = numpy.r_[True, (no[1:] != no[:-1]) | (lane[1:] != lane[:-1])
                         | (desired[1:] != desired[:-1])]
        last = numpy.r_[(no[1:] != no[:-1]) | (lane[1:] != lane[:-1]), True]
        return full.loc[first | last, ["no", "time_s"]], full

    def test_the_figure_keeps_every_nth_vehicle_past_its_budget(self):
        # Where the rows that must stay pass the budget (a long run), only
        # every n-th vehicle is kept, with every row it must keep, and the
        # rows fit the budget.
        from unittest import mock
        from korrin_sumo.run import timespace, trajectories
        path = os.path.join(self.dir, "trajectories-vehicles.csv.gz")
        with open(path, "wb") as f:
            f.write(self.encoded)
        must, _ = self.must_stay()
        budget = len(must) // 3
        with mock.patch.object(trajectories, "FIGURE_ROWS", budget):
            rows = trajectories.figure_rows(path, self.p.step_length, self.p.duration)
        thin = rows.table()
        every = rows.every_vehicle
        self.assertLessEqual(len(thin), budget)
        self.assertGreater(every, 1)
        self.assertTrue((thin["no"] % every == 0).all())
        drawn = must[must["no"] % every == 0]
        self.assertGreater(len(drawn), budget // 4)
        self.assertTrue(set(zip(drawn["no"], drawn["time_s"]))
                        <= set(zip(thin["no"], thin["time_s"])))
        self.assertTrue(timespace.time_space_png(thin, self.summary, every)[0]
                        .startswith(b"\x89PNG"))

    def test_platoon_leads_are_the_front_members(self):
        t = self.table[self.table["type"] == "630"]
        for (time_s, lead), members in t.groupby(["time_s", "platoon"]):
            self.assertEqual(members["lane"].nunique(), 1)
            front = members.loc[members["pos_m"].idxmax()]
            self.assertEqual(int(front["no"]), int(lead), (time_s, lead))

    def test_lane_changes_agree_with_sumo(self):
        t = self.table.sort_values(["no", "time_s"])
        same = t["no"].to_numpy()[1:] == t["no"].to_numpy()[:-1]
        changed = t["lane"].to_numpy()[1:] != t["lane"].to_numpy()[:-1]
        seen = int((same & changed).sum())
        sumo = len(ET.parse(self.lane_changes).getroot().findall("change"))
        self.assertGreater(sumo, 5)
        self.assertEqual(seen, sumo)
        made = (self.summary.get("lane_changes") or {}).get("made")
        if made is not None:
            # the summary counts from the end of the warm-up on
            warmup = self.summary["parameters"].get("warmup") or 0.0
            times = t["time_s"].to_numpy()[1:][same & changed]
            self.assertIn(made, {int((times > warmup).sum()), int((times >= warmup).sum())})

    def test_sampled_every_second(self):
        """A coarser sampling gives the rows of the full one at its times."""
        from korrin_sumo.run.trajectories import read
        out = os.path.join(self.dir, "every")
        status, _, errors = main("run", "--duration", "20", "--flow", "2400", "--seed", "3",
                                 "--share", "0.6", "--trajectories", "--trajectory-every",
                                 "1", "--out", out)
        self.assertEqual(status, 0, errors)
        coarse = read(os.path.join(out, "trajectories.csv.gz"))
        times = sorted(set(coarse["time_s"]))
        self.assertEqual(times, [float(k) for k in range(1, 21)])
        # At its last time, 20 s, that run has ended: no control step, no
        # advice.
        coarse = coarse[coarse["time_s"] < 20].reset_index(drop=True)
        fine = self.table[self.table["time_s"].isin(times[:-1])].reset_index(drop=True)
        self.assertGreater(len(fine), 100)
        self.assertTrue(coarse.equals(fine))

    def test_the_run_key_leaves_the_views_out(self):
        from korrin_sumo.sweep.ledger import PARAMETER_COLUMNS
        self.assertFalse([c for c in PARAMETER_COLUMNS if "traject" in c or "gui" in c])
        self.assertNotIn("trajectories", self.summary["parameters"])


class RampTrajectories(unittest.TestCase):
    """An on-ramp run of 80 s with every step sampled: the ramp's and the
    acceleration lane's vehicles have rows, and SUMO's floating-car output
    of the same run has every vehicle where the rows put it."""

    @classmethod
    def setUpClass(cls):
        from korrin_sumo.run import simulation as run
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.trajectories import TrajectoryOptions, read
        from korrin_sumo.run.views import Views
        cls.dir = tempfile.mkdtemp(prefix="korrin-ramp-views-")
        cls.fcd = os.path.join(cls.dir, "fcd.xml")
        cls.p = Parameters(duration=80, flow=2400, ramp_flow=1500, road="on-ramp", seed=2,
                           share=0.5)
        views = Views(TrajectoryOptions())
        cls.summary, _ = run.simulate(cls.p, io.StringIO(), views=views,
                                      sumo_options=("--fcd-output", cls.fcd))
        cls.encoded = views.encoded()
        cls.figure = views.figure
        cls.table = read(io.BytesIO(cls.encoded))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_vehicle_from_where_it_entered_to_where_it_left(self):
        """Per SUMO id, the rows are SUMO's samples of the vehicle, the
        ramp's on the mainline's axis; a ramp vehicle is 0 until it first
        reaches lane 1, and one number from there on."""
        from korrin_sumo.bridge import layouts
        spots = layouts.layout(layouts.Geometry(road="on-ramp")).lanes
        fcd = {}
        for step in ET.parse(self.fcd).getroot().iter("timestep"):
            t = round(float(step.get("time")) + self.p.step_length, 6)
            for v in step.iter("vehicle"):
                spot = spots[v.get("lane")]
                part = "" if spot.number else ("ramp" if spot.edge == "ramp" else "acceleration")
                fcd.setdefault(v.get("id"), []).append(
                    (t, spot.number, spot.start_m + float(v.get("pos")), part))
        t = self.table
        self.assertEqual(set(t["vehicle"]), set(fcd))
        left = 0
        for sid, rows in t.groupby("vehicle", sort=False):
            theirs = fcd[sid]
            self.assertEqual(len(rows), len(theirs), sid)
            for (time_s, lane, pos, part), (t2, lane2, pos2, part2) in zip(
                    zip(rows["time_s"], rows["lane"], rows["pos_m"], rows["road_part"]),
                    theirs):
                self.assertAlmostEqual(time_s, t2, places=6)
                self.assertEqual((lane, part), (lane2, part2), (sid, time_s))
                self.assertAlmostEqual(pos, pos2, delta=0.011)
            numbers = rows.loc[rows["lane"] > 0, "no"]
            self.assertTrue((rows.loc[rows["lane"] == 0, "no"] == 0).all(), sid)
            self.assertLessEqual(numbers.nunique(), 1, sid)
            self.assertTrue((numbers > 0).all(), sid)
            left += theirs[-1][0] < self.p.duration
        ramp = t[t["vehicle"].str.startswith("r")]
        self.assertGreater(ramp.loc[ramp["lane"] > 0, "vehicle"].nunique(), 5)
        self.assertEqual(set(ramp["road_part"]), {"ramp", "acceleration", ""})
        self.assertGreater(left, 5)      # vehicles that left the road, with every row

    def test_the_figure_reads_back_the_ramps_rows(self):
        from unittest import mock
        import pandas
        from korrin_sumo.run import timespace, trajectories
        path = os.path.join(self.dir, "trajectories.csv.gz")
        with open(path, "wb") as f:
            f.write(self.encoded)
        with mock.patch.object(trajectories, "CHUNK_ROWS", 11):
            chunked = trajectories.figure_rows(path, self.p.step_length, self.p.duration)
        tables = [rows.table().sort_values(["vehicle", "no", "time_s"]).reset_index(drop=True)
                  for rows in (self.figure, chunked)]
        pandas.testing.assert_frame_equal(tables[1], tables[0])
        off = tables[0][tables[0]["lane"] == 0]
        self.assertGreater(off["vehicle"].nunique(), 10)
        self.assertTrue((off["no"] == 0).all())
        self.assertEqual(timespace.time_space_png(self.figure.table(), self.summary),
                         timespace.time_space_png(chunked.table(), self.summary))
        # within its own budget, every ramp vehicle's first and last row kept
        with mock.patch.object(trajectories, "RAMP_FIGURE_ROWS", len(off) // 4):
            thin = trajectories.figure_rows(path, self.p.step_length, self.p.duration).table()
        thin_off = thin[thin["lane"] == 0]
        self.assertLessEqual(len(thin_off), len(off) // 4)
        full = self.table[self.table["lane"] == 0].groupby("vehicle")["time_s"]
        ends = thin_off.groupby("vehicle")["time_s"]
        pandas.testing.assert_series_equal(ends.min(), full.min())
        pandas.testing.assert_series_equal(ends.max(), full.max())


class Redraw(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korrin-redraw-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_plot_redraws_a_run_byte_for_byte(self):
        out = os.path.join(self.dir, "run")
        status, _, errors = main("run", "--duration", "40", "--flow", "2400",
                                 "--trajectories", "--out", out)
        self.assertEqual(status, 0, errors)
        names = ["plot.png", "plot.pdf", "time-space.png", "time-space.pdf"]
        drawn = {n: read_bytes(os.path.join(out, n)) for n in names}
        for name in names:
            os.unlink(os.path.join(out, name))
        done = subprocess.run([sys.executable, "-m", "korrin_sumo", "plot", out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, env=environment(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), [os.path.join(out, n) for n in names])
        for name in names:
            self.assertEqual(read_bytes(os.path.join(out, name)), drawn[name], name)
        # A run without trajectories into the same DIR leaves no diagram of
        # the one before.
        status, _, errors = main("run", "--duration", "5", "--out", out)
        self.assertEqual(status, 0, errors)
        self.assertFalse(os.path.exists(os.path.join(out, "time-space.png")))
        self.assertFalse(os.path.exists(os.path.join(out, "time-space.pdf")))
        self.assertFalse(os.path.exists(os.path.join(out, "trajectories.csv.gz")))

    def test_refusals(self):
        cases = [
            ("run", "--trajectory-every", "1"),
            ("run", "--trajectories", "--trajectory-every", "0.15"),
            ("run", "--trajectories", "--trajectory-every", "-1"),
            ("run", "--screenshots", os.path.join(self.dir, "s")),
            ("plot", os.path.join(self.dir, "nothing-here")),
        ]
        for args in cases:
            with self.subTest(args=args):
                status, printed, errors = main(*args, *(
                    ["--out", os.path.join(self.dir, "never")] if args[0] == "run" else []))
                self.assertEqual(status, 2)
                self.assertEqual(len(errors.strip().splitlines()), 1, errors)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "never")))


class SweepTrajectories(unittest.TestCase):
    """A sweep's runs return their trajectories to the sweep's process."""

    @classmethod
    def setUpClass(cls):
        try:
            import distributed  # noqa: F401
        except ImportError as exc:
            if os.environ.get("KORRIN_SUMO_TESTS") == "require":
                raise
            raise unittest.SkipTest("dask.distributed is missing: %s" % exc)
        cls.dir = tempfile.mkdtemp(prefix="korrin-sweep-views-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_one_file_per_run_as_a_run_on_its_own_writes_it(self):
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.run.simulation import simulate
        from korrin_sumo.run.trajectories import TrajectoryOptions
        from korrin_sumo.run.views import Views
        out = os.path.join(self.dir, "sweep")
        done = subprocess.run(
            [sys.executable, "-m", "korrin_sumo", "sweep", "--shares", "0.5", "--seeds", "4",
             "--duration", "20", "--length", "500", "--workers", "2", "--trajectories",
             "--trajectory-every", "0.5", "--sumo-outputs", "lanechange", "--out", out],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            env=environment(), cwd=self.dir, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        folder = os.path.join(out, "trajectories")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["share0.5-seed4-korrin.csv.gz", "share0.5-seed4-none.csv.gz"])
        views = Views(TrajectoryOptions(0.5))
        simulate(Parameters(duration=20, length=500, share=0.5, seed=4), None, views=views)
        self.assertEqual(read_bytes(os.path.join(folder, "share0.5-seed4-korrin.csv.gz")),
                         views.encoded())
        with open(os.path.join(out, "runs.csv")) as f:
            head = f.readline()
            self.assertNotIn("traject", head)
            self.assertNotIn("sumo_outputs", head)
        # SUMO's own lane-change output of every run, a folder each; it
        # counts what the run's summary counts
        import csv
        import gzip
        sumo = os.path.join(out, "sumo")
        self.assertEqual(sorted(os.listdir(sumo)),
                         ["share0.5-seed4-korrin", "share0.5-seed4-none"])
        with open(os.path.join(out, "runs.csv"), newline="") as f:
            made = {row["controller"]: int(row["lane_changes_made"]) for row in csv.DictReader(f)}
        for controller in ("korrin", "none"):
            folder = os.path.join(sumo, "share0.5-seed4-" + controller)
            self.assertEqual(os.listdir(folder), ["lanechange.xml.gz"])
            with gzip.open(os.path.join(folder, "lanechange.xml.gz")) as f:
                changes = ET.parse(f).getroot().findall("change")
            warmup = float(json_load(os.path.join(out, "sweep.json"))["parameters"]["warmup"]
                           or 0)
            self.assertEqual(made[controller],
                             sum(1 for c in changes if float(c.get("time")) > warmup))
        drawn = read_bytes(os.path.join(out, "sweep.png"))
        os.unlink(os.path.join(out, "sweep.png"))
        status, printed, errors = main("plot", out)
        self.assertEqual(status, 0, errors)
        self.assertEqual(read_bytes(os.path.join(out, "sweep.png")), drawn)
        # a sweep.json of a version that lacked a measure is drawn without it
        import json
        result = json_load(os.path.join(out, "sweep.json"))
        for entry in result["groups"] + result["differences"]:
            del entry["lane_changes_made"]
        with open(os.path.join(out, "sweep.json"), "w", encoding="utf-8") as f:
            json.dump(result, f)
        status, printed, errors = main("plot", out)
        self.assertEqual(status, 0, errors)


# -- the live view ---------------------------------------------------------------

class BindingChoice(unittest.TestCase):
    """KORRIN_SUMO_BINDING, read when the binding is first imported."""

    def test_the_binding_chosen(self):
        script = "from korrin_sumo.bridge import binding; print(binding.api.__name__)"
        for value, expected in (("", "libsumo"), ("libsumo", "libsumo"), ("traci", "traci"),
                                ("bogus", None)):
            with self.subTest(value=value):
                done = subprocess.run([sys.executable, "-c", script],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      universal_newlines=True, cwd=ROOT, timeout=60,
                                      env=environment(KORRIN_SUMO_BINDING=value))
                if expected is None:
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn("KORRIN_SUMO_BINDING must be", done.stderr)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout.strip(), expected)

    def test_gui_refused_where_libsumo_is_loaded(self):
        # this process runs SUMO through libsumo
        status, printed, errors = main("run", "--gui", "--duration", "1", "--out",
                                       os.path.join(tempfile.gettempdir(), "never-here"))
        self.assertEqual(status, 2)
        self.assertEqual(len(errors.strip().splitlines()), 1, errors)
        self.assertIn("traci", errors)


def free_display():
    for n in range(70, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and \
                not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free X display number")


def gui_processes(display):
    """The sumo-gui processes on `display`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or os.path.basename(argv[0]) != b"sumo-gui":
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("DISPLAY=%s" % display).encode() in env:
            found.append(int(pid))
    return found


class ViewWindow(unittest.TestCase):
    """What the live view shows: the largest platoon by korrin's rule, and
    the window around a position, kept on the road."""

    def test_largest_platoon(self):
        from types import SimpleNamespace
        from korrin_sumo.bridge.gui import largest_platoon
        C, N = "630", "100"
        cases = [
            ([], None),
            ([(1, 10.0, N)], None),
            ([(1, 10.0, C)], (1, 1, 10.0, 10.0)),
            # a common vehicle splits a run; the longer run wins
            ([(1, 10.0, C), (1, 20.0, N), (1, 30.0, C), (1, 40.0, C)], (2, 1, 30.0, 40.0)),
            # equal runs in both lanes: the frontmost
            ([(1, 10.0, C), (1, 20.0, C), (2, 50.0, C), (2, 60.0, C)], (2, 2, 50.0, 60.0)),
            # the lane's order is the position's, not the numbers'
            ([(1, 30.0, C), (1, 10.0, C), (1, 20.0, N)], (1, 1, 30.0, 30.0)),
        ]
        for vehicles, expected in cases:
            with self.subTest(vehicles=vehicles):
                state = SimpleNamespace(
                    lane={no: v[0] for no, v in enumerate(vehicles, 1)},
                    pos={no: v[1] for no, v in enumerate(vehicles, 1)},
                    veh_type={no: v[2] for no, v in enumerate(vehicles, 1)})
                self.assertEqual(largest_platoon(state), expected)

    def test_window(self):
        from korrin_sumo.bridge.gui import window
        for centre, width, length, expected in [
                (1000.0, 300.0, 2000.0, (850.0, 1150.0)),
                (10.0, 300.0, 2000.0, (0.0, 300.0)),
                (1990.0, 300.0, 2000.0, (1700.0, 2000.0)),
                (50.0, 3000.0, 2000.0, (-500.0, 2500.0))]:
            with self.subTest(centre=centre, width=width):
                self.assertEqual(window(centre, width, length), expected)


class LiveView(unittest.TestCase):
    """sumo-gui on an Xvfb display of the test's own."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("Xvfb") is None or shutil.which("sumo-gui") is None:
            if os.environ.get("KORRIN_SUMO_TESTS") == "require":
                raise RuntimeError("the live view's tests need Xvfb (Debian's xvfb) "
                                   "and sumo-gui")
            raise unittest.SkipTest("Xvfb or sumo-gui is missing")
        cls.dir = tempfile.mkdtemp(prefix="korrin-gui-")
        n = free_display()
        cls.display = ":%d" % n
        cls.xvfb = subprocess.Popen(["Xvfb", cls.display, "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists("/tmp/.X11-unix/X%d" % n):
            if cls.xvfb.poll() is not None or time.monotonic() > deadline:
                cls.tearDownClass()
                raise RuntimeError("Xvfb did not start on %s" % cls.display)
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        xvfb = getattr(cls, "xvfb", None)
        if xvfb is not None and xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait(10)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def command(self, *args):
        return [sys.executable, "-m", "korrin_sumo", "run", "--gui"] + list(args)

    def test_screenshots_show_the_vehicles(self):
        import numpy
        from matplotlib import image
        out, shots = os.path.join(self.dir, "out"), os.path.join(self.dir, "shots")
        done = subprocess.run(
            self.command("--duration", "30", "--flow", "3000", "--screenshots", shots,
                         "--screenshot-every", "10", "--out", out),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            env=environment(DISPLAY=self.display), cwd=self.dir, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(gui_processes(self.display), [])
        # none at the last step: the view is redrawn only after a step
        self.assertEqual(sorted(os.listdir(shots)), ["view-000010.0s.png", "view-000020.0s.png"])
        self.assertIn("korrin_sumo run: controller korrin", done.stdout)
        self.assertTrue(os.path.exists(os.path.join(out, "summary.json")))
        images = [(image.imread(os.path.join(shots, name))[:, :, :3] * 255).round()
                  for name in sorted(os.listdir(shots))]
        for pixels in images:
            self.assertGreater(pixels.shape[1], 1000)
            self.assertGreater(float(pixels.std()), 10.0)
            # The road, the background and the scale are grey; the vehicles
            # are in colour.
            coloured = pixels.max(axis=2) - pixels.min(axis=2) > 80
            self.assertGreater(int(coloured.sum()), 200)
        self.assertFalse(numpy.array_equal(images[0], images[1]))
        common = numpy.abs(images[-1] - numpy.array((255, 200, 0))).sum(axis=2) < 40
        self.assertGreater(int(common.sum()), 20)

    def test_the_view_shows_the_chosen_stretch_of_road(self):
        # At 12 s the first vehicles are within 400 m of the entry: a view
        # at 200 m shows them, one at 1800 m only the empty road.
        import numpy
        from matplotlib import image
        coloured = {}
        for at in ("200", "1800"):
            out, shots = (os.path.join(self.dir, "at-" + at + "-" + name)
                          for name in ("out", "shots"))
            done = subprocess.run(
                self.command("--duration", "13", "--flow", "3000", "--screenshots", shots,
                             "--screenshot-every", "12", "--view-at", at,
                             "--view-width", "400", "--out", out),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                env=environment(DISPLAY=self.display), cwd=self.dir, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(shots), ["view-000012.0s.png"])
            pixels = (image.imread(os.path.join(shots, "view-000012.0s.png"))[:, :, :3]
                      * 255).round()
            vehicles = numpy.zeros(pixels.shape[:2], dtype=bool)
            for rgb in ((255, 200, 0), (0, 160, 255)):
                vehicles |= numpy.abs(pixels - numpy.array(rgb)).sum(axis=2) < 40
            # the legend's two swatches are in the caption band at the top
            coloured[at] = int(vehicles[pixels.shape[0] // 3:].sum())
        self.assertGreater(coloured["200"], 100)
        self.assertEqual(coloured["1800"], 0)

    def test_view_options_are_checked(self):
        for args, word in [(["--view-width", "5"], "--view-width"),
                           (["--view-at", "front"], "--view-at"),
                           (["--view-at", "-3"], "--view-at")]:
            with self.subTest(args=args):
                out = os.path.join(self.dir, "never")
                done = subprocess.run(self.command("--duration", "1", "--out", out, *args),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      universal_newlines=True, cwd=self.dir, timeout=60,
                                      env=environment(DISPLAY=self.display))
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(word, done.stderr)
                self.assertFalse(os.path.exists(out))
        status, printed, errors = main("run", "--view-at", "100", "--duration", "1")
        self.assertEqual(status, 2)
        self.assertIn("need --gui", errors)

    def test_ctrl_c_ends_the_run_and_sumo_gui(self):
        out = os.path.join(self.dir, "interrupted")
        process = subprocess.Popen(self.command("--duration", "600", "--out", out),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True,
                                   env=environment(DISPLAY=self.display), cwd=self.dir)
        try:
            deadline = time.monotonic() + 60
            while not gui_processes(self.display):
                if process.poll() is not None:
                    self.fail("the run ended before sumo-gui showed: %s"
                              % (process.communicate(),))
                self.assertLess(time.monotonic(), deadline, "sumo-gui did not start")
                time.sleep(0.1)
            time.sleep(1.5)     # under way
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 130, stderr)
        self.assertEqual(stderr.strip().splitlines(), ["korrin_sumo run: interrupted"])
        self.assertEqual(gui_processes(self.display), [])
        self.assertFalse(os.path.exists(os.path.join(out, "summary.json")))

    def test_no_display(self):
        out = os.path.join(self.dir, "never")
        for display in (None, ":%d" % free_display()):
            with self.subTest(display=display):
                env = environment()
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                done = subprocess.run(self.command("--duration", "5", "--out", out),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      universal_newlines=True, env=env, cwd=self.dir,
                                      timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn("display", done.stderr)
                self.assertFalse(os.path.exists(out))

if __name__ == "__main__":
    unittest.main()
