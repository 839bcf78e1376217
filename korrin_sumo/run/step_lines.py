"""What plot.png draws of steps.csv, made from its rows one at a time, so
that drawing a run of ten million steps holds no more than one of some
thousands: the per-step lines of the platoon figures and their interval
means, and on a road with a bottleneck the line of its queue.

A run of up to POINTS control steps is drawn point by point.  A longer
one is drawn in POINTS / 2 slices of time, each as its least and its
greatest value in the order they came: the same picture at the figure's
resolution (some 1,600 pixels across), where every point would be
thousands to a pixel."""

from __future__ import annotations

import bisect
import csv
from typing import IO, Any, Dict, Iterable, List, Optional, Sequence, Tuple

from .control import QUEUE_COLUMN as QUEUE, STEP_COLUMNS

POINTS = 20_000
PANELS = ("intensity", "intensity_more_2veh")   # the figures drawn per step
_AT = {name: i for i, name in enumerate(STEP_COLUMNS + (QUEUE,))}
NAN = float("nan")


def _cell(text: str) -> Any:
    if text == "":
        return ""
    try:
        return int(text)
    except ValueError:
        return float(text)


def rows_of(stream: IO[str]) -> Iterable[List[Any]]:
    """steps.csv's rows, one at a time, each cell a number as it was
    written ("" stays)."""
    reader = csv.reader(stream)
    next(reader, None)          # the header
    for row in reader:
        yield [_cell(c) for c in row]


class StepLines:
    """The lines of one run's figure (`summary`: its summary.json), fed
    steps.csv's rows by `add`."""

    def __init__(self, summary: Dict[str, Any], points: int = POINTS) -> None:
        self.intervals = summary["intervals"]
        self._starts = [float(i["start_s"]) for i in self.intervals]
        self._ends = [float(i["end_s"]) for i in self.intervals]
        steps = (summary.get("counts") or {}).get("control_steps")
        end = self._ends[-1] if self._ends else float(summary["parameters"]["duration"])
        # slices of time where the run has more steps than points
        self._slice = None if steps is None or steps <= points or end <= 0 \
            else end / (points // 2)
        self._sums = {name: [0] * len(self.intervals) for name in PANELS}
        self._counts = {name: [0] * len(self.intervals) for name in PANELS}
        self._points: Dict[str, Tuple[List[float], List[float]]] = \
            {name: ([], []) for name in PANELS + (QUEUE,)}
        # per panel, the slice in hand: its number, (t, v) least and greatest
        self._open: Dict[str, Optional[List[Any]]] = {name: None for name in PANELS + (QUEUE,)}
        self.has_queue = False      # whether the rows have the queue's column

    def add(self, row: Sequence[Any]) -> None:
        if len(row) > _AT[QUEUE]:
            # the queue in every step, control skipped or not
            self.has_queue = True
            when, queued = row[_AT["time_s"]], float(row[_AT[QUEUE]])
            if self._slice is None:
                self._points[QUEUE][0].append(when)
                self._points[QUEUE][1].append(queued)
            else:
                self._into_slice(QUEUE, when, queued)
        if row[_AT["skipped"]]:
            return
        t = row[_AT["time_s"]]
        platoon = bool(row[_AT["platoons"]])
        at = bisect.bisect_right(self._starts, t) - 1
        inside = 0 <= at and t < self._ends[at]
        for name in PANELS:
            # A step without a platoon has no platoon figures (korrin
            # returns 0): a gap, left out of the means as the summary does.
            value = row[_AT[name]] if platoon else NAN
            if value == value and inside:
                self._sums[name][at] += value
                self._counts[name][at] += 1
            if self._slice is None:
                times, values = self._points[name]
                times.append(t)
                values.append(value)
            else:
                self._into_slice(name, t, value)

    def _into_slice(self, name: str, t: float, value: float) -> None:
        number = int(t // self._slice) if self._slice else 0
        current = self._open[name]
        if current is None or current[0] != number:
            self._close(name)
            current = self._open[name] = [number, None, None, t]
        if value == value:
            if current[1] is None or value < current[1][1]:
                current[1] = (t, value)
            if current[2] is None or value > current[2][1]:
                current[2] = (t, value)

    def _close(self, name: str) -> None:
        current = self._open[name]
        if current is None:
            return
        times, values = self._points[name]
        low, high, first = current[1], current[2], current[3]
        if low is None:             # no platoon in the whole slice: a gap
            times.append(first)
            values.append(NAN)
        else:
            for t, v in sorted({low, high}):
                times.append(t)
                values.append(v)
        self._open[name] = None

    def line(self, name: str) -> Tuple[List[float], List[float]]:
        """The per-step line of `name` (of PANELS, or QUEUE): its times and
        values."""
        self._close(name)
        return self._points[name]

    def means(self, name: str) -> List[float]:
        """The mean of `name` over the control steps of each interval, the
        gaps left out (NaN for an interval without any)."""
        return [total / n if n else NAN
                for total, n in zip(self._sums[name], self._counts[name])]


def lines(summary: Dict[str, Any], rows: Iterable[Sequence[Any]]) -> StepLines:
    found = StepLines(summary)
    for row in rows:
        found.add(row)
    return found
