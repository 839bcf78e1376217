"""Ctrl-C and SIGTERM in a command's first 0.3 s, at every 5 ms, for the
console command and for python3 -m korrin_sumo: one line and the signal's
exit status from the command's first statement on, and nothing left
behind (tests/support/moments.py says what counts as what).  The moments
run three at a time: the property holds at every moment, so that a busy
machine only shifts where in the start-up each lands."""

import signal
import tempfile
import shutil
import unittest
from concurrent.futures import ThreadPoolExecutor

from tests.support import moments
from tests.support.sumo import bridge

MOMENTS = [i * 0.005 for i in range(61)]       # 0 to 0.3 s
CASES = [("korrin-sumo", signal.SIGINT), ("-m", signal.SIGINT),
         ("korrin-sumo", signal.SIGTERM)]


class FirstMoments(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        cls.dir = tempfile.mkdtemp(prefix="korrin-start-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_a_signal_at_every_moment(self):
        commands = moments.commands()
        jobs = [(name, number, t) for name, number in CASES for t in MOMENTS]
        with ThreadPoolExecutor(3) as pool:
            found = list(pool.map(lambda job: moments.outcome(
                commands[job[0]], job[2], job[1], self.dir), jobs))
        faults = ["%s %s at %.3f s: exit status %s, %r"
                  % (name, signal.Signals(number).name, t, status, err[-600:])
                  for (name, number, t), (kind, status, err) in zip(jobs, found)
                  if kind == "fault"]
        self.assertEqual(faults, [])
        # Most moments fall after the interpreter's start-up (some 10 ms).
        clean = sum(kind == "clean" for kind, _, _ in found)
        self.assertGreater(clean, len(jobs) * 0.8, found)


if __name__ == "__main__":
    unittest.main()
