"""A sweep across separate network hosts, on real Dask, real SUMO and TLS:
a scheduler host and two worker hosts (`korrin-sumo cluster`), and the
sweep's client on a fourth, each a network namespace with an address of
its own (tests/support/hosts.py).  Needs root and `ip netns`; skipped,
with the reason, elsewhere.

The same 24 runs as on a local cluster; a worker host cut off mid-sweep;
the scheduler's host cut off, and the sweep resumed; clients and workers
without the cluster's certificates, and a worker of another version,
refused; nothing listening where it was not told to."""

import atexit
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from tests.support import hosts as network
from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# 3 shares x 4 seeds x 2 controllers: 24 runs of about a second each, long
# enough for a host to be cut off in the middle of one.
GRID = ["--shares", "0.2,0.5,0.8", "--seeds", "1-4", "--duration", "300",
        "--length", "500"]
RUNS = 24
PORT = 8786
# Dask's TCP timeout, within which a silent peer counts as gone (30 s by
# default; 11 s is the least it takes).
DASK = {"DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP": "12s"}
KEY = ("share", "seed", "controller")

ks = None


def setUpModule():
    global ks
    ks = bridge()
    import distributed  # noqa: F401
    reason = network.unavailable()
    if reason is not None:
        print("tests.test_sumo_cluster: skipped, %s" % reason, file=sys.stderr)
        raise unittest.SkipTest(reason)


def _stop(number, frame):
    raise KeyboardInterrupt("signal %d" % number)


def environment(package=None):
    """The processes' environment; `package`: a folder whose korrin_sumo
    comes first."""
    import korrin
    env = dict(os.environ, **DASK)
    env["PYTHONPATH"] = os.pathsep.join(
        ([package] if package else []) + [os.path.dirname(os.path.abspath(korrin.__file__)),
                                          ROOT])
    env.pop("KORRIN_SUMO_PAUSE", None)
    return env


def korrin_sumo(*args):
    return [sys.executable, "-m", "korrin_sumo"] + list(args)


def rows_of(directory):
    with open(os.path.join(directory, "runs.csv"), newline="") as f:
        return list(csv.DictReader(f))


def keyed(rows):
    """{run: its row without wall times}, and the runs found twice."""
    found, twice = {}, []
    for row in rows:
        k = tuple(row[name] for name in KEY)
        if k in found:
            twice.append(k)
        found[k] = {name: value for name, value in row.items() if "wall" not in name}
    return found, twice


def one_line(text):
    return [line for line in text.splitlines() if line.strip()]


