"""The vehicle table the bridge's driving script hands korrin: its sort
answers korrin's call with the frame pandas' own sort gives, and every
other call is pandas'."""

import random
import unittest

from tests.support.sumo import bridge

KORRIN_CALL = {"by": ["Pos", "Link"], "ascending": True}


def table(kind, columns, index=None):
    return kind({name: values for name, values in columns.items()}, index=index)


class VehicleTableTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        import numpy
        import pandas
        from korrin_sumo.run.vehicle_table import VehicleTable
        cls.np, cls.pd, cls.VehicleTable = numpy, pandas, VehicleTable

    def columns(self, rng, n, pos_values):
        np = self.np
        return {
            "No": np.array(rng.sample(range(1, 10 * n + 2), n), dtype=np.int64),
            "VehType": np.array([rng.choice(["630", "100"]) for _ in range(n)], dtype=object),
            "Lane": np.array([rng.choice(["1", "2", "3"]) for _ in range(n)], dtype=object),
            "Link": np.array([rng.choice([1, 1, 1, 2, 7]) for _ in range(n)], dtype=np.int64),
            "Pos": np.array([rng.choice(pos_values) for _ in range(n)], dtype=np.float64),
        }

    def same(self, ours, theirs):
        self.assertIs(type(ours), type(theirs))
        self.pd.testing.assert_frame_equal(ours, theirs, check_exact=True,
                                           check_index_type=True, check_column_type=True)
        self.assertEqual(list(ours.index), list(theirs.index))   # the order of ties
        self.assertEqual(list(ours.dtypes), list(theirs.dtypes))

    def test_korrin_call_as_pandas_sorts(self):
        rng = random.Random(32)
        nan, inf = float("nan"), float("inf")
        # (rows, positions drawn from): ties, NaN, signed zeros, infinities
        cases = [(0, [1.0]), (1, [5.0]), (1, [nan]), (2, [3.0]), (40, [0.0, -0.0, 1.5, 1.5, nan]),
                 (200, [float(x) for x in range(30)] + [nan, inf, -inf])]
        for seed in range(30):
            cases.append((rng.randrange(2, 300), [rng.uniform(0, 2000) for _ in range(20)]))
        for n, pos_values in cases:
            columns = self.columns(rng, n, pos_values)
            index = None if n % 2 else rng.sample(range(1000, 1000 + 5 * n + 1), n)
            with self.subTest(rows=n, index=index is not None):
                ours = table(self.VehicleTable, columns, index)
                before = ours.copy()
                theirs = table(self.pd.DataFrame, columns, index).sort_values(**KORRIN_CALL)
                self.same(ours.sort_values(by=["Pos", "Link"], ascending=True), theirs)
                self.pd.testing.assert_frame_equal(ours, before)   # not reordered

    def test_built_table_is_the_constructors(self):
        from korrin_sumo.run.vehicle_table import vehicle_table
        np, rng = self.np, random.Random(5)
        for n in (0, 1, 2, 57):
            columns = self.columns(rng, n, [0.5, 1.5, 1.5, 3.0])
            labels = rng.sample(range(3 * n + 1), n)
            # int64 labels are made straight away, others by pandas.Index
            for index in (None, np.array(labels, dtype=np.int64),
                          np.array(labels, dtype=np.int32)):
                with self.subTest(rows=n, index=None if index is None else index.dtype):
                    ours = vehicle_table(columns, index)
                    theirs = self.VehicleTable(
                        columns, index=None if index is None else self.pd.Index(index))
                    self.same(ours, theirs)
                    self.same(ours.sort_values(**KORRIN_CALL),
                              table(self.pd.DataFrame, columns, index).sort_values(**KORRIN_CALL))
        # rows in korrin's order already: the sort gives a copy of its own
        columns = self.columns(rng, 30, [float(x) for x in range(60)])
        order = np.lexsort((columns["Link"], columns["Pos"]))
        ours = vehicle_table({k: v[order] for k, v in columns.items()}, order)
        theirs = table(self.pd.DataFrame, columns).sort_values(**KORRIN_CALL)
        ours_sorted = ours.sort_values(**KORRIN_CALL)
        self.same(ours_sorted, theirs)
        ours_sorted.iloc[0, 0] = -1
        self.assertNotEqual(ours.iloc[0, 0], -1)

    def test_korrins_reads_are_pandas_reads(self):
        # The sorted table comes with korrin's columns made already; each
        # read gives what pandas' read of its own sorted frame gives, and
        # the table and its columns behave as pandas' do after a read.
        from korrin_sumo.run import vehicle_table as vt
        np, pd = self.np, self.pd
        self.assertTrue(vt._CACHES_READS)   # this pandas takes the short way
        rng = random.Random(11)
        for n, ordered in ((0, True), (1, True), (25, True), (25, False)):
            columns = self.columns(rng, n, [float(x) for x in range(40)])
            order = np.lexsort((columns["Link"], columns["Pos"])) if ordered \
                else np.arange(n)
            index = np.array(rng.sample(range(100), n), dtype=np.int64)
            built = {k: v[order] for k, v in columns.items()}
            with self.subTest(rows=n, ordered=ordered):
                ours = vt.vehicle_table(built, index).sort_values(**KORRIN_CALL)
                theirs = pd.DataFrame(built, index=pd.Index(index)).sort_values(**KORRIN_CALL)
                for name in ("Lane", "VehType", "No", "Pos", "Link"):
                    pd.testing.assert_series_equal(ours[name], theirs[name], check_exact=True)
                    self.assertIs(ours[name].index, ours.index)
                    self.assertIs(ours[name], ours[name])
                self.assertEqual(ours.index.tolist(), theirs.index.tolist())
                if n:
                    for frame in (ours, theirs):
                        frame.iloc[0, frame.columns.get_loc("Pos")] = -3.0
                        frame.loc[frame.index[-1], "No"] = 99
                    self.same(ours, theirs)
                    for name in ("Pos", "No"):
                        pd.testing.assert_series_equal(ours[name], theirs[name])

    def test_every_other_call_is_pandas(self):
        rng = random.Random(7)
        columns = self.columns(rng, 50, [1.0, 2.0, 2.0, 3.0, float("nan")])
        calls = [{"by": ["Link", "Pos"], "ascending": True}, {"by": ["Pos", "Link"]},
                 {"by": ["Pos", "Link"], "ascending": False},
                 {"by": ["Pos", "Link"], "ascending": [True, True]},
                 {"by": ["Pos", "Link"], "ascending": True, "na_position": "first"},
                 {"by": ["Pos", "Link"], "ascending": True, "kind": "mergesort"},
                 {"by": "Pos", "ascending": True}]
        for call in calls:
            with self.subTest(call=call):
                self.same(table(self.VehicleTable, columns).sort_values(**call),
                          table(self.pd.DataFrame, columns).sort_values(**call))
        # keys pandas sorts its own way: text positions, a position that is
        # also the index's name
        text = dict(columns, Pos=self.np.array(["b", "a", "c"] * 16 + ["a", "a"], dtype=object))
        self.same(table(self.VehicleTable, text).sort_values(**KORRIN_CALL),
                  table(self.pd.DataFrame, text).sort_values(**KORRIN_CALL))
        ours = table(self.VehicleTable, columns)
        ours.index.name = "Pos"
        with self.assertRaises(ValueError):   # pandas' ambiguity
            ours.sort_values(**KORRIN_CALL)
        frame = table(self.VehicleTable, columns)
        self.assertIsNone(frame.sort_values(inplace=True, **KORRIN_CALL))
        self.pd.testing.assert_frame_equal(
            frame, table(self.pd.DataFrame, columns).sort_values(**KORRIN_CALL),
            check_exact=True, check_frame_type=False)


if __name__ == "__main__":
    unittest.main()
