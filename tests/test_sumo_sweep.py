"""Sweeps on real Dask and real SUMO: the grid, its records and figures,
faults (a run that raises, a worker that dies, a sweep interrupted and
resumed) and a cluster of separate processes on loopback."""

import csv
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRID = ["--shares", "0.2,0.8", "--seeds", "1-2", "--duration", "30",
        "--length", "500"]
RUNS = 8
# What a run gives; wall_s and error are not figures of the run.
FIGURES = ("totals_inflow", "totals_outflow", "totals_outflow_per_hour",
           "totals_travel_time_s", "totals_delay_s", "means_intensity",
           "means_intensity_more_2veh", "means_platoons", "means_vehicles",
           "lane_changes_ordered", "lane_changes_made", "safety_hard_braking",
           "safety_ttc_conflicts", "energy_fuel_l_per_100km", "counts_control_steps",
           "counts_skipped_steps", "counts_sent_left", "counts_sent_right",
           "counts_speeds_advised")

ks = None


def setUpModule():
    global ks
    ks = bridge()
    try:
        import distributed  # noqa: F401
    except ImportError as exc:
        if os.environ.get("KORRIN_SUMO_TESTS") == "require":
            raise
        raise unittest.SkipTest("dask.distributed is missing: %s" % exc)


def environment():
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    return env


def command(*args):
    return [sys.executable, "-m", "korrin_sumo", "sweep"] + list(args)


