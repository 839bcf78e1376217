"""Trajectories: every vehicle's lane, position and speed at each sample of
a run, with what korrin told it then; trajectories.csv.gz.

A sample is taken at the end of a simulation step: lanes, positions and
speeds are SUMO's after that step, and `advised_kmh` and `desired_lane`
are what korrin wrote at that time, in the control step that follows it
(the advised speed is the vehicle's speed after the next step).  So a row
of time t goes with steps.csv's row of time t.

On the on-ramp the vehicles on the ramp and its acceleration lane have
rows too, after the mainline's of the same time: lane 0, their distance
from the road's start on the mainline's axis (the ramp's RAMP_M end where
the acceleration lane begins, beside lane 1), `road_part` "ramp" or
"acceleration"; `no` is 0 until the vehicle first reaches lane 1, where it
gets its number.  `vehicle`, SUMO's id, follows every vehicle across.
"""

from __future__ import annotations

import gzip
import math
from dataclasses import dataclass
from typing import IO, TYPE_CHECKING, Any, Dict, List, Optional, Tuple

from ..vehicle_types import COMMON, CONNECTED
from ..units import KMH
from .timespace import DRAW_EVERY_S, MAX_WINDOWS, WINDOW_S

if TYPE_CHECKING:
    from ..bridge.road import Road

COLUMNS = ("time_s", "no", "type", "lane", "pos_m", "speed_kmh", "advised_kmh",
           "desired_lane", "platoon", "vehicle", "road_part")
RAMP, ACCELERATION = "ramp", "acceleration"     # road_part off the mainline
DECIMALS = 2          # positions in cm, speeds in 0.01 km/h
COMPRESSION = 3       # gzip's level: 20 % larger than 6 and three times as fast


@dataclass(frozen=True)
class TrajectoryOptions:
    every: float = 0.0    # seconds between samples; 0 takes every step

    def check(self, step_length: float) -> None:
        """ValueError for a sampling that is not a whole number of steps."""
        every = self.every
        if isinstance(every, bool) or not isinstance(every, (int, float)) \
                or not math.isfinite(every) or every < 0:
            raise ValueError("--trajectory-every must be a number of seconds from 0, "
                             "not %r" % (every,))
        steps = every / step_length
        if every and (steps < 1 or abs(steps - round(steps)) > 1e-6):
            raise ValueError("--trajectory-every must be a whole number of steps "
                             "of %g s, not %g" % (step_length, every))

    def steps(self, step_length: float) -> int:
        return max(1, int(round(self.every / step_length))) if self.every else 1


