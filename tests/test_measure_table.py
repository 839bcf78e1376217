"""The measure table against what is made from it: the documentation's
table of measures, and the sweep's comparison."""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@unittest.skipIf(sys.version_info < (3, 8), "korrin_sumo needs Python 3.8 or later")
class MeasureTableTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        from korrin_sumo import measure_table
        cls.table = measure_table

    def test_the_documentation_shows_the_table(self):
        # The site puts the table on the page when it is built
        # (tools/mkdocs_hooks.py; tests.test_docs checks the page built).
        with open(os.path.join(ROOT, "docs", "reference", "measures.md"),
                  encoding="utf-8") as f:
            page = f.read()
        self.assertIn("\n<!-- table: measures -->\n", page)

    def test_each_measure_once_and_the_compared_in_one_order(self):
        names = [m.name for m in self.table.MEASURES]
        self.assertEqual(len(names), len(set(names)))
        formers = [m.former for m in self.table.MEASURES if m.former is not None]
        self.assertEqual(len(formers), len(set(formers)))
        compared = [m.compared for m in self.table.MEASURES if m.label is not None]
        self.assertEqual(sorted(compared), list(range(1, len(compared) + 1)))
        for m in self.table.MEASURES:
            self.assertEqual(m.label is None, m.compared == 0, m.name)
            if m.low is not None and m.high is not None:
                self.assertLess(m.low, m.high, m.name)
            format(1 if m.integer else 1.5, m.fmt)     # the format takes the value

    def test_the_sweep_and_runs_csv_are_made_from_the_table(self):
        from korrin_sumo.sweep import ledger, statistics
        t = self.table
        self.assertEqual([name for name, _, _ in statistics.MEASURES],
                         [m.name for m in t.COMPARED])
        result = ledger.RESULT_COLUMNS
        self.assertEqual(list(result[:len(t.MEASURES)]), [m.name for m in t.MEASURES])
        summary = {s: {k: i for i, k in enumerate(t.KEYS[s])} for s in t.SECTIONS}
        self.assertEqual(t.flatten(summary)["safety_ttc_conflicts"],
                         t.KEYS["safety"].index("ttc_conflicts"))


if __name__ == "__main__":
    unittest.main()
