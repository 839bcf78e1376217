"""The documentation's figures against the commands it shows for them (the
README and the site's pages): the cheap ones are made again here and must
read as the pages quote them.

- the braking table's rows of seed 1 (bench/bench_driving.py --part
  braking --seeds 1: three runs at the defaults);
- the main job's printed summary lines that the README and the pages
  quote.
"""

import os
import re
import subprocess
import sys
import unittest

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setUpModule():
    bridge()


def environment():
    import korrin
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(korrin.__file__)), ROOT])
    return env


def pages():
    """The text of the README and of every page of the site, by path."""
    found = {"README.md": None}
    for folder, _, names in os.walk(os.path.join(ROOT, "docs")):
        found.update((os.path.relpath(os.path.join(folder, n), ROOT), None)
                     for n in names if n.endswith(".md"))
    for path in found:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            found[path] = f.read()
    return found


class DocumentedFigures(unittest.TestCase):

    def test_braking_rows_of_seed_1(self):
        done = subprocess.run([sys.executable, os.path.join("bench", "bench_driving.py"),
                               "--part", "braking", "--seeds", "1", "--jobs", "3"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, env=environment(), cwd=ROOT,
                              timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [line for line in done.stdout.splitlines()
                if line.startswith("| ") and not line.startswith("| writes")]
        self.assertIn("|---|", done.stdout)
        self.assertEqual(len(rows), 3, done.stdout)
        text = "\n".join(pages().values())
        for row in rows:
            self.assertIn(row, text)

    def test_main_job_summary(self):
        # The README and the pages quote the main job's summary lines in a
        # block of their own, after "The default run (`bash tools/run`, ...)
        # prints".
        blocks = {path: re.findall(r"The default run \(`bash tools/run`.*?\) prints\s*"
                                   r"```\n(.*?)```", text, re.S)
                  for path, text in pages().items()}
        blocks = {path: found for path, found in blocks.items() if found}
        self.assertIn("README.md", blocks, "the README quotes no summary of the default run")
        import tempfile
        with tempfile.TemporaryDirectory(prefix="korrin-readme-") as work:
            done = subprocess.run([sys.executable, "-m", "korrin_sumo", "run", "--out",
                                   os.path.join(work, "results")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  universal_newlines=True, env=environment(), cwd=work,
                                  timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr)
        printed = [re.sub(r"simulated in [\d.]+ s", "simulated in ... s", line)
                   for line in done.stdout.splitlines() if "outputs in" not in line]
        for path, found in blocks.items():
            for block in found:
                quoted = [line for line in block.splitlines() if "outputs in" not in line]
                self.assertEqual(quoted, printed, path)


if __name__ == "__main__":
    unittest.main()