class Recorder:
    """Writes the trajectories of one road, every `every` steps, into
    `stream` (a binary file) as trajectories.csv.gz, a sample at a time,
    and keeps the rows that time-space.png draws (`figure`)."""

    def __init__(self, stream: IO[bytes], step_length: float, every: int = 1,
                 duration: float = 0.0) -> None:
        self.every = every
        self.figure = FigureRows(step_length, duration)
        # The same bytes for the same rows: no time stamp and no file name in
        # the header.
        self._gzip: Optional[gzip.GzipFile] = gzip.GzipFile(
            filename="", fileobj=stream, mode="wb", compresslevel=COMPRESSION, mtime=0)
        self._gzip.write((",".join(COLUMNS) + "\n").encode("ascii"))
        self._measured: Optional[Dict[int, float]] = None
        self._written: Dict[int, float] = {}
        # The vehicles off the mainline at the sample (on-ramp only).
        self._off: List[Tuple[str, Optional[int], str, float, str, float]] = []
        self._ramp = False

    def attach(self, road: Road) -> None:
        from ..bridge.layouts import ON_RAMP
        self._ramp = road.layout.road == ON_RAMP
        road.listeners.append(self._after_step)
        road.before_step.append(self._flush)
        road.writes.speed_listeners.append(self._wrote)

    def finish(self, road: Road) -> None:
        """The last sample, and the end of the file; before the road closes."""
        self._flush(road)
        if self._gzip is not None:
            self._gzip.close()      # the stream stays open
            self._gzip = None

    def _after_step(self, road: Road) -> None:
        if road.step % self.every == 0:
            # The speeds SUMO gave, before any write replaces them in the cache.
            self._measured = dict(road.state.speed)
            self._written = {}
            if self._ramp:
                self._off = road.state.off_mainline()

    def _wrote(self, no: int, kmh: float) -> None:
        if self._measured is not None:
            self._written[no] = kmh

    def _flush(self, road: Road) -> None:
        measured = self._measured
        if measured is None:
            return
        self._measured = None
        if self._gzip is None:
            return
        nos = list(measured)
        if nos:
            self._write(road, measured, nos)
        if self._off:
            self._write_off(road.time, self._off)
            self._off = []

    def _write(self, road: Road, measured: Dict[int, float], nos: List[int]) -> None:
        import numpy
        assert self._gzip is not None
        n = len(nos)
        state = road.state
        lane_of, pos_of, veh_type = state.lane, state.pos, state.veh_type
        written = self._written
        nan = math.nan
        ordered = road.writes.ordered_lane
        no = numpy.array(nos, dtype=numpy.int64)
        time = numpy.full(n, road.time)
        connected = numpy.array([veh_type[k] == CONNECTED for k in nos], dtype=bool)
        lane = numpy.array([lane_of[k] for k in nos], dtype=numpy.int64)
        pos = numpy.array([pos_of[k] for k in nos], dtype=numpy.float64)
        speed = numpy.round(numpy.fromiter(measured.values(), numpy.float64, n) * KMH,
                            DECIMALS)
        advised = numpy.round(numpy.array([written.get(k, nan) for k in nos],
                                          dtype=numpy.float64), DECIMALS)
        desired = numpy.array([ordered(k) or 0 for k in nos], dtype=numpy.int64)
        leads = _leads(time, lane, pos, connected, no)
        pos = numpy.round(pos, DECIMALS)
        kinds = [CONNECTED if c else COMMON for c in connected.tolist()]
        sumo_id = state.sumo_id
        cells = ([repr(road.time)] * n, [str(v) for v in nos], kinds,
                 [str(v) for v in lane.tolist()], _floats(pos), _floats(speed),
                 _floats(advised), [str(v) if v else "" for v in desired.tolist()],
                 [str(v) if c else "" for v, c in zip(leads.tolist(), connected.tolist())],
                 [sumo_id[k] for k in nos], [""] * n)
        self._gzip.write("".join([",".join(row) + "\n" for row in zip(*cells)])
                         .encode("ascii"))
        self.figure.add(road.time, no, connected, lane, pos, speed, desired)

    def _write_off(self, time: float, off: List[Tuple[str, Optional[int], str, float, str,
                                                      float]]) -> None:
        """The rows of the vehicles on the ramp and its acceleration lane."""
        import numpy
        from ..bridge.layouts import RAMP_EDGE
        assert self._gzip is not None
        pos = numpy.round(numpy.array([v[3] for v in off], dtype=numpy.float64), DECIMALS)
        speed = numpy.round(numpy.array([v[5] for v in off], dtype=numpy.float64) * KMH,
                            DECIMALS)
        kinds = [CONNECTED if v[2] == CONNECTED else COMMON for v in off]
        rows = ["%s,%d,%s,0,%s,%s,,,,%s,%s\n"
                % (repr(time), v[1] or 0, kind, x, s, v[0],
                   RAMP if v[4] == RAMP_EDGE else ACCELERATION)
                for v, kind, x, s in zip(off, kinds, _floats(pos), _floats(speed))]
        self._gzip.write("".join(rows).encode("ascii"))
        self.figure.add_off_mainline(time, [v[0] for v in off],
                                     numpy.array([k == CONNECTED for k in kinds], dtype=bool),
                                     pos, speed)


def _floats(values: Any) -> List[str]:
    """Numbers as the shortest text that reads back to them; an empty
    cell for NaN."""
    return [repr(v) if v == v else "" for v in values.tolist()]


FIGURE_ROWS = 30000       # the rows FigureRows keeps at most, beside those it must
RAMP_FIGURE_ROWS = 7500   # and of the ramp's and the acceleration lane's, beside them


