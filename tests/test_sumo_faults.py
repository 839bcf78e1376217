"""What runs and sweeps do when they are stopped or fail, on real SUMO and
real Dask: Ctrl-C, SIGTERM and kill -9 at staged moments (the process
waits at a named point, KORRIN_SUMO_PAUSE, until it is signalled), two
processes for one DIR, a full disk, SUMO's own failures, and what a
sweep's cluster listens on.  Whatever happens, DIR holds one run's
outputs, whole, and nothing is left beside it or in TMPDIR."""

import http.client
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
import urllib.request

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHORT = ["--duration", "10", "--length", "500"]


def environment(**extra):
    import korrin
    env = dict(os.environ)
    env.pop("KORRIN_SUMO_PAUSE", None)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    env.update(extra)
    return env


def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def snapshot(directory):
    """Every file under `directory`: its path there and its bytes."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


class Child:
    """`python3 -m korrin_sumo ARGS`, stopped at `pause` if given."""

    def __init__(self, args, tmp, pause=None, **env):
        if pause:
            env["KORRIN_SUMO_PAUSE"] = pause
        self.process = subprocess.Popen(
            [sys.executable, "-m", "korrin_sumo"] + list(args), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            env=environment(TMPDIR=tmp, **env), cwd=tmp, preexec_fn=default_sigint,
            start_new_session=True)     # a process group of its own, as at a terminal
        self.pid = self.process.pid
        self.marker = None
        if pause:
            # Nothing else comes on stderr before the marker.
            self.marker = self.process.stderr.readline()
            if self.marker != "korrin_sumo: paused at %s\n" % pause:
                self.process.kill()
                out, err = self.process.communicate()
                raise AssertionError("no pause at %s: %r" % (pause, self.marker + err))

    def signal(self, number):
        os.kill(self.pid, number)
        return self.end()

    def signal_group(self, number):
        """As a terminal's Ctrl-C does: to every process of the group."""
        os.killpg(self.pid, number)
        return self.end()

    def go_on(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()

    def stop(self):
        """Ended however the test ended."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()

    def end(self, timeout=120):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err


def run(tmp, *args, **env):
    return Child(["run"] + list(args), tmp, **env).end()


class Faults(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-faults-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def small_disk(self):
        """A file system of 256 kB; the caller unmounts it."""
        disk = os.path.join(self.tmp, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            os.rmdir(disk)
            self.skipTest("cannot mount a small file system here: %s" % mounted.stdout)
        return disk

    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=self.dir, prefix="case-")
        self.scratch = os.path.join(self.tmp, "scratch")   # the children's TMPDIR
        os.mkdir(self.scratch)
        self.out = os.path.join(self.tmp, "out")

    def child(self, args, pause=None, **env):
        child = Child(args, self.scratch, pause, **env)
        self.addCleanup(child.stop)
        return child

    def run_into(self, out, *args, **env):
        return self.child(["run", "--out", out] + list(args), **env).end()

    def previous(self):
        """A finished run in DIR: its files."""
        status, _, err = self.run_into(self.out, *SHORT, "--seed", "1")
        self.assertEqual(status, 0, err)
        return snapshot(self.out)

    def assert_clean(self):
        """Nothing beside DIR but DIR, nothing in TMPDIR."""
        self.assertEqual([n for n in os.listdir(self.tmp) if n not in ("out", "scratch")], [])
        self.assertEqual(os.listdir(self.scratch), [])

    def assert_one_line(self, err, line):
        self.assertEqual(err, line + "\n")


class Staged(Faults):
    """A signal at a staged moment of a run: one line, and DIR is the
    previous run's or the new one's, whole."""

    CASES = [
        # where, signal, exit status, line, what DIR holds then
        ("binding", signal.SIGINT, 130, "interrupted", "previous"),   # import libsumo
        ("start", signal.SIGTERM, 143, "terminated", "previous"),
        ("step", signal.SIGINT, 130, "interrupted", "previous"),
        ("step", signal.SIGTERM, 143, "terminated", "previous"),
        ("swap", signal.SIGINT, 130, "interrupted", "new"),     # between the renames
        ("swap", signal.SIGTERM, 143, "terminated", "new"),
    ]

    def test_signals(self):
        before = self.previous()
        kept = os.path.join(self.dir, "kept")
        shutil.copytree(self.out, kept)
        for where, number, status, word, holds in self.CASES:
            with self.subTest(where=where, signal=number):
                child = self.child(["run", "--out", self.out, *SHORT, "--seed", "2"],
                                   pause=where)
                code, out, err = child.signal(number)
                self.assertEqual(code, status, err)
                self.assert_one_line(err, "korrin_sumo run: %s" % word)
                self.assertEqual(out, "")
                now = snapshot(self.out)
                if holds == "previous":
                    self.assertEqual(now, before)
                else:
                    self.assertEqual(sorted(now), sorted(before))
                    self.assertEqual(json.loads(now["summary.json"])["parameters"]["seed"], 2)
                    # back to the previous run's outputs for the next case
                    shutil.rmtree(self.out)
                    shutil.copytree(kept, self.out)
                self.assert_clean()

    def test_a_signal_once_the_status_is_known(self):
        # The command is done and its outputs in place: a signal before the
        # process ends changes neither, and gives no traceback.
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                child = self.child(["run", "--out", self.out, *SHORT, "--seed", "2"],
                                   pause="finished")
                code, out, err = child.signal(number)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("outputs in %s" % self.out, out)
                self.assertEqual(json.loads(snapshot(self.out)["summary.json"])
                                 ["parameters"]["seed"], 2)
                self.assert_clean()

    def test_kill_9_and_the_next_run(self):
        before = self.previous()
        # Killed in the run: the folder it wrote into and its scratch files
        # stay until the next process for DIR; DIR is the previous run's.
        self.child(["run", "--out", self.out, *SHORT, "--seed", "2"],
                   pause="step").signal(signal.SIGKILL)
        self.assertEqual(snapshot(self.out), before)
        self.assertEqual(len(os.listdir(self.scratch)), 1)
        # Killed between the renames: DIR is aside, the new run beside it.
        self.child(["run", "--out", self.out, *SHORT, "--seed", "3"],
                   pause="swap").signal(signal.SIGKILL)
        self.assertFalse(os.path.exists(self.out))
        # The next process for DIR puts the finished run in place, and the
        # next road removes what the killed processes left in TMPDIR.
        code, out, err = self.child(["plot", self.out]).end()
        self.assertEqual(code, 0, err)
        now = snapshot(self.out)
        self.assertEqual(sorted(now), sorted(before))
        self.assertEqual(json.loads(now["summary.json"])["parameters"]["seed"], 3)
        code, _, err = self.run_into(self.out, *SHORT)
        self.assertEqual(code, 0, err)
        self.assert_clean()

    def test_one_process_per_dir(self):
        holder = self.child(["run", "--out", self.out, *SHORT], pause="step")
        for args in (["run", "--out", self.out, *SHORT],
                     ["sweep", "--shares", "0", "--seeds", "1", "--out", self.out, *SHORT],
                     ["plot", self.out]):
            with self.subTest(command=args[0]):
                code, out, err = self.child(args).end()
                self.assertEqual(code, 2, err)
                # plot has no --out to choose
                self.assert_one_line(
                    err, "korrin_sumo %s: error: %s is in use by another korrin_sumo process "
                    "(pid %d): wait for it to end%s"
                    % (args[0], self.out, holder.pid,
                       "" if args[0] == "plot" else ", or choose another --out"))
        holder.go_on()
        code, _, err = holder.end()
        self.assertEqual(code, 0, err)
        # A killed holder holds nothing.
        self.child(["run", "--out", self.out, *SHORT], pause="step").signal(signal.SIGKILL)
        code, _, err = self.run_into(self.out, *SHORT)
        self.assertEqual(code, 0, err)
        self.assert_clean()


class Failures(Faults):
    """SUMO's failures and a full disk: one line saying what failed, exit
    status 1, and no DIR left that the run would have made."""

    def fake_sumo_home(self, netconvert):
        home = tempfile.mkdtemp(dir=self.dir, prefix="sumo-home-")
        os.makedirs(os.path.join(home, "bin"))
        path = os.path.join(home, "bin", "netconvert")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + netconvert)
        os.chmod(path, 0o755)
        return home

    def test_one_line_each(self):
        writes_garbage = ('while [ $# -gt 0 ]; do [ "$1" = --output-file ] && out=$2; '
                          'shift; done\necho "<net><garbage" > "$out"\n')
        cases = [
            ({"KORRIN_SUMO_BINDING": "sumo"}, [],
             "KORRIN_SUMO_BINDING must be libsumo or traci or unset, not 'sumo'"),
            ({"SUMO_HOME": self.fake_sumo_home("echo 'Error: no memory' >&2; exit 3\n")}, [],
             "SUMO's netconvert failed to build the road (exit status 3): Error: no memory; "
             "check Debian's sumo package"),
            ({"SUMO_HOME": self.fake_sumo_home(writes_garbage)}, [],
             "SUMO could not load the road: Error: unexpected end of input"),
            # a display that does not answer
            ({"DISPLAY": "127.0.0.1:%d" % (closed_port() - 6000)}, ["--gui"],
             "sumo-gui ended at start-up (exit status 1): FXApp::openDisplay: unable to "
             "open display"),
        ]
        for env, args, line in cases:
            with self.subTest(line=line):
                code, out, err = self.run_into(self.out, *SHORT, *args, **env)
                self.assertEqual(code, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("korrin_sumo run: error: " + line), err)
                self.assertFalse(os.path.exists(self.out))
                self.assert_clean()

    def test_sumo_killed_under_traci(self):
        child = self.child(["run", "--out", self.out, *SHORT], pause="step",
                           KORRIN_SUMO_BINDING="traci")
        found = subprocess.run(["pgrep", "-P", str(child.pid)], stdout=subprocess.PIPE,
                               universal_newlines=True).stdout.split()
        self.assertEqual(len(found), 1)
        os.kill(int(found[0]), signal.SIGKILL)
        child.go_on()
        code, out, err = child.end()
        self.assertEqual(code, 1, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("korrin_sumo run: error: the connection to SUMO was lost", err)
        self.assertFalse(os.path.exists(self.out))
        self.assert_clean()

    def test_traci_says_nothing_of_its_own(self):
        # SSM devices need every vehicle deleted at the end, after which
        # SUMO is asked about no vehicle it no longer has; and traci's
        # own words while sumo opens its port are not shown.
        status, out, err = self.run_into(self.out, *SHORT, "--sumo-outputs", "ssm",
                                         KORRIN_SUMO_BINDING="traci")
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertNotIn("Retrying", out)
        self.assertTrue(os.path.exists(os.path.join(self.out, "sumo", "ssm.xml.gz")))

    def test_plot_of_a_summary_that_is_no_object(self):
        self.previous()
        with open(os.path.join(self.out, "summary.json"), "w") as f:
            f.write("[1, 2]\n")
        code, out, err = self.child(["plot", self.out]).end()
        self.assertEqual(code, 2, err)
        self.assert_one_line(err, "korrin_sumo plot: error: %s is not a run's summary "
                                  "(not a JSON object)" % os.path.join(self.out, "summary.json"))

    def test_a_full_disk(self):
        disk = self.small_disk()
        try:
            out = os.path.join(disk, "run")
            # Known before the run: the trajectories alone need more.
            code, _, err = self.child(["run", "--out", out, "--duration", "60",
                                       "--trajectories"]).end()
            self.assertEqual(code, 1, err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertRegex(err, r"^korrin_sumo run: error: not enough space in %s for "
                                  r"the outputs: at least [0-9.]+ [kM]B needed, [0-9.]+ "
                                  r"[kM]B free; free some space or choose another --out\n$"
                             % out)
            # Found at the end (korrin's console lines take more than the
            # check counts on).
            code, _, err = self.child(["run", "--out", out, "--duration", "120"]).end()
            self.assertEqual(code, 1, err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("korrin_sumo run: error: not enough space in %s" % out, err)
            self.assertEqual(os.listdir(disk), [])
        finally:
            subprocess.run(["umount", disk])
            os.rmdir(disk)
        self.assert_clean()


class Demand(unittest.TestCase):
    """A demand the road cannot take waits as unserved, at most
    QUEUE_LIMIT vehicles a lane of it in SUMO's insertion queue."""

    def test_unserved_demand_is_held_by_the_bridge(self):
        ks = bridge()
        from korrin_sumo.bridge.binding import api
        from korrin_sumo.bridge.traffic import QUEUE_LIMIT
        # 10,000 vehicles an hour on two lanes that take some 4,000.
        entered = set()
        with ks.open_road(seed=3, flow=10000, share=0.5, length=200.0) as vissim:
            road = vissim.road
            most = 0
            for step in range(3000):
                road.run_step()
                entered.update(road.state.sumo_id[no] for no in road.state.departed)
                if step % 10 == 0:
                    most = max(most, len(api.simulation.getPendingVehicles()))
            pending = set(api.simulation.getPendingVehicles())
            arrivals = list(road.traffic.arrivals)
            unserved = road.traffic.generated - road.state.departed_count
        self.assertLessEqual(most, 2 * QUEUE_LIMIT)
        self.assertEqual(len(pending), 2 * QUEUE_LIMIT)
        self.assertEqual(unserved, len(arrivals) - len(entered))
        self.assertGreater(unserved, 3 * QUEUE_LIMIT)    # the rest waits in the bridge
        # In the order they came, lane by lane: those SUMO has are the
        # first of their lane's arrivals.
        for lane in (1, 2):
            ids = [a.sumo_id for a in arrivals if a.lane == lane]
            known = [sid in entered or sid in pending for sid in ids]
            self.assertEqual(known, sorted(known, reverse=True))
            self.assertIn(False, known)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(pids):
    """The addresses (host, port) the processes listen on, from /proc."""
    inodes = set()
    for pid in pids:
        folder = "/proc/%d/fd" % pid
        try:
            fds = os.listdir(folder)
        except FileNotFoundError:       # gone meanwhile
            continue
        for fd in fds:
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cells = line.split()
                if cells[3] == "0A" and cells[9] in inodes:      # LISTEN
                    host, port = cells[1].split(":")
                    found.append((socket.inet_ntop(
                        socket.AF_INET if width == 8 else socket.AF_INET6,
                        bytes.fromhex(host)[::-1] if width == 8 else b"".join(
                            bytes.fromhex(host[i:i + 8])[::-1] for i in range(0, 32, 8))),
                        int(port, 16)))
    return found


def tree(pid):
    found = [pid]
    for child in subprocess.run(["pgrep", "-P", str(pid)], stdout=subprocess.PIPE,
                                universal_newlines=True).stdout.split():
        found += tree(int(child))
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:                     # gone meanwhile
        return b""


class Sweeps(Faults):
    """A sweep stopped in its Dask start-up and in its runs."""

    ARGS = ["--shares", "0.5", "--seeds", "1-4", "--workers", "2", *SHORT]

    def setUp(self):
        super().setUp()
        try:
            import distributed  # noqa: F401
        except ImportError as exc:
            if os.environ.get("KORRIN_SUMO_TESTS") == "require":
                raise
            self.skipTest("dask.distributed is missing: %s" % exc)

    def test_ctrl_c_in_the_cluster_start(self):
        child = self.child(["sweep", "--out", self.out] + self.ARGS, pause="cluster")
        code, out, err = child.signal(signal.SIGINT)
        self.assertEqual(code, 130, err)
        self.assert_one_line(err, "korrin_sumo sweep: interrupted")
        self.assertFalse(os.path.exists(self.out))
        self.assert_clean()

    def test_signals_to_the_group_while_the_workers_start(self):
        # The moment the first worker process exists: it is still importing,
        # and takes the same signal as the sweep, as at a terminal's Ctrl-C
        # or a batch system's SIGTERM.
        for number, code, word in ((signal.SIGINT, 130, "interrupted"),
                                   (signal.SIGTERM, 143, "terminated")):
            with self.subTest(signal=word):
                shutil.rmtree(self.out, ignore_errors=True)
                child = self.child(["sweep", "--out", self.out] + self.ARGS)
                deadline = time.monotonic() + 60
                while not any(b"spawn_main" in command_line(pid) for pid in tree(child.pid)):
                    self.assertLess(time.monotonic(), deadline, "no worker process started")
                    self.assertIsNone(child.process.poll())
                    time.sleep(0.01)
                status, out, err = child.signal_group(number)
                self.assertEqual(status, code, out + err)
                self.assertNotIn("Traceback", out + err)
                self.assertRegex(out + err, r"^korrin_sumo sweep: %s(; 0 of 8 runs are in "
                                            r".*runs.csv, go on with --resume)?\n$" % word)
                self.assert_clean()

    def test_ctrl_c_while_the_engine_closes(self):
        # Every run is done and recorded; the close goes on to its end
        # (Dask's exit hook would otherwise close the cluster again), and
        # the sweep ends as an interrupted one.
        child = self.child(["sweep", "--out", self.out] + self.ARGS, pause="closing")
        code, out, err = child.signal(signal.SIGINT)
        self.assertEqual(code, 130, out + err)
        self.assertEqual(err, "")
        self.assertRegex(out, r"korrin_sumo sweep: interrupted; 8 of 8 runs are in "
                              r".*runs.csv, go on with --resume\n$")
        self.assertEqual(len(out.splitlines()), 2, out)
        self.assert_clean()

    def test_a_full_disk(self):
        disk = self.small_disk()
        try:
            out = os.path.join(disk, "sweep")
            # Known before the cluster starts: the trajectories alone need more.
            code, _, err = self.child(["sweep", "--out", out, "--trajectories",
                                       *self.ARGS[:-4], "--duration", "60"]).end()
            self.assertEqual(code, 1, err)
            self.assertRegex(err, r"^korrin_sumo sweep: error: not enough space in %s for "
                                  r"the outputs: at least [0-9.]+ [kM]B needed, [0-9.]+ "
                                  r"[kM]B free; free some space or choose another --out\n$"
                             % out)
            self.assertEqual(os.listdir(disk), [])
            # Found at the end, when the figures are written: the runs are
            # in runs.csv, and a resume with room to spare reports on them.
            filler = os.path.join(disk, "filler")
            with open(filler, "wb") as f:
                f.write(bytes(256 * 1024 - 48 * 1024))
            code, out_text, err = self.child(["sweep", "--out", out] + self.ARGS).end()
            self.assertEqual(code, 1, out_text + err)
            self.assertEqual(err, "korrin_sumo sweep: error: not enough space in %s for the "
                                  "outputs; free some space and go on with --resume\n" % out)
            os.remove(filler)
            code, out_text, err = self.child(["sweep", "--out", out, "--resume"]
                                             + self.ARGS).end()
            self.assertEqual(code, 0, err)
            self.assertIn("8 runs, 8 already in", out_text)
        finally:
            subprocess.run(["umount", disk])
            os.rmdir(disk)
        self.assert_clean()

    def test_loopback_only_and_sigterm_in_the_runs(self):
        child = self.child(["sweep", "--out", self.out] + self.ARGS, pause="recorded")
        addresses = listening(tree(child.pid))
        self.assertTrue(addresses)
        self.assertEqual({host for host, _ in addresses}, {"127.0.0.1"})
        for _, port in addresses:       # Dask's pages are not served
            for page in ("/info/main/workers.html", "/status", "/health"):
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, page),
                                                timeout=1) as answer:
                        self.fail("%s on port %d: %s" % (page, port, answer.status))
                except (OSError, ValueError, http.client.HTTPException):
                    pass
        code, out, err = child.signal(signal.SIGTERM)
        self.assertEqual(code, 143, out + err)
        self.assertEqual(err, "")
        self.assertRegex(out, r"korrin_sumo sweep: terminated; [1-8] of 8 runs are in "
                              r".*runs.csv, go on with --resume\n$")
        self.assert_clean()


if __name__ == "__main__":
    unittest.main()
