"""The driving script's view of the road after a step (control.Snapshot):
the platoon figures every controller's step table gives, korrin's vehicle
table, and the state cache's columns of leaders, against plain
formulations of them on random roads, few vehicles and many."""

import random
import unittest

from tests.support.sumo import bridge


class State:
    """The state cache's tables that a snapshot reads, by number."""

    def __init__(self, rows):
        self.veh_type = {no: kind for no, kind, _, _ in rows}
        self.lane = {no: lane for no, _, lane, _ in rows}
        self.pos = {no: pos for no, _, _, pos in rows}


def platoons(rows):
    """Runs of consecutive connected vehicles in lane 1 or 2, each lane by
    position, at equal positions by type: count, mean size, share > 1."""
    runs = []
    for lane in (1, 2):
        in_lane = sorted((pos, kind) for _, kind, at, pos in rows if at == lane)
        run = 0
        for _, kind in in_lane + [(None, None)]:
            if kind == "630":
                run += 1
            elif run:
                runs.append(run)
                run = 0
    if not runs:
        return 0, 0, 0
    return len(runs), sum(runs) / len(runs), sum(r > 1 for r in runs) / len(runs)


class SnapshotTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bridge()
        import pandas
        from korrin_sumo.run.control import Snapshot
        cls.pd, cls.Snapshot = pandas, Snapshot

    def roads(self):
        rng = random.Random(32)
        yield []
        yield [(1, "630", 1, 10.0)]
        yield [(1, "630", 3, 10.0), (2, "100", 2, 4.0)]
        for n in (2, 5, 40, 120, 400):
            for _ in range(25 if n < 400 else 4):
                # ties in position (within and across lanes), other types,
                # a third lane, numbers with gaps
                positions = [float(rng.randrange(60)) for _ in range(4)] + [rng.uniform(0, 2000)]
                nos = sorted(rng.sample(range(1, 5 * n), n))
                yield [(no, rng.choice(["630", "630", "100", "7"]), rng.choice([1, 1, 2, 2, 3]),
                        rng.choice(positions)) for no in nos]

    def test_platoon_figures(self):
        for rows in self.roads():
            with self.subTest(rows=rows):
                found = self.Snapshot(State(rows)).platoons()
                self.assertEqual(found, platoons(rows))
                self.assertEqual([type(v) for v in found], [type(v) for v in platoons(rows)])

    def test_table_stands_in_korrins_order(self):
        # korrin sorts the table by position and link; the rows of the one
        # given stand in that order, labelled by their place in the order
        # of the numbers, and its columns are those of the attribute rows.
        pd = self.pd
        for rows in self.roads():
            with self.subTest(rows=rows):
                table = self.Snapshot(State(rows)).table()
                plain = pd.DataFrame({
                    "No": pd.Series([r[0] for r in rows], dtype="int64"),
                    "VehType": pd.Series([r[1] for r in rows], dtype=object),
                    "Lane": pd.Series([str(r[2]) for r in rows], dtype=object),
                    "Link": pd.Series([1] * len(rows), dtype="int64"),
                    "Pos": pd.Series([r[3] for r in rows], dtype="float64")})
                ordered = plain.sort_values(by=["Pos", "Link"], ascending=True)
                self.assertEqual(list(table.index), list(ordered.index))
                pd.testing.assert_frame_equal(pd.DataFrame(table), ordered, check_index_type=False)


    def test_leader_columns(self):
        # each vehicle's leader and gap as the cache's leader() gives them,
        # on roads below and above the size where numpy takes over
        from korrin_sumo.bridge.sections import Sections
        from korrin_sumo.bridge.state import NUMPY_LEADERS_FROM, State as Cache
        rng = random.Random(4)
        for n in (0, 1, 2, 30, NUMPY_LEADERS_FROM, NUMPY_LEADERS_FROM + 1, 250):
            with self.subTest(vehicles=n):
                cache = Cache(Sections(100.0, 1900.0), {})
                positions = [float(rng.randrange(30)) for _ in range(5)] + [1000.0]
                for no in sorted(rng.sample(range(1, 3 * n + 2), n)):
                    cache.lane[no] = rng.choice([1, 2, 2])
                    cache.pos[no] = rng.choice(positions) if rng.random() < 0.3 \
                        else rng.uniform(0, 2000)
                    cache.length_of[no] = rng.choice([4.5, 5.0, 12.0])
                leads, gaps = cache.leader_columns()
                expected = [cache.leader(no) for no in cache.lane]
                self.assertEqual(list(zip(leads, gaps)), expected)


if __name__ == "__main__":
    unittest.main()