class FigureRows:
    """The rows of the trajectories that time-space.png draws, taken from
    the samples in the order of time: its lines keep a sample every
    DRAW_EVERY_S and the first and last of each stay in a lane, and its
    markers every lane change and every change of the lane ordered.  A
    vehicle's last sample waits for its next to show whether it is the
    last in its lane.  The figure drawn from these rows is the one drawn
    from all of them.

    So that a run of any length and traffic is drawn in bounded memory,
    once the rows kept pass FIGURE_ROWS the lines keep a sample only every
    second DRAW_EVERY_S, then every fourth, and so on (the rows already
    kept thinned alike); the first and last sample of each stay in a lane,
    every marker and the samples at the edges of the diagram's windows
    (for a run of `duration`) stay.  Should those alone pass FIGURE_ROWS
    (a long run: they grow with the vehicles), only every second vehicle
    is kept, whole, then every fourth, and so on (`every_vehicle`: the
    vehicles whose number it divides), until they fit.

    The rows of the vehicles off the mainline (the ramp and its
    acceleration lane, lane 0) are kept apart, alike, within
    RAMP_FIGURE_ROWS, each vehicle by its SUMO id (`add_off_mainline`)."""

    def __init__(self, step_length: float, duration: float = 0.0,
                 budget: Optional[int] = None) -> None:
        import numpy
        self.step = step_length
        self._duration = duration
        self._off: Optional[FigureRows] = None
        self._off_keys: Dict[str, int] = {}     # SUMO id -> its number in _off
        self._edges = numpy.array(window_edges(duration))
        self.keep_every = self._base_every = max(1, int(round(DRAW_EVERY_S / step_length)))
        self.budget = FIGURE_ROWS if budget is None else budget
        self.every_vehicle = 1
        self._ramp_every_vehicle = 1
        self._size = 0
        self._seen = numpy.zeros(0, dtype=bool)
        self._keep = numpy.zeros(0, dtype=bool)  # the waiting sample is kept
        # The waiting sample is kept whatever the lines' resolution: the
        # vehicle's first, a lane change, a change of the lane ordered.
        self._must = numpy.zeros(0, dtype=bool)
        self._last = numpy.zeros(0, dtype=numpy.int64)       # the last sample's numbers
        # Per vehicle number, its waiting sample.
        self._time = numpy.zeros(0)
        self._connected = numpy.zeros(0, dtype=bool)
        self._lane = numpy.zeros(0, dtype=numpy.int64)
        self._pos = numpy.zeros(0)
        self._speed = numpy.zeros(0)
        self._desired = numpy.zeros(0, dtype=numpy.int64)
        # The rows taken, in blocks of numbers: each row's values and
        # whether it must stay.
        self._kept: List[Any] = []
        self._rows = 0
        self._table: Any = None         # the rows as a table, once asked for

    def _grow(self, size: int) -> None:
        import numpy
        if size <= self._size:
            return
        size = max(size, 2 * self._size, 1024)
        for name in ("_seen", "_keep", "_must", "_time", "_connected", "_lane", "_pos",
                     "_speed", "_desired"):
            old = getattr(self, name)
            new = numpy.zeros(size, dtype=old.dtype)
            new[:len(old)] = old
            setattr(self, name, new)
        self._size = size

    def add(self, time: float, no: Any, connected: Any, lane: Any, pos: Any, speed: Any,
            desired: Any) -> None:
        """One sample: every vehicle's number, class (connected or not),
        lane, position, speed (km/h) and lane ordered (0: none), as the
        file holds them."""
        import numpy
        if not len(no):
            return
        self._grow(int(no.max()) + 1)
        seen = self._seen[no]
        changed = seen & (lane != self._lane[no])
        ordered = desired != numpy.where(seen, self._desired[no], 0)
        waiting = no[seen]
        # A waiting sample followed by a lane change is the last of its stay.
        ends = changed[seen]
        self._take(waiting[self._keep[waiting] | ends], ends[self._keep[waiting] | ends])
        gone = numpy.setdiff1d(self._last, no, assume_unique=True)
        self._take(gone, numpy.ones(len(gone), dtype=bool))
        tick = int(round(time / self.step))
        must = ~seen | changed | ordered
        # A sample the lines keep at their own resolution stays near a
        # window's edge, so that thinned lines still reach it.
        if tick % self._base_every == 0 and len(self._edges) \
                and float(numpy.abs(self._edges - time).min()) <= DRAW_EVERY_S + self.step / 2:
            must[:] = True
        keep = must | (tick % self.keep_every == 0)
        self._seen[no] = True
        self._keep[no] = keep
        self._must[no] = must
        self._time[no] = time
        self._connected[no] = connected
        self._lane[no] = lane
        self._pos[no] = pos
        self._speed[no] = speed
        self._desired[no] = desired
        self._last = no
        if self._rows > self.budget:
            self._thin()

    def add_off_mainline(self, time: float, ids: List[str], connected: Any, pos: Any,
                         speed: Any) -> None:
        """One sample of the vehicles on the ramp and its acceleration lane:
        SUMO ids, classes, positions on the mainline's axis and speeds
        (km/h), as the file holds them."""
        import numpy
        if not ids:
            return
        if self._off is None:
            self._off = FigureRows(self.step, self._duration, RAMP_FIGURE_ROWS)
        keys = self._off_keys
        no = numpy.array([keys.setdefault(sid, len(keys)) for sid in ids], dtype=numpy.int64)
        zeros = numpy.zeros(len(ids), dtype=numpy.int64)
        self._off.add(time, no, connected, zeros, pos, speed, zeros)

    def _take(self, no: Any, ends: Any) -> None:
        if self.every_vehicle > 1:
            drawn = no % self.every_vehicle == 0
            no, ends = no[drawn], ends[drawn]
        if len(no):
            self._kept.append((no, self._time[no], self._connected[no], self._lane[no],
                               self._pos[no], self._speed[no], self._desired[no],
                               self._must[no] | ends))
            self._rows += len(no)

    def _thin(self) -> None:
        """Half the lines' samples, until the rows fit the budget or only
        those that must stay are left; then, while those pass the budget,
        half the vehicles."""
        import numpy
        blocks = [numpy.concatenate([b[i] for b in self._kept]) for i in range(8)]
        no, must = blocks[0], blocks[7]
        ticks = numpy.rint(blocks[1] / self.step).astype(numpy.int64)
        keep = must
        while True:
            self.keep_every *= 2
            keep = must | (ticks % self.keep_every == 0)
            if int(keep.sum()) <= self.budget // 2 or bool((keep == must).all()):
                break
        top = int(no.max())
        while int(keep.sum()) > self.budget and self.every_vehicle <= top:
            self.every_vehicle *= 2
            keep &= no % self.every_vehicle == 0
        self._kept = [tuple(b[keep] for b in blocks)]
        self._rows = int(keep.sum())
        last = self._last
        waiting_ticks = numpy.rint(self._time[last] / self.step).astype(numpy.int64)
        self._keep[last] = self._must[last] | (waiting_ticks % self.keep_every == 0)
        if self._rows > self.budget:      # one vehicle's rows: let it grow
            self.budget = 2 * self._rows

    @property
    def ramp_every_vehicle(self) -> int:
        """every_vehicle of the rows off the mainline."""
        return self._off.every_vehicle if self._off is not None else self._ramp_every_vehicle

    def table(self) -> Any:
        """The rows taken, with every vehicle's last sample, as a DataFrame
        of the columns time-space.png reads, typed as `read` types them.
        The rows are held once, by that table, which every later call
        gives again."""
        import numpy
        import pandas
        if self._table is not None:
            return self._table
        last = self._last
        self._take(last, numpy.ones(len(last), dtype=bool))
        self._last = last[:0]
        blocks, self._kept = self._kept, []
        if blocks:
            no, time, connected, lane, pos, speed, desired = (
                numpy.concatenate([b[i] for b in blocks]) for i in range(7))
            del blocks
        else:
            no = lane = desired = numpy.zeros(0, dtype=numpy.int64)
            time = pos = speed = numpy.zeros(0)
            connected = numpy.zeros(0, dtype=bool)
        desired_lane = pandas.array(desired, dtype="Int64")
        desired_lane[desired == 0] = pandas.NA
        table = pandas.DataFrame({
            "time_s": time, "no": no,
            "type": numpy.where(connected, CONNECTED, COMMON).astype(object),
            "lane": lane, "pos_m": pos, "speed_kmh": speed, "desired_lane": desired_lane,
            "vehicle": numpy.full(len(no), "", dtype=object)})
        if self._off is not None:
            # The ramp's rows: their number 0, each vehicle named by its id.
            off = self._off.table()
            self._ramp_every_vehicle = self._off.every_vehicle
            self._off = None
            ids = numpy.array(list(self._off_keys), dtype=object)
            off["vehicle"] = ids[off["no"].to_numpy()]
            off["no"] = 0
            table = pandas.concat([table, off], ignore_index=True)
        self._table = table
        return self._table


