"""A full disk while SUMO writes its own outputs, in a run and in a sweep,
and a standard output that cannot be written: one line naming the full
place, exit status 1, SUMO never aborted, and nothing left behind.  The
small disks are tmpfs mounts (as root); elsewhere the tests say why they
are skipped."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.support.sumo import bridge
from tests.test_sumo_faults import Child, environment

SUMO_OUTPUTS = ["--sumo-outputs", "fcd,ssm,emissions"]


class FullDisks(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-disks-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=self.dir, prefix="case-")
        self.scratch = os.path.join(self.tmp, "scratch")
        os.mkdir(self.scratch)

    def disk(self, size, left=None):
        """A file system of `size` (tmpfs's notation), filled but for
        `left` bytes where given; unmounted at the test's end."""
        disk = os.path.join(self.tmp, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", disk],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            os.rmdir(disk)
            self.skipTest("cannot mount a small file system here: %s" % mounted.stdout)
        self.addCleanup(os.rmdir, disk)
        self.addCleanup(subprocess.run, ["umount", disk])
        if left is not None:
            with open(os.path.join(disk, "filler"), "wb") as f:
                f.write(bytes(shutil.disk_usage(disk).free - left))
        return disk

    def command(self, args, tmpdir=None):
        child = Child(args, tmpdir or self.scratch)
        self.addCleanup(child.stop)
        return child.end(timeout=300)

    def test_sumo_outputs_on_a_disk_that_fills(self):
        # Room enough at the start, by the outputs' least size; SUMO's own
        # files then fill the disk, and the run stops before SUMO aborts.
        disk = self.disk("6m")
        out = os.path.join(disk, "run")
        code, printed, err = self.command(["run", "--out", out, "--duration", "300"]
                                          + SUMO_OUTPUTS)
        self.assertEqual(code, 1, err)
        self.assertEqual(err, "korrin_sumo run: error: not enough space in %s for the "
                              "outputs; free some space or choose another --out\n" % out)
        self.assertEqual(printed, "")
        self.assertEqual(os.listdir(disk), [])
        self.assertEqual(os.listdir(self.scratch), [])

    def test_a_sweep_stops_at_once(self):
        args = ["sweep", "--shares", "0.5", "--seeds", "1-2", "--duration", "200",
                "--workers", "2"] + SUMO_OUTPUTS
        # DIR's disk, as the sweep writes SUMO's outputs of its runs there
        disk = self.disk("5m")
        out = os.path.join(disk, "sweep")
        code, printed, err = self.command(args + ["--out", out])
        self.assertEqual(code, 1, printed + err)
        self.assertEqual(err, "korrin_sumo sweep: error: not enough space in %s for the "
                              "outputs; free some space and go on with --resume\n" % out)
        self.assertEqual(sorted(os.listdir(out)), ["grid.json", "runs.csv", "sumo", "sweep.toml"])
        with open(os.path.join(out, "runs.csv")) as f:
            self.assertNotIn("Errno", f.read())
        self.assertEqual(os.listdir(self.scratch), [])

    def test_a_workers_temporary_directory(self):
        disk = self.disk("10m", left=3_000_000)
        out = os.path.join(self.tmp, "sweep")
        code, printed, err = self.command(
            ["sweep", "--shares", "0.5", "--seeds", "1-2", "--duration", "300",
             "--workers", "2", "--sumo-outputs", "fcd,emissions", "--out", out],
            tmpdir=disk)
        self.assertEqual(code, 1, printed + err)
        self.assertEqual(err, "korrin_sumo sweep: error: not enough space in %s for the "
                              "outputs; free some space there, or set TMPDIR to a folder "
                              "with more; then go on with --resume\n" % disk)
        self.assertEqual(os.listdir(disk), ["filler"])

    def test_standard_output_that_fails(self):
        for command in (["run", "--duration", "10", "--length", "500"],
                        ["sweep", "--shares", "0", "--seeds", "1", "--duration", "10",
                         "--length", "500", "--workers", "1"]):
            with self.subTest(command=command[0]):
                out = os.path.join(self.tmp, command[0])
                with open("/dev/full", "w") as full:
                    done = subprocess.run(
                        [sys.executable, "-m", "korrin_sumo"] + command + ["--out", out],
                        stdout=full, stderr=subprocess.PIPE, universal_newlines=True,
                        env=environment(TMPDIR=self.scratch), cwd=self.tmp, timeout=300)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr, "korrin_sumo %s: error: cannot write standard "
                                              "output: No space left on device\n" % command[0])
                self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    unittest.main()
