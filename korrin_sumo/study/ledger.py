"""runs.csv: one row per finished run of a sweep, parameters first.

Rows are appended as the runs finish, each as one write of a whole line,
flushed and synced, so that whatever stops the sweep (Ctrl-C, a crash, a
lost machine) loses at most the line being written.  Reading it back drops
such a torn last line.
"""

from __future__ import annotations

import csv
import io
import math
import os
from dataclasses import asdict, fields
from typing import Any, Dict, List, Optional, Tuple

from . import columns, files
from .parameters import Parameters, resolved

PARAMETER_COLUMNS = ("share", "seed", "control", "duration", "flow", "length",
                     "step_length", "interval", "control_every", "speed_limit",
                     "speed_spread", "speed_writes", "lane_change_s", "lane_hold", "warmup")
RESULT_COLUMNS = tuple(columns.flat_names()) + ("wall_s", "error")
COLUMNS = PARAMETER_COLUMNS + RESULT_COLUMNS

assert sorted(PARAMETER_COLUMNS) == sorted(f.name for f in fields(Parameters))

Row = Dict[str, Any]
Key = Tuple[Any, ...]

_INTS = {"seed", "control_every"} | columns.INTEGERS
_TEXTS = {"speed_writes", "lane_hold", "error"}


class LedgerError(Exception):
    """runs.csv cannot be read as a sweep's record."""


def key(p: Parameters) -> Key:
    """What identifies a run: all of its parameters (the warm-up in
    seconds, see parameters.resolved)."""
    values = asdict(resolved(p))
    return tuple(_normal(name, values[name]) for name in PARAMETER_COLUMNS)


def row_key(row: Row) -> Key:
    return tuple(_normal(name, row[name]) for name in PARAMETER_COLUMNS)


def parameters(row: Row) -> Parameters:
    return Parameters(**{name: row[name] for name in PARAMETER_COLUMNS})


def _normal(name: str, value: Any) -> Any:
    if name == "control":
        return bool(value)
    if name in _TEXTS:
        return str(value)
    if name in _INTS:
        return int(value)
    return float(value)


def make_row(p: Parameters, summary: Optional[Dict[str, Any]], error: Optional[str]
             ) -> Row:
    """The row of a run: its summary's figures, or the error it ended with."""
    row: Row = {name: _normal(name, value) for name, value in asdict(resolved(p)).items()}
    for name in RESULT_COLUMNS:
        row[name] = None
    if summary is not None:
        row.update(columns.flatten(summary))
        row["wall_s"] = summary["wall_s"]
    row["error"] = " ".join(error.split()) if error else None
    return row


def failed(row: Row) -> bool:
    return bool(row["error"])


def _cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else ""
    return str(value)


def _line(row: Row) -> bytes:
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow([_cell(row[c]) for c in COLUMNS])
    return buffer.getvalue().encode("utf-8")


def _parse(name: str, text: str) -> Any:
    if text == "":
        return None
    if name == "control":
        if text not in ("True", "False"):
            raise ValueError(text)
        return text == "True"
    if name in _TEXTS:
        return text
    if name in _INTS:
        return int(text)
    return float(text)


class Ledger:
    """DIR/runs.csv of one sweep."""

    def __init__(self, directory: str) -> None:
        self.path = os.path.join(directory, "runs.csv")
        self._file: Optional[Any] = None

    def exists(self) -> bool:
        return os.path.exists(self.path)

    def read(self) -> Tuple[List[Row], bool]:
        """The rows in the file, and whether a torn last line was left out."""
        with open(self.path, "rb") as f:
            data = f.read()
        torn = bool(data) and not data.endswith(b"\n")
        if torn:
            data = data[:data.rfind(b"\n") + 1]
        try:
            lines = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
        except (UnicodeDecodeError, csv.Error) as exc:
            raise LedgerError("%s is not a sweep's runs.csv: %s" % (self.path, exc))
        if not lines:
            return [], torn
        if tuple(lines[0]) != COLUMNS:
            raise LedgerError("%s has other columns than a sweep's runs.csv" % self.path)
        rows = []
        for number, cells in enumerate(lines[1:], start=2):
            if len(cells) != len(COLUMNS):
                raise LedgerError("%s: line %d has %d cells, not %d"
                                  % (self.path, number, len(cells), len(COLUMNS)))
            try:
                rows.append({name: _parse(name, cell) for name, cell in zip(COLUMNS, cells)})
            except ValueError as exc:
                raise LedgerError("%s: line %d: cannot read %s" % (self.path, number, exc))
        return rows, torn

    def start(self, rows: List[Row]) -> None:
        """Makes the file hold the header and `rows`, whole, and opens it for
        appending."""
        buffer = io.BytesIO()
        buffer.write(",".join(COLUMNS).encode("utf-8") + b"\n")
        for row in rows:
            buffer.write(_line(row))
        files.replace_atomically(self.path, lambda f: f.write(buffer.getvalue()))
        self._file = open(self.path, "ab", buffering=0)

    def append(self, row: Row) -> None:
        assert self._file is not None, "start() first"
        data = memoryview(_line(row))
        while data:
            data = data[self._file.write(data):]
        os.fsync(self._file.fileno())

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
            self._file = None