def window_edges(duration: float) -> List[float]:
    """Where time-space.png's windows begin and end, for a run of
    `duration` seconds."""
    if duration <= 0:
        return []
    windows = max(1, min(MAX_WINDOWS, int(math.ceil(duration / WINDOW_S - 1e-9))))
    return [w * duration / windows for w in range(windows + 1)]


def platoon_leads(time: Any, lane: Any, pos: Any, connected: Any, no: Any) -> Any:
    """Per row, the number of the lead car (the frontmost member) of the
    vehicle's platoon at that time, <NA> for a common vehicle.  A platoon
    is a run of consecutive connected vehicles in a lane, as the step
    table counts them."""
    import pandas
    found = pandas.array(_leads(time, lane, pos, connected, no), dtype="Int64")
    found[~connected] = pandas.NA
    return found


def _leads(time: Any, lane: Any, pos: Any, connected: Any, no: Any) -> Any:
    """platoon_leads as numbers, a common vehicle's its own."""
    import numpy
    order = numpy.lexsort((-pos, lane, time))
    t, l, c = time[order], lane[order], connected[order]
    same_place = numpy.zeros(len(order), dtype=bool)
    same_place[1:] = (t[1:] == t[:-1]) & (l[1:] == l[:-1])
    # A platoon starts at a connected vehicle whose front neighbour in the
    # lane is missing or common.
    follows = numpy.zeros(len(order), dtype=bool)
    follows[1:] = c[:-1]
    starts = c & ~(same_place & follows)
    index = numpy.where(starts, numpy.arange(len(order)), 0)
    numpy.maximum.accumulate(index, out=index)
    leads = numpy.empty(len(order), dtype=numpy.int64)
    leads[order] = no[order][index]
    return leads