def sweep(*args, timeout=300):
    return subprocess.run(command(*args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True,
                          env=environment(), cwd=ROOT, timeout=timeout)


def rows_of(directory):
    with open(os.path.join(directory, "runs.csv"), newline="") as f:
        return list(csv.DictReader(f))


def run_key(row):
    return (float(row["share"]), int(row["seed"]), row["controller"])


def figures(row):
    return tuple(row[name] for name in FIGURES)


def by_key(rows):
    found = {}
    for row in rows:
        found.setdefault(run_key(row), []).append(row)
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Temporary(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korrin-sweep-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def out(self, name):
        return os.path.join(self.dir, name)


class LocalGrid(Temporary):
    """2 shares × 2 seeds × 2 modes on a LocalCluster of 2 workers."""

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="korrin-sweep-grid-")
        cls.grid = os.path.join(cls.shared, "grid")
        cls.done = sweep(*(GRID + ["--workers", "2", "--out", cls.grid]))
        cls.rows = rows_of(cls.grid) if cls.done.returncode == 0 else []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def test_every_run_once_and_the_figures_agree(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        runs = by_key(self.rows)
        self.assertEqual(sorted(runs), sorted(
            (share, seed, control) for share in (0.2, 0.8) for seed in (1, 2)
            for control in ("korrin", "none")))
        self.assertTrue(all(len(r) == 1 for r in runs.values()))
        for row in self.rows:
            self.assertEqual(row["error"], "")
            self.assertGreater(float(row["wall_s"]), 0)
            self.assertGreater(int(row["totals_outflow"]), 0)
        # Control does something at 0.8: members change lanes, speeds are
        # advised; without control nothing is.
        controlled = [r for r in self.rows if r["controller"] == "korrin"]
        self.assertGreater(sum(int(r["counts_speeds_advised"]) for r in controlled), 0)
        self.assertEqual(sum(int(r["counts_speeds_advised"]) + int(r["lane_changes_ordered"])
                             for r in self.rows if r["controller"] == "none"), 0)

        with open(os.path.join(self.grid, "sweep.json")) as f:
            result = json.load(f)
        self.assertEqual(result["runs"], {"planned": RUNS, "finished": RUNS,
                                          "failed": 0, "missing": 0})
        self.assertEqual(len(result["groups"]), 4)
        for group in result["groups"]:
            members = [r for r in self.rows
                       if float(r["share"]) == group["share"]
                       and r["controller"] == group["controller"]]
            self.assertEqual(group["seeds"], [1, 2])
            for name in ("totals_travel_time_s", "totals_outflow_per_hour",
                         "means_intensity", "means_intensity_more_2veh"):
                values = [float(r[name]) for r in members if r[name] != ""]
                e = group[name]
                self.assertEqual(e["n"], len(values))
                self.assertAlmostEqual(e["mean"], sum(values) / len(values))
                low, high = e["ci95"]
                self.assertLessEqual(low, e["mean"])
                self.assertGreaterEqual(high, e["mean"])
                # Two values: t(0.975, 1) = 12.706 times half their distance,
                # clipped to what the measure can be (a share: 0 to 1).
                half = 12.7062047 * abs(values[0] - values[1]) / 2
                top = 1.0 if name == "means_intensity_more_2veh" else float("inf")
                self.assertAlmostEqual(low, max(e["mean"] - half, 0.0), places=4)
                self.assertAlmostEqual(high, min(e["mean"] + half, top), places=4)
        self.assertGreater(os.path.getsize(os.path.join(self.grid, "sweep.png")), 10000)
        self.assertIn("travel time", self.done.stdout)

    def test_a_run_in_the_sweep_is_the_run_on_its_own(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        alone = self.out("alone")
        done = subprocess.run(
            [sys.executable, "-m", "korrin_sumo", "run", "--duration", "30",
             "--length", "500", "--share", "0.8", "--seed", "2", "--out", alone],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            env=environment(), cwd=ROOT, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        with open(os.path.join(alone, "summary.json")) as f:
            summary = json.load(f)
        from korrin_sumo.sweep import ledger
        from korrin_sumo.run.parameters import Parameters
        expected = ledger.make_row(Parameters(**summary["parameters"]), summary, None)
        row = by_key(self.rows)[(0.8, 2, "korrin")][0]
        for name in FIGURES:
            want = expected[name]
            self.assertEqual(row[name], "" if want is None else str(want), name)

    def test_a_cluster_of_separate_processes(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        port = free_port()
        address = "tcp://127.0.0.1:%d" % port
        env = environment()
        logs = open(self.out("cluster.log"), "w")
        self.addCleanup(logs.close)
        # The dask command, on the interpreter of the tests.
        dask = [sys.executable, "-m", "dask"]
        processes = [subprocess.Popen(
            dask + ["scheduler", "--host", "127.0.0.1", "--port", str(port),
             "--no-dashboard"], env=env, stdout=logs, stderr=logs)]
        for _ in range(2):
            processes.append(subprocess.Popen(
                dask + ["worker", address, "--nthreads", "1", "--host", "127.0.0.1",
                 "--no-dashboard"], env=env, stdout=logs, stderr=logs))

        def stop():
            for p in reversed(processes):
                p.terminate()
            for p in processes:
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.addCleanup(stop)
        done = sweep(*(GRID + ["--scheduler", address, "--timeout", "60",
                               "--out", self.out("cluster")]))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIn("workers at " + address, done.stdout)
        local = {k: figures(r[0]) for k, r in by_key(self.rows).items()}
        remote = by_key(rows_of(self.out("cluster")))
        self.assertTrue(all(len(r) == 1 for r in remote.values()))
        self.assertEqual({k: figures(r[0]) for k, r in remote.items()}, local)


class ThreeControllers(Temporary):
    """korrin, none and simpla on the same seeds: paired differences, and
    a runs.csv of the former kind (with a `control` column) resumed."""

    ARGS = ["--shares", "0.5", "--seeds", "1-3", "--duration", "30", "--length", "500",
            "--flow", "2400", "--workers", "3"]

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="korrin-sweep-three-")
        cls.grid = os.path.join(cls.shared, "three")
        cls.done = sweep(*(cls.ARGS + ["--controllers", "korrin,none,simpla",
                                       "--out", cls.grid]))
        cls.rows = rows_of(cls.grid) if cls.done.returncode == 0 else []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def test_every_row_once_and_the_paired_differences(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        runs = by_key(self.rows)
        self.assertEqual(sorted(runs), sorted((0.5, seed, c) for seed in (1, 2, 3)
                                              for c in ("korrin", "none", "simpla")))
        self.assertTrue(all(len(r) == 1 and r[0]["error"] == "" for r in runs.values()))
        simpla = [r[0] for k, r in runs.items() if k[2] == "simpla"]
        self.assertGreater(sum(float(r["platooning_follower_s"]) for r in simpla), 0)
        with open(os.path.join(self.grid, "sweep.json")) as f:
            result = json.load(f)
        self.assertEqual([g["controller"] for g in result["groups"]],
                         ["korrin", "none", "simpla"])
        pairs = [(d["first"], d["second"]) for d in result["differences"]]
        self.assertEqual(pairs, [("korrin", "none"), ("simpla", "none"), ("korrin", "simpla")])
        from scipy.stats import t
        from korrin_sumo.sweep.statistics import MEASURES, resolution
        measured = [name for name, _, _ in MEASURES if name in self.rows[0]]
        self.assertIn("totals_travel_time_s", measured)
        for d in result["differences"]:
            self.assertEqual(d["seeds"], [1, 2, 3])
            for name in measured:
                if any(runs[(0.5, s, c)][0][name] == "" for s in (1, 2, 3)
                       for c in (d["first"], d["second"])):
                    continue
                values = [float(runs[(0.5, s, d["first"])][0][name])
                          - float(runs[(0.5, s, d["second"])][0][name]) for s in (1, 2, 3)]
                mean = sum(values) / 3
                sd = (sum((v - mean) ** 2 for v in values) / 2) ** 0.5
                half = t.ppf(0.975, 2) * sd / 3 ** 0.5
                e = d[name]
                self.assertEqual(e["n"], 3)
                self.assertAlmostEqual(e["mean"], mean, places=9)
                self.assertAlmostEqual(e["ci95"][0], mean - half, places=9)
                self.assertAlmostEqual(e["ci95"][1], mean + half, places=9)
                # a seed is higher or lower by the measure's resolution or more
                step = max(resolution(name), 1e-300)
                self.assertEqual((e["higher"], e["lower"], e["equal"]),
                                 (sum(v >= step for v in values), sum(v <= -step for v in values),
                                  sum(abs(v) < step for v in values)))
            # A measure runs.csv lacks is there, without figures.
            for name, _, _ in MEASURES:
                if name not in self.rows[0]:
                    self.assertEqual(d[name]["n"], 0)
        for name in ("sweep.png", "sweep-differences.png"):
            self.assertGreater(os.path.getsize(os.path.join(self.grid, name)), 10000)
        first = format(result["differences"][0]["totals_travel_time_s"]["mean"], "+.1f")
        if float(first) == 0:
            first = first.lstrip("+-")
        self.assertIn("korrin \u2212 none, share 0.5: travel time %s s"
                      % first.replace("-", "\u2212"), self.done.stdout)
        self.assertIn("of 3 seeds", self.done.stdout)

    def test_share_0_is_one_traffic_and_a_study_of_its_sweeps(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        # With no connected vehicle the three controllers drive the same
        # traffic: the studies run share 0 for no control alone.
        zero = self.out("zero")
        done = sweep(*([a if a != "0.5" else "0" for a in self.ARGS]
                       + ["--controllers", "korrin,none,simpla", "--out", zero]))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        runs = by_key(rows_of(zero))
        for seed in (1, 2, 3):
            self.assertEqual({figures(runs[(0.0, seed, c)][0])
                              for c in ("korrin", "none", "simpla")},
                             {figures(runs[(0.0, seed, "none")][0])})
        # That sweep with no control alone, and the sweep of share 0.5: one
        # study, as studies/combine.py makes it.
        alone = self.out("alone")
        shutil.copytree(zero, alone)
        with open(os.path.join(zero, "runs.csv"), newline="") as f:
            lines = f.read().splitlines(True)
        with open(os.path.join(alone, "runs.csv"), "w", newline="") as f:
            f.write("".join(lines[:1] + [line for line in lines[1:] if ",none," in line]))
        import importlib.util
        spec = importlib.util.spec_from_file_location(
            "combine", os.path.join(ROOT, "studies", "combine.py"))
        combine = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(combine)
        study = self.out("study")
        drawn = combine.combine(study, [alone, self.grid])
        self.assertEqual(sorted(os.path.basename(p) for p in drawn),
                         ["sweep-differences.png", "sweep.png"])
        self.assertEqual(len(rows_of(study)), 12)
        with open(os.path.join(study, "sweep.json")) as f:
            result = json.load(f)
        with open(os.path.join(self.grid, "sweep.json")) as f:
            own = json.load(f)
        self.assertEqual(result["dimensions"]["share"], [0.0, 0.5])
        self.assertEqual(result["parameters"]["shares"], [0.0, 0.5])
        self.assertEqual([(g["share"], g["controller"]) for g in result["groups"]],
                         [(0.0, "none"), (0.5, "korrin"), (0.5, "none"), (0.5, "simpla")])
        self.assertEqual(result["groups"][1:], own["groups"])
        self.assertEqual(result["differences"], own["differences"])
        with self.assertRaises(ValueError):
            combine.combine(self.out("twice"), [alone, alone])

    def test_a_former_runs_csv_resumes(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        # runs.csv as it was written before the controllers: `control`,
        # the figures by their own names, no simpla columns; with and
        # without the road's speed and lane columns; seed 3 of korrin
        # missing.
        from korrin_sumo.sweep import ledger
        names = {"inflow": "totals_inflow", "outflow": "totals_outflow",
                 "outflow_per_hour": "totals_outflow_per_hour",
                 "travel_time_s": "totals_travel_time_s", "intensity": "means_intensity",
                 "intensity_more_2veh": "means_intensity_more_2veh",
                 "platoons": "means_platoons", "vehicles": "means_vehicles",
                 "control_steps": "counts_control_steps",
                 "skipped_steps": "counts_skipped_steps", "sent_left": "counts_sent_left",
                 "sent_right": "counts_sent_right", "lane_changes": "counts_lane_changes",
                 "speeds_advised": "counts_speeds_advised", "wall_s": "wall_s",
                 "error": "error"}
        road = ["share", "seed", "control", "duration", "flow", "length", "step_length",
                "interval", "control_every"]
        driving = ["speed_limit", "speed_spread", "speed_writes", "lane_change_s", "lane_hold"]
        # Without the speed and lane columns its runs are of the road as it
        # was then: 120 km/h, instant writes, lane changes at once, held 3 s.
        # A sweep of today's defaults does not count them as its own; one of
        # those options does.
        before = ["--speed-limit", "120", "--speed-writes", "instant",
                  "--lane-change-s", "0", "--lane-hold", "3s"]
        # Runs made before the collision check was an option had SUMO's.
        sumo_check = ["--collision-check", "sumo"]
        for former, options in ((road + driving, sumo_check), (road, before + sumo_check)):
            with self.subTest(columns=len(former)):
                out = self.out("former%d" % len(former))
                os.makedirs(out)
                kept = [dict(r, **({"lane_change_s": "0.0", "lane_hold": "3s",
                                    "speed_limit": "120.0", "speed_writes": "instant"}
                                   if options != sumo_check else {})) for r in self.rows
                        if r["controller"] != "simpla"
                        and (r["controller"], r["seed"]) != ("korrin", "3")]
                with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
                    writer = csv.writer(f, lineterminator="\n")
                    writer.writerow(former + list(names))
                    # then korrin's flows 1.02 - S and S drove S / 1.02: the
                    # runs of share 0.5 today were asked for 0.51
                    for r in kept:
                        writer.writerow([str(r["controller"] == "korrin") if name == "control"
                                         else repr(float(r[name]) * 1.02) if name == "share"
                                         else r[name] for name in former]
                                        + [r.get(name, "0") for name in names.values()])
                if options != sumo_check:
                    done = sweep(*(self.ARGS + sumo_check + ["--out", out, "--resume"]))
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr[-3000:])
                    self.assertIn("not in this sweep", done.stderr)
                done = sweep(*(self.ARGS + options + ["--out", out, "--resume"]))
                self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                self.assertIn("6 runs, 5 already in", done.stdout)
                rows = rows_of(out)
                self.assertEqual(list(rows[0]), list(ledger.COLUMNS))
                self.assertEqual(sorted(by_key(rows)), sorted(
                    (0.5, s, c) for s in (1, 2, 3) for c in ("korrin", "none")))
                self.assertEqual({(r["lane_change_s"], r["lane_hold"]) for r in rows},
                                 {("0.0", "3s") if options != sumo_check
                                  else ("3.0", "next-write")})
                # The kept runs keep the figures the file had, and no others.
                held = [n for n in names.values() if n in ledger.RESULT_COLUMNS
                        and n not in ("wall_s", "error")]
                old = {run_key(r): tuple(r[n] for n in held) for r in kept}
                self.assertEqual({run_key(r): tuple(r[n] for n in held) for r in rows
                                  if run_key(r) in old}, old)
                self.assertTrue(all(r["totals_delay_s"] == "" for r in rows
                                    if run_key(r) in old))
                if options == sumo_check:
                    # The run made again is the run of the three-controller sweep.
                    again = by_key(rows)[(0.5, 3, "korrin")][0]
                    self.assertEqual(figures(again),
                                     figures(by_key(self.rows)[(0.5, 3, "korrin")][0]))


class VariedGrid(Temporary):
    """Options beyond the share as dimensions (--vary), one of them
    compared against a reference level (--against), and resumed."""

    ARGS = ["--shares", "0.5", "--seeds", "1-2", "--duration", "30", "--length", "500",
            "--vary", "lane_change_s=0,3", "--vary", "korrin_acts=lanes,speeds;lanes",
            "--against", "lane_change_s=3", "--workers", "2"]

    def test_every_combination_once_its_levels_compared_and_the_grid_held(self):
        out = self.out("varied")
        done = sweep(*(self.ARGS + ["--trajectories", "--trajectory-every", "1",
                                    "--out", out]))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        rows = rows_of(out)
        # korrin's acts do not change the runs without control: made once
        runs = sorted((r["lane_change_s"], r["korrin_acts"], r["controller"], r["seed"])
                      for r in rows)
        self.assertEqual(runs, sorted(
            (lc, acts, c, seed) for lc in ("0.0", "3.0") for seed in ("1", "2")
            for acts, c in (("lanes,speeds", "korrin"), ("lanes", "korrin"),
                            ("lanes,speeds", "none"))))
        withheld = {r["korrin_acts"]: int(r["control_speed_writes_withheld"])
                    for r in rows if r["controller"] == "korrin"}
        self.assertEqual(withheld["lanes,speeds"], 0)
        self.assertGreater(withheld["lanes"], 0)
        self.assertEqual(len(os.listdir(os.path.join(out, "trajectories"))), 12)
        with open(os.path.join(out, "sweep.json")) as f:
            result = json.load(f)
        self.assertEqual(result["dimensions"]["lane_change_s"], [0.0, 3.0])
        self.assertEqual(result["dimensions"]["korrin_acts"], ["lanes,speeds", "lanes"])
        self.assertEqual(result["against"], {"lane_change_s": 3.0,
                                             "korrin_acts": "lanes,speeds"})
        self.assertIsNone(result["parameters"]["lane_change_s"])
        self.assertEqual(len(result["groups"]), 6)
        pairs = {(e["lane_change_s"], e["korrin_acts"]) for e in result["differences"]}
        self.assertEqual(pairs, {(lc, a) for lc in (0.0, 3.0)
                                 for a in ("lanes,speeds", "lanes")})
        levels = {(e["option"], e["level"], e.get("controller") or e["first"])
                  for e in result["levels"]}
        self.assertEqual(levels, {("lane_change_s", 0.0, c) for c in ("korrin", "none")}
                         | {("korrin_acts", "lanes", "korrin")})
        self.assertIn("lane_change_s 0 \u2212 3 in (korrin \u2212 none), share 0.5, "
                      "korrin_acts lanes: ", done.stdout)
        # one panel per option of the sensitivity figure
        self.assertGreater(os.path.getsize(os.path.join(out, "sweep-sensitivity.png")), 10000)
        for extra, words in ((["--vary", "lane_change_s=0,3"], "korrin_acts lanes,speeds; "
                              "lanes there, lanes,speeds (not varied) now"),
                             (["--duration", "60"], "duration 30 there, 60 now")):
            with self.subTest(extra=extra):
                args = self.ARGS[:6] + extra + ["--workers", "2"] if extra[0] == "--vary" \
                    else self.ARGS + extra
                again = sweep(*(args + ["--out", out, "--resume"]))
                self.assertEqual(again.returncode, 2, again.stdout + again.stderr)
                self.assertEqual(again.stderr.strip().splitlines(), [
                    "korrin_sumo sweep: error: the sweep in %s is of another grid: %s; "
                    "resume with the same options, or choose another --out" % (out, words)])
        again = sweep(*(self.ARGS + ["--out", out, "--resume"]))
        self.assertEqual(again.returncode, 0, again.stderr[-3000:])
        self.assertIn("12 runs, 12 already in %s, none left to run"
                      % os.path.join(out, "runs.csv"), again.stdout)


class Faults(Temporary):

    def grid(self):
        from korrin_sumo.run.parameters import Parameters
        from korrin_sumo.sweep.grid import Grid
        return Grid(Parameters(duration=30, length=500), {"share": [0.2, 0.8], "seed": [1, 2]})

    def in_process(self, out, task, **kw):
        from korrin_sumo.sweep.engine import Engine
        from korrin_sumo.sweep.runner import sweep as run_sweep
        stream = io.StringIO()
        status = run_sweep(self.grid(), out, Engine(workers=2), stream=stream,
                           task=task, **kw)
        return status, stream.getvalue()

    def test_a_run_that_raises_is_recorded_and_the_rest_go_on(self):
        from tests.support import sweep_tasks
        out = self.out("failing")
        status, text = self.in_process(out, sweep_tasks.failing_seed_2)
        self.assertEqual(status, 1)
        rows = by_key(rows_of(out))
        self.assertEqual(len(rows), RUNS)
        for (share, seed, _), (row,) in rows.items():
            if seed == 2:
                self.assertEqual(row["error"],
                                 "RuntimeError: seed 2 refused, share %g" % share)
                self.assertEqual(row["totals_travel_time_s"], "")
            else:
                self.assertEqual(row["error"], "")
                self.assertNotEqual(row["means_intensity"], "")
        self.assertEqual(text.count("failed: share"), 4)
        self.assertIn("failed: share 0.8, seed 2, none: RuntimeError", text)
        with open(os.path.join(out, "sweep.json")) as f:
            result = json.load(f)
        self.assertEqual(result["runs"]["failed"], 4)
        self.assertTrue(all(g["seeds"] == [1] for g in result["groups"]))
        # Resumed, the failed runs run again (here they fail again) and the
        # finished ones are kept as they were.
        before = {k: r for k, r in rows.items() if k[1] == 1}
        status, _ = self.in_process(out, sweep_tasks.failing_seed_2, resume=True)
        self.assertEqual(status, 1)
        again = by_key(rows_of(out))
        self.assertTrue(all(len(r) == 1 for r in again.values()))
        self.assertEqual({k: again[k] for k in before}, before)

    def test_a_worker_killed_mid_run(self):
        from tests.support import sweep_tasks
        os.environ[sweep_tasks.MARKS] = self.dir
        self.addCleanup(os.environ.pop, sweep_tasks.MARKS, None)
        out = self.out("killed")
        status, text = self.in_process(out, sweep_tasks.killing_once)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "killed")))
        self.assertEqual(status, 0, text)
        rows = by_key(rows_of(out))
        self.assertEqual(len(rows), RUNS)
        self.assertTrue(all(len(r) == 1 and r[0]["error"] == "" for r in rows.values()))

    def test_a_sumo_error_is_recorded_with_sumos_message(self):
        from tests.support import sweep_tasks
        out = self.out("sumo-error")
        status, text = self.in_process(out, sweep_tasks.sumo_error_seed_2)
        self.assertEqual(status, 1, text)
        rows = by_key(rows_of(out))
        self.assertEqual(len(rows), RUNS)
        for (_, seed, _), (row,) in rows.items():
            if seed == 2:
                self.assertEqual(row["error"],
                                 "TraCIException: Vehicle 'ghost' is not known.")
            else:
                self.assertEqual(row["error"], "")
        self.assertIn("seed 2, korrin: TraCIException: Vehicle 'ghost' is not known.", text)
        self.assertNotIn("Swig", text)

    def test_interrupted_then_resumed(self):
        out = self.out("interrupted")
        args = ["--shares", "0.5,1", "--seeds", "1-4", "--duration", "120",
                "--length", "500", "--workers", "2", "--out", out]
        # In a process group of its own, which gets the SIGINT as a
        # terminal's Ctrl-C would give it: to the sweep and its workers.
        sweeping = subprocess.Popen(command(*args), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, universal_newlines=True,
                                    env=environment(), cwd=ROOT,
                                    start_new_session=True)
        path = os.path.join(out, "runs.csv")
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and sweeping.poll() is None:
            if os.path.exists(path) and len(rows_of(out)) >= 2:
                break
            time.sleep(0.1)
        os.killpg(sweeping.pid, signal.SIGINT)
        stdout, stderr = sweeping.communicate(timeout=120)
        self.assertEqual(sweeping.returncode, 130, stdout + stderr[-3000:])
        self.assertIn("go on with --resume", stdout)
        self.assertNotIn("Traceback", stderr)
        first = rows_of(out)
        self.assertGreaterEqual(len(first), 2)
        self.assertLess(len(first), 16)
        # A line torn by a crash in the middle of its write is left out.
        with open(path, "a") as f:
            f.write("0.5,3,Tr")
        done = sweep(*(args + ["--resume"]))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIn("%d already in" % len(first), done.stdout)
        rows = rows_of(out)
        self.assertEqual(len(rows), 16)
        runs = by_key(rows)
        self.assertEqual(len(runs), 16)
        self.assertEqual(rows[:len(first)], first)


class FigureAxes(unittest.TestCase):
    """What the sweep figures put along x and how they split their lines:
    the demand asked where the sweep varies it (on the on-ramp with the
    ramp's), one share one place on a 0 to 1 axis, at most MAX_SERIES
    lines a panel."""

    def test_axis_and_facets(self):
        from korrin_sumo.sweep.sweep_plots import MAX_SERIES, Axis, _facets
        p = {"road": "on-ramp", "ramp_flow": 900.0, "interval": 60.0, "warmup": 60.0,
             "duration": 600.0}

        def entries(flows, shares, models, controllers=("korrin", "none", "simpla")):
            return [{"flow": f, "share": s, "connected_model": m, "controller": c}
                    for f in flows for s in shares for m in models for c in controllers]

        cases = [   # flows, shares, models: x by demand, its values, facets' sizes
            ((2400.0, 3400.0), (0.5,), ("krauss",), True, [3300.0, 4300.0], [3]),
            ((3000.0,), (0.25, 0.5), ("krauss",), False, [0.25, 0.5], [3]),
            ((3000.0,), (0.5, 1.0), ("krauss", "cacc"), False, [0.5, 1.0], [6]),
            ((2400.0, 3400.0), (0.5, 1.0), ("krauss",), True, [3300.0, 4300.0], [6]),
            ((2400.0, 3400.0), (0.5, 1.0), ("krauss", "cacc"), True, [3300.0, 4300.0],
             [6, 6]),
            ((2400.0, 3400.0), (0.5,), ("krauss", "idm", "acc", "cacc"), True,
             [3300.0, 4300.0], [6, 6]),
        ]
        for flows, shares, models, by_demand, xs, sizes in cases:
            with self.subTest(flows=flows, shares=shares, models=models):
                found = entries(flows, shares, models)
                axis = Axis(p, found)
                self.assertEqual(axis.by_demand, by_demand)
                self.assertEqual(sorted({axis.x(e) for e in found}), xs)
                facets = _facets(found, ["korrin", "none", "simpla"],
                                 lambda e: e["controller"], axis)
                self.assertEqual([len(f) for f in facets], sizes)
                self.assertTrue(all(len(f) <= MAX_SERIES for f in facets))
                # every series drawn once
                self.assertEqual(sum(sizes), 3 * len(models) * (len(shares) if by_demand
                                                                  else len(flows)))

    def test_a_marker_of_its_own_for_every_connected_model(self):
        # IDM and SUMO's default CACC once shared the square
        from korrin_sumo.bridge.models import CONNECTED_MODELS
        from korrin_sumo.sweep.sweep_plots import _MODEL_MARKERS
        self.assertGreaterEqual(len(set(_MODEL_MARKERS)), len(CONNECTED_MODELS))

    def test_the_title_names_the_ramp_demands_varied(self):
        # a sweep that varies the ramp's demand has no ramp_flow of its own:
        # its title gave SUMO's default of 600 veh/h instead of its levels
        from korrin_sumo.sweep.sweep_plots import _demand
        p = {"road": "on-ramp", "ramp_flow": None, "flows": [3000.0, 4800.0]}
        self.assertEqual(_demand(p, {"ramp_flow": [1000.0, 400.0]}),
                         "demands 3000; 4800 veh/h + ramp 1000; 400 veh/h")
        self.assertEqual(_demand(dict(p, ramp_flow=900.0)),
                         "demands 3000; 4800 veh/h + ramp 900 veh/h")


class BadArguments(Temporary):

    def test_one_line_and_status_2_before_any_run(self):
        closed = free_port()
        existing = self.out("existing")
        os.makedirs(existing)
        with open(os.path.join(existing, "runs.csv"), "w") as f:
            f.write("share,seed\n")
        # The runs of a sweep of another duration.
        from korrin_sumo.sweep.ledger import Ledger, make_row
        from korrin_sumo.run.parameters import Parameters
        other = self.out("other")
        os.makedirs(other)
        ledger = Ledger(other)
        ledger.start([make_row(Parameters(duration=20, share=0.5, seed=1), None, "x")])
        ledger.close()
        # The same runs with the DesLane write held 3 s.
        held = self.out("held")
        os.makedirs(held)
        ledger = Ledger(held)
        ledger.start([make_row(Parameters(duration=10, share=0.5, seed=1, controller=c,
                                          lane_hold="3s"), None, "x") for c in ("korrin", "none")])
        ledger.close()
        cases = [
            (["--shares", "0.2,1.5"], "between 0 and 1"),
            (["--shares", "0.2,x"], "not a share"),
            (["--shares", "-0.1,0.5"], "between 0 and 1, not -0.1"),
            (["--seeds", "1-2147483648"], "2147483647"),
            (["--seeds", "-5"], "between 0 and"),
            (["--timeout", "inf"], "--timeout"),
            (["--step-length", "1", "--interval", "1.5"], "--interval"),
            (["--duration", "10.05"], "--duration"),
            (["--seeds", "5-1"], "empty seed range"),
            (["--seeds", ""], "not a seed"),
            (["--workers", "0"], "--workers"),
            (["--controllers", "korrin,vissim"], "not a controller"),
            (["--simpla-join-s", "0"], "--simpla-join-s"),
            (["--duration", "-1"], "duration"),
            (["--flow", "nan"], "flow"),
            (["--warmup", "10"], "--warmup"),
            (["--warmup", "-5"], "--warmup"),
            (["--scheduler", "tcp://127.0.0.1:%d" % closed, "--timeout", "1"],
             "no Dask scheduler answers"),
            (["--out", existing], "--resume"),
            (["--out", existing, "--resume"], "other columns"),
            (["--out", other, "--resume"], "not in this sweep"),
            (["--out", held, "--resume"], "not in this sweep"),
            (["--speed-writes", "soft"], "--speed-writes"),
            (["--seeds", "1-20000000"], "at most 100000 runs"),
            (["--vary", "nope=1"], "'nope' is not an option of a run"),
            (["--vary", "share=0.2,0.4"], "share is given twice (also by --shares)"),
            (["--vary", "lane_change_s=0,30"], "--lane-change-s must lie between 0 and 10"),
            (["--vary", "lane-change-s"], "NAME=V1,V2"),
            (["--against", "lane_change_s=0"], "does not vary lane_change_s"),
            (["--shares", "0,0.1,0.2,0.3,0.4", "--seeds", "1-20001"], "at most 100000 runs"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                out = args[args.index("--out") + 1] if "--out" in args else self.out("bad")
                full = ["--shares", "0.5", "--seeds", "1", "--duration", "10",
                        "--out", out] + args
                started = time.monotonic()
                done = sweep(*full, timeout=120)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(done.stdout, "")
                if out not in (existing, other, held):
                    self.assertFalse(os.path.exists(out))
                self.assertLess(time.monotonic() - started, 60)
        with open(os.path.join(existing, "runs.csv")) as f:
            self.assertEqual(f.read(), "share,seed\n")


if __name__ == "__main__":
    unittest.main()
