"""A sweep across hosts: the speed-up of a second worker host, the
network's cost per run, and what a worker host cut off mid-sweep costs.

    sudo PYTHONPATH=BUILD:. /usr/bin/python3 bench/bench_cluster.py [--duration S]
        [--seeds N] [--nworkers N] [--repeats N] [--tcp-timeout S]

As root, with `ip netns` (tests/support/hosts.py): a scheduler host, two
worker hosts and a client host, each a network namespace with its own
address, `korrin-sumo cluster` on them over TLS.  The same sweep (shares
0.2,0.5,0.8 x seeds x korrin,none; 600 s of a 1000 m road by default)

- on 1 worker host and on 2 (N processes each, --nworkers, default 1):
  wall time, and the speed-up of the second host;
- on a local cluster of as many processes (loopback, no TLS): the
  network's cost per run is the difference of the wall times, times the
  processes, over the runs;
- on 2 hosts with the second one cut off once a quarter of the runs are
  in: the runs the scheduler took back from it, and the wall time against
  the sweep on 2 hosts, with Dask's TCP timeout (30 s unless
  --tcp-timeout).

Each sweep is made --repeats times (default 2), interleaved; medians.
Uses at most 2 x --nworkers + 1 cores.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from tests.support import hosts as network  # noqa: E402

PORT = 8786


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--duration", type=float, default=600)
    parser.add_argument("--length", type=float, default=1000)
    parser.add_argument("--seeds", type=int, default=4)
    parser.add_argument("--nworkers", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--tcp-timeout", default=None,
                        help="Dask's distributed.comm.timeouts.tcp, e.g. 12s")
    a = parser.parse_args()
    reason = network.unavailable()
    if reason:
        sys.exit("bench_cluster: %s" % reason)
    import korrin
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT]))
    env.pop("KORRIN_SUMO_PAUSE", None)
    if a.tcp_timeout:
        env["DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP"] = a.tcp_timeout
    grid = ["--shares", "0.2,0.5,0.8", "--seeds", "1-%d" % a.seeds, "--duration",
            str(a.duration), "--length", str(a.length)]
    runs = 3 * a.seeds * 2
    work = tempfile.mkdtemp(prefix="korrin-bench-cluster-")
    env["DASK_TEMPORARY_DIRECTORY"] = work       # the workers' scratch folders
    net = network.Hosts(["scheduler", "w1", "w2", "client"])
    ks = [sys.executable, "-m", "korrin_sumo"]
    logs = {}

    def log(name: str):
        logs[name] = os.path.join(work, name + ".log")
        return open(logs[name], "a")

    def registered() -> int:
        with open(logs["scheduler"]) as f:
            text = f.read()
        return text.count("Register worker") - text.count("Remove worker")

    def wait(condition, what: str, timeout: float = 120) -> None:
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise SystemExit("bench_cluster: waited %g s for %s" % (timeout, what))
            time.sleep(0.1)

    certs = os.path.join(work, "certs")
    address = ""
    workers = {}

    def start_worker(host: str) -> None:
        workers[host] = net.start(host, ks + ["cluster", "worker", address, "--certs", certs,
                                              "--nworkers", str(a.nworkers)], log(host), env)

    def stop_worker(host: str) -> None:
        process = workers.pop(host)
        process.terminate()
        process.wait(60)

    def sweep(name: str, *more: str, cut: bool = False) -> dict:
        out = os.path.join(work, name)
        shutil.rmtree(out, ignore_errors=True)
        command = ks + ["sweep"] + grid + list(more) + ["--out", out]
        started = time.perf_counter()
        if not more or more[0] != "--scheduler":
            done = subprocess.run(command, env=env, cwd=work, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, universal_newlines=True)
            returncode, err = done.returncode, done.stderr
        else:
            process = subprocess.Popen(net.command("client", command), env=env, cwd=work,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       universal_newlines=True)
            if cut:
                path = os.path.join(out, "runs.csv")

                def quarter() -> bool:
                    try:
                        with open(path) as f:
                            return len(f.readlines()) - 1 >= runs // 4
                    except OSError:
                        return False
                wait(quarter, "a quarter of the runs", 600)
                net.cut("w2")
            _, err = process.communicate()
            returncode = process.returncode
        wall = time.perf_counter() - started
        if returncode != 0:
            raise SystemExit("bench_cluster: %s failed: %s" % (name, err[-2000:]))
        with open(os.path.join(out, "sweep.json")) as f:
            found = json.load(f)
        import csv
        with open(os.path.join(out, "runs.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        return {"wall": wall, "sweep_wall": found["wall_s"], "rows": len(rows),
                "run_s": sum(float(r["wall_s"]) for r in rows) / len(rows)}

    try:
        net.up()
        subprocess.run(ks + ["cluster", "certs", certs], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        address = "tls://%s:%d" % (net.addresses["scheduler"], PORT)
        net.start("scheduler", ks + ["cluster", "scheduler", "--certs", certs, "--listen",
                                     "%s:%d" % (net.addresses["scheduler"], PORT)],
                  log("scheduler"), env)
        wait(lambda: (net.addresses["scheduler"], PORT) in net.listening("scheduler"),
             "the scheduler")
        remote = ["--scheduler", address, "--certs", certs, "--timeout", "120"]
        results: dict = {}
        n = a.nworkers
        for repeat in range(a.repeats):
            for hosts in (1, 2):
                for host in ("w1", "w2")[:hosts]:
                    if host not in workers:
                        start_worker(host)
                for host in ("w1", "w2")[hosts:]:
                    if host in workers:
                        stop_worker(host)
                wait(lambda: registered() == hosts * n, "%d workers" % (hosts * n))
                results.setdefault("hosts%d" % hosts, []).append(
                    sweep("hosts%d" % hosts, *remote))
                results.setdefault("local%d" % hosts, []).append(
                    sweep("local%d" % hosts, "--workers", str(hosts * n)))
            # a worker host cut off, once a quarter of the runs are in
            wait(lambda: registered() == 2 * n, "%d workers" % (2 * n))
            cut_from = len(open(logs["scheduler"]).read())
            results.setdefault("cut", []).append(sweep("cut", *remote, cut=True))
            with open(logs["scheduler"]) as f:
                after = f.read()[cut_from:]
            held = re.findall(r"Remove worker <WorkerState 'tls://%s:\d+'.*processing: (\d+)>"
                              % re.escape(net.addresses["w2"]), after)
            results.setdefault("held", []).append(sum(int(h) for h in held))
            net.join("w2")
            process = workers.pop("w2")
            try:
                process.wait(120)
            except subprocess.TimeoutExpired:
                process.terminate()
                process.wait(60)
            start_worker("w2")
    finally:
        net.close()
        shutil.rmtree(work, ignore_errors=True)

    def median(name: str, field: str) -> float:
        return statistics.median(r[field] for r in results[name])

    print("bench_cluster: %d runs of %g s (%g m), %d worker process(es) per host, "
          "%d repeats, medians" % (runs, a.duration, a.length, n, a.repeats))
    for name in ("hosts1", "hosts2", "local1", "local2", "cut"):
        print("  %-7s wall %6.1f s (the sweep's own %6.1f s), a run %.2f s"
              % (name, median(name, "wall"), median(name, "sweep_wall"),
                 median(name, "run_s")))
    speedup = median("hosts1", "sweep_wall") / median("hosts2", "sweep_wall")
    print("  speed-up of a second worker host: %.2fx (%.0f %% of 2)" % (speedup, 50 * speedup))
    for hosts in (1, 2):
        extra = (median("hosts%d" % hosts, "sweep_wall")
                 - median("local%d" % hosts, "sweep_wall")) * hosts * n / runs
        print("  the network's cost per run, %d host(s) against a local cluster of %d: "
              "%+.3f s (a run takes %.2f s there, %.2f s here)"
              % (hosts, hosts * n, extra, median("local%d" % hosts, "run_s"),
                 median("hosts%d" % hosts, "run_s")))
    print("  a worker host cut off after a quarter of the runs: the scheduler took back "
          "%s runs from it; the sweep took %+.1f s against 2 hosts (TCP timeout %s)"
          % ("/".join(str(h) for h in results["held"]),
             median("cut", "sweep_wall") - median("hosts2", "sweep_wall"),
             a.tcp_timeout or "30 s, Dask's default"))


if __name__ == "__main__":
    main()