def read(path_or_buffer: Any) -> Any:
    """trajectories.csv.gz as a DataFrame, typed as `table` makes it.  The
    numbers are the very ones written (the file holds each as the shortest
    text that reads back to it), so a figure drawn from either is the same."""
    import pandas
    return pandas.read_csv(
        path_or_buffer, compression="gzip", float_precision="round_trip",
        dtype={"time_s": "float64", "no": "int64", "type": str, "lane": "int64",
               "pos_m": "float64", "speed_kmh": "float64", "advised_kmh": "float64",
               "desired_lane": "Int64", "platoon": "Int64", "vehicle": str, "road_part": str},
        keep_default_na=False, na_values={"advised_kmh": [""], "desired_lane": [""],
                                          "platoon": [""]})


FIGURE_COLUMNS = ("time_s", "no", "type", "lane", "pos_m", "speed_kmh", "desired_lane",
                  "vehicle")
CHUNK_ROWS = 500000       # rows read at a time


def figure_rows(path: str, step_length: float, duration: float = 0.0) -> FigureRows:
    """The rows of trajectories.csv.gz that time-space.png draws (for a run
    of `duration`), read a chunk at a time: the same rows, and the same
    figure, as the run's own."""
    import numpy
    import pandas
    rows = FigureRows(step_length, duration)
    left: Any = None
    chunks = pandas.read_csv(
        # (a file of an earlier version has no `vehicle` and no ramp rows)
        path, compression="gzip", float_precision="round_trip",
        usecols=lambda column: column in FIGURE_COLUMNS,
        dtype={"time_s": "float64", "no": "int64", "type": str, "lane": "int64",
               "pos_m": "float64", "speed_kmh": "float64", "desired_lane": "Int64",
               "vehicle": str},
        keep_default_na=False, na_values={"desired_lane": [""]}, chunksize=CHUNK_ROWS)
    for chunk in chunks:
        if left is not None:
            chunk = pandas.concat([left, chunk], ignore_index=True)
        time = chunk["time_s"].to_numpy()
        # The rows of the chunk's last time may go on in the next chunk.
        end = int(numpy.searchsorted(time, time[-1], side="left")) if len(time) else 0
        left = chunk.iloc[end:]
        _add_samples(rows, chunk.iloc[:end])
    if left is not None:
        _add_samples(rows, left)
    return rows


def _add_samples(rows: FigureRows, chunk: Any) -> None:
    import numpy
    if not len(chunk):
        return
    time = chunk["time_s"].to_numpy()
    no = chunk["no"].to_numpy()
    connected = (chunk["type"] == CONNECTED).to_numpy()
    lane = chunk["lane"].to_numpy()
    pos = chunk["pos_m"].to_numpy()
    speed = chunk["speed_kmh"].to_numpy()
    desired = chunk["desired_lane"].fillna(0).to_numpy(dtype=numpy.int64)
    vehicle = chunk["vehicle"].to_numpy() if "vehicle" in chunk else None
    # Each sample's mainline rows come first, then those off the mainline.
    off = numpy.flatnonzero(lane == 0) if vehicle is not None else numpy.zeros(0, int)
    starts = numpy.flatnonzero(numpy.r_[True, time[1:] != time[:-1]])
    ends = numpy.r_[starts[1:], len(time)]
    firsts = numpy.asarray(numpy.searchsorted(off, starts)).tolist()
    for s, e, k in zip(starts.tolist(), ends.tolist(), firsts):
        m = int(off[k]) if k < len(off) and off[k] < e else e
        if m > s:
            rows.add(float(time[s]), no[s:m], connected[s:m], lane[s:m], pos[s:m],
                     speed[s:m], desired[s:m])
        if e > m:
            assert vehicle is not None
            rows.add_off_mainline(float(time[s]), vehicle[m:e].tolist(), connected[m:e],
                                  pos[m:e], speed[m:e])
