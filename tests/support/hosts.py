"""Separate network hosts on one Linux machine, for the tests: one network
namespace per host, each with its own address on a veth link to a bridge
in a namespace of its own (the switch), and nothing of it in the
machine's own namespace.  Needs root and iproute2's `ip netns`.

Every namespace is named PREFIX<pid>-<host>, after the test process that
made it.  `Hosts.close` kills every process inside them and removes them
(their links go with them); `clean_leftovers` removes those that a test
process which no longer runs left behind (killed with SIGKILL, say)."""

import os
import re
import shutil
import signal
import subprocess
import time

PREFIX = "korrin-net"
SUBNET = "10.77.0."
SWITCH = "lan"


def _ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, check=check, timeout=30)


def unavailable():
    """Why hosts cannot be made here, or None."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return "network namespaces need root"
    if shutil.which("ip") is None:
        return "iproute2's ip is missing"
    name = "%s%d-probe" % (PREFIX, os.getpid())
    made = _ip("netns", "add", name, check=False)
    if made.returncode != 0:
        return "ip netns add fails here: %s" % (made.stderr.strip() or made.returncode)
    try:
        up = _ip("-n", name, "link", "set", "dev", "lo", "up", check=False)
        if up.returncode != 0:
            return "a network namespace cannot be used here: %s" % up.stderr.strip()
    finally:
        _ip("netns", "del", name, check=False)
    return None


def _namespaces():
    found = _ip("netns", "list", check=False).stdout
    return [line.split()[0] for line in found.splitlines() if line.startswith(PREFIX)]


def _alive(pid):
    """Whether process `pid` runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def _remove(name):
    """Kills every process in namespace `name`, then removes it."""
    for _ in range(50):
        pids = [int(p) for p in _ip("netns", "pids", name, check=False).stdout.split()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    _ip("netns", "del", name, check=False)


def clean_leftovers():
    """Removes the namespaces of test processes that have ended."""
    for name in _namespaces():
        found = re.match(re.escape(PREFIX) + r"(\d+)-", name)
        if found and not _alive(int(found.group(1))) or \
                (found and int(found.group(1)) == os.getpid()):
            _remove(name)


class Hosts:
    """Hosts by name, each at SUBNET + a number of its own."""

    def __init__(self, names):
        self.tag = "%s%d-" % (PREFIX, os.getpid())
        self.addresses = {name: SUBNET + str(i + 1) for i, name in enumerate(names)}
        self.processes = []
        self.made = []

    def namespace(self, host):
        return self.tag + host

    def up(self):
        clean_leftovers()
        switch = self.namespace(SWITCH)
        self._add(switch)
        _ip("-n", switch, "link", "add", "br0", "type", "bridge")
        _ip("-n", switch, "link", "set", "dev", "br0", "up")
        for i, (host, address) in enumerate(sorted(self.addresses.items())):
            space = self.namespace(host)
            self._add(space)
            port = "p%d" % i
            _ip("link", "add", "name", "eth0", "netns", space, "type", "veth",
                "peer", "name", port, "netns", switch)
            _ip("-n", switch, "link", "set", "dev", port, "master", "br0")
            _ip("-n", switch, "link", "set", "dev", port, "up")
            _ip("-n", space, "addr", "add", address + "/24", "dev", "eth0")
            _ip("-n", space, "link", "set", "dev", "eth0", "up")
            _ip("-n", space, "link", "set", "dev", "lo", "up")
        return self

    def _add(self, name):
        _ip("netns", "add", name)
        self.made.append(name)

    def command(self, host, argv):
        return ["ip", "netns", "exec", self.namespace(host)] + list(argv)

    def start(self, host, argv, log, env=None, cwd="/"):
        """A process on `host`, its output into the file `log`."""
        process = subprocess.Popen(self.command(host, argv), stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def run(self, host, argv, env=None, timeout=300, **options):
        return subprocess.run(self.command(host, argv), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, env=env,
                              timeout=timeout, stdin=subprocess.DEVNULL, **options)

    def cut(self, host):
        """`host` off the network: its link down."""
        _ip("-n", self.namespace(host), "link", "set", "dev", "eth0", "down")

    def join(self, host):
        _ip("-n", self.namespace(host), "link", "set", "dev", "eth0", "up")

    def listening(self, host):
        """(address, port) of every TCP socket listening on `host`."""
        found = subprocess.run(self.command(host, ["ss", "-Hltn"]), stdout=subprocess.PIPE,
                               universal_newlines=True, check=True, timeout=30).stdout
        sockets = []
        for line in found.splitlines():
            local = line.split()[3]
            address, _, port = local.rpartition(":")
            sockets.append((address.strip("[]"), int(port)))
        return sockets

    def close(self):
        """Every process on the hosts killed, every namespace (and so
        every link) removed; safe to call twice."""
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
        for name in reversed(self.made):
            _remove(name)
        for process in self.processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                pass
        self.made = []
        self.processes = []