class Cluster(unittest.TestCase):
    """One cluster for every case; each case leaves it with both workers."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korrin-cluster-")
        # the workers' scratch folders in there too
        DASK["DASK_TEMPORARY_DIRECTORY"] = cls.dir
        if not os.environ.get("KORRIN_KEEP"):
            cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.previous = signal.signal(signal.SIGTERM, _stop)
        cls.addClassCleanup(signal.signal, signal.SIGTERM, cls.previous)
        cls.net = network.Hosts(["scheduler", "w1", "w2", "client"])
        # whatever ends the tests (a failure, Ctrl-C, SIGTERM), the hosts go
        atexit.register(cls.net.close)
        cls.addClassCleanup(cls.net.close)
        cls.net.up()
        cls.env = environment()
        cls.certs = os.path.join(cls.dir, "certs")
        cls.other = os.path.join(cls.dir, "other")
        for folder in (cls.certs, cls.other):
            subprocess.run(korrin_sumo("cluster", "certs", folder), env=cls.env, check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
        cls.address = "tls://%s:%d" % (cls.net.addresses["scheduler"], PORT)
        cls.logs = {}
        cls.workers = {}
        cls.scheduler = cls.net.start(
            "scheduler", korrin_sumo("cluster", "scheduler", "--certs", cls.certs, "--listen",
                                     "%s:%d" % (cls.net.addresses["scheduler"], PORT)),
            cls.log("scheduler"), cls.env)
        cls.wait_for(lambda: (cls.net.addresses["scheduler"], PORT)
                     in cls.net.listening("scheduler"), "the scheduler's port")
        for host in ("w1", "w2"):
            cls.start_worker(host)
        cls.wait_for_workers(2)
        # the same sweep on a local cluster of this machine's loopback
        cls.local = os.path.join(cls.dir, "local")
        done = subprocess.run(korrin_sumo("sweep", *GRID, "--workers", "2", "--out", cls.local),
                              env=cls.env, cwd=ROOT, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
        assert done.returncode == 0, done.stderr[-2000:]
        cls.expected, _ = keyed(rows_of(cls.local))

    @classmethod
    def log(cls, name):
        path = os.path.join(cls.dir, name + ".log")
        cls.logs[name] = path
        f = open(path, "a")
        cls.addClassCleanup(f.close)
        return f

    @classmethod
    def start_worker(cls, host, env=None):
        cls.workers[host] = cls.net.start(
            host, korrin_sumo("cluster", "worker", cls.address, "--certs", cls.certs,
                              "--nworkers", "1"), cls.log(host), env or cls.env)
        return cls.workers[host]

    @classmethod
    def scheduler_log(cls):
        with open(cls.logs["scheduler"]) as f:
            return f.read()

    @classmethod
    def registered(cls):
        text = cls.scheduler_log()
        return text.count("Register worker") - text.count("Remove worker")

    @classmethod
    def wait_for_workers(cls, n, exactly=False, timeout=60):
        if exactly:
            cls.wait_for(lambda: cls.registered() == n, "exactly %d workers" % n, timeout)
        else:
            cls.wait_for(lambda: cls.registered() >= n, "%d workers" % n, timeout)

    @staticmethod
    def wait_for(condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("waited %d s for %s" % (timeout, what))
            time.sleep(0.1)

    def sweep(self, *args, env=None, timeout=300):
        return self.net.run("client", korrin_sumo("sweep", *args), env=env or self.env,
                            timeout=timeout, cwd=ROOT)

    def remote(self, out, *more):
        return [*GRID, "--scheduler", self.address, "--certs", self.certs, "--timeout", "60",
                "--out", os.path.join(self.dir, out), *more]

    def started(self, out, at_rows=4):
        """The sweep into `out`, in the background, once it has recorded
        `at_rows` runs."""
        process = subprocess.Popen(self.net.command("client", korrin_sumo(
            "sweep", *self.remote(out))), env=self.env, cwd=ROOT, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, universal_newlines=True, stdin=subprocess.DEVNULL)
        self.addCleanup(process.kill)
        path = os.path.join(self.dir, out, "runs.csv")

        def recorded():
            try:
                with open(path) as f:
                    return len(f.readlines()) - 1 >= at_rows
            except OSError:
                return process.poll() is not None
        self.wait_for(recorded, "%d runs in %s" % (at_rows, path), 120)
        self.assertIsNone(process.poll(), "the sweep ended before the cut")
        return process

    def assertSameRuns(self, out):
        found, twice = keyed(rows_of(os.path.join(self.dir, out)))
        self.assertEqual(twice, [])
        self.assertEqual(len(found), RUNS)
        self.assertEqual(found, self.expected)

    def restart_workers(self, *cut_off):
        """The workers of hosts that were cut off from the scheduler, which
        stop once Dask's TCP timeout has passed, started again."""
        for host in cut_off:
            process = self.workers[host]
            try:
                process.wait(40)
            except subprocess.TimeoutExpired:
                process.terminate()
                process.wait(60)
            self.start_worker(host)
        # the new workers in, and the old ones out: a scheduler that has not
        # yet seen an old worker go still hands its address to the sweep,
        # whose check of every worker then waits on it in vain
        self.wait_for_workers(2, exactly=True, timeout=120)

    # -- the cases ---------------------------------------------------------

    def test_a_the_sweep_on_three_hosts_is_the_local_one(self):
        started = time.monotonic()
        done = self.sweep(*self.remote("remote"))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIn("2 workers at " + self.address, done.stdout)
        self.assertSameRuns("remote")
        print("\n  three hosts: %d runs in %.1f s" % (RUNS, time.monotonic() - started),
              file=sys.stderr)

    def test_b_nothing_listens_where_it_was_not_told_to(self):
        told = {"scheduler": {(self.net.addresses["scheduler"], PORT)}}
        for host in ("scheduler", "w1", "w2", "client", network.SWITCH):
            own = self.net.addresses.get(host)
            for address, port in self.net.listening(host):
                if address == "127.0.0.1":
                    continue        # Dask's HTTP servers, without routes
                if host in told:
                    self.assertIn((address, port), told[host])
                else:
                    self.assertEqual(address, own, (host, address, port))
        self.assertTrue(any(a == self.net.addresses["w1"] for a, _ in
                            self.net.listening("w1")))

    def test_c_refused_clients_and_workers(self):
        no_certs = [*GRID, "--scheduler", self.address, "--out", os.path.join(self.dir, "x")]
        cases = [
            (no_certs, "needs --certs DIR"),
            (no_certs + ["--certs", self.other], "it is another cluster's"),
            ([*GRID, "--scheduler", "tcp://%s:%d" % (self.net.addresses["scheduler"], PORT),
              "--out", os.path.join(self.dir, "x")], "is not on the loopback"),
        ]
        for args, words in cases:
            done = self.sweep(*args)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertEqual(len(one_line(done.stderr)), 1, done.stderr)
            self.assertIn(words, done.stderr)
        worker = self.net.run("w1", korrin_sumo("cluster", "worker", self.address, "--certs",
                                                self.other), env=self.env, timeout=60)
        self.assertEqual(worker.returncode, 2, worker.stderr)
        self.assertEqual(len(one_line(worker.stderr)), 1, worker.stderr)
        self.assertIn("another cluster's", worker.stderr)
        # the scheduler's own check: no certificate, and another cluster's
        probe = ("import socket, ssl, sys\n"
                 "for cert in sys.argv[2:]:\n"
                 "    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); c.check_hostname = False\n"
                 "    c.maximum_version = ssl.TLSVersion.TLSv1_2\n"
                 "    c.load_verify_locations(sys.argv[1] + '/ca.pem')\n"
                 "    if cert != '-': c.load_cert_chain(cert + '/client.pem',"
                 " cert + '/client-key.pem')\n"
                 "    try:\n"
                 "        c.wrap_socket(socket.create_connection(%r, 10)).close()\n"
                 "        print('accepted')\n"
                 "    except ssl.SSLError: print('refused')\n"
                 % ((self.net.addresses["scheduler"], PORT),))
        done = self.net.run("client", [sys.executable, "-c", probe, self.certs, "-",
                                       self.other], env=self.env, timeout=60)
        self.assertEqual(done.stdout.split(), ["refused", "refused"], done.stderr[-2000:])
        log = self.scheduler_log()
        self.assertIn("peer did not return a certificate", log)
        self.assertIn("certificate verify failed", log)

    def test_d_a_worker_of_another_version_is_refused(self):
        other = os.path.join(self.dir, "version")
        shutil.copytree(os.path.join(ROOT, "korrin_sumo"), os.path.join(other, "korrin_sumo"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(other, "korrin_sumo", "VERSION"), "w") as f:
            f.write("0.0.0+other\n")
        before = self.registered()
        odd = self.net.start("w1", korrin_sumo("cluster", "worker", self.address, "--certs",
                                               self.certs, "--nworkers", "1"),
                             self.log("w1-other"), environment(other))
        try:
            self.wait_for_workers(before + 1)
            done = self.sweep(*self.remote("mixed"))
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertEqual(len(one_line(done.stderr)), 1, done.stderr)
            self.assertIn("korrin_sumo 0.0.0+other", done.stderr)
            self.assertIn("this sweep korrin_sumo %s" % ks.__version__, done.stderr)
        finally:
            odd.terminate()
            odd.wait(60)
        self.wait_for(lambda: self.registered() <= before, "the odd worker's end")

    def test_e_a_worker_host_cut_off_mid_sweep(self):
        self.addCleanup(self.restart_workers, "w2")
        self.addCleanup(self.net.join, "w2")
        process = self.started("worker-cut")
        cut = time.monotonic()
        self.net.cut("w2")
        out, err = process.communicate(timeout=180)
        self.assertEqual(process.returncode, 0, err[-3000:])
        self.assertSameRuns("worker-cut")
        # what the scheduler held on the lost worker, rerun on the other
        lost = re.findall(r"Remove worker <WorkerState 'tls://%s:\d+'.*processing: (\d+)>"
                          % re.escape(self.net.addresses["w2"]), self.scheduler_log())
        self.assertTrue(lost, "the scheduler never removed the cut-off worker")
        print("\n  a worker host cut off: %s runs it held given to the other, the sweep "
              "ended %.1f s after the cut" % (lost[-1], time.monotonic() - cut),
              file=sys.stderr)

    def test_f_the_schedulers_host_cut_off_then_resumed(self):
        process = self.started("scheduler-cut")
        self.net.cut("scheduler")
        try:
            cut = time.monotonic()
            out, err = process.communicate(timeout=120)
            ended = time.monotonic() - cut
        finally:
            self.net.join("scheduler")
        self.assertEqual(process.returncode, 1, err)
        self.assertEqual(len(one_line(err)), 1, err)
        self.assertIn("was lost", err)
        self.assertIn("go on with --resume", err)
        rows = rows_of(os.path.join(self.dir, "scheduler-cut"))
        self.assertTrue(4 <= len(rows) < RUNS, len(rows))
        self.assertFalse([row for row in rows if row["error"]])
        self.restart_workers("w1", "w2")
        done = self.sweep(*self.remote("scheduler-cut", "--resume"))
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIn("%d already in" % len(rows), done.stdout)
        self.assertSameRuns("scheduler-cut")
        print("\n  the scheduler's host cut off: the sweep ended %.1f s after the cut "
              "with %d of %d runs recorded" % (ended, len(rows), RUNS), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
