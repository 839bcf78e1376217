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
from typing import Any, Dict, List, Optional, Tuple

from ..bridge import profiles
from ..options import GRID, PARAMETERS, UNSET, before
from ..outputs import files
from ..outputs.names import RUNS
from .. import measure_table as columns
from ..bridge.models import GAP_MODELS
from ..run.parameters import CHANGE_RATE_TOTAL, Parameters, resolved

# The grid's dimensions first, then every other parameter in the table's order.
PARAMETER_COLUMNS = tuple(o.name for o in GRID) + tuple(
    o.name for o in PARAMETERS if o.grid is None)
# A run's figures, flattened as section_key from its summary.
PLATOONING_COLUMNS = ("platooning_leader_s", "platooning_follower_s", "platooning_catchup_s",
                      "platooning_catchup_follower_s")
RESULT_COLUMNS = tuple(columns.flat_names()) + PLATOONING_COLUMNS + ("wall_s", "error")
COLUMNS = PARAMETER_COLUMNS + RESULT_COLUMNS
SHARE_DRIVEN = "totals_realized_share"

# runs.csv as it was written before the controllers: a run with or
# without korrin (`control`), its figures by their own names.  It is read
# with the names mapped to today's; a column that has no counterpart any
# more is left out.
# (`lane_changes`, a count of that form, has none.)
_FORMER = dict(columns.FORMER, control="controller", lane_changes="counts_lane_changes")
# A runs.csv of fewer columns than today's (the parameters and figures
# added since) is read with no figure for what it lacks, and with the
# value each missing parameter stood for before it was an option (the
# option's `before`; no warm-up: the measures counted from the start): its
# runs were made so, and a sweep resumed with other options must not count
# them as its own.  simpla's settings matter to simpla's runs only, which
# such a file does not hold.  The columns of the parameters that have no
# `before` it must have.
_REQUIRED = tuple(o.name for o in PARAMETERS if o.before is UNSET) + ("wall_s", "error")
_BEFORE_OPTIONS = {o.name: before(o.name) for o in PARAMETERS}
_TEXTS = {o.name for o in PARAMETERS if o.type is str} | {"error"}
# Numbers, or a profile's text
_FLOWS = {o.name for o in PARAMETERS if o.type is profiles.Flow}

Row = Dict[str, Any]
Key = Tuple[Any, ...]

_INTS = {o.name for o in PARAMETERS if o.type is int} | columns.INTEGERS


class LedgerError(Exception):
    """runs.csv cannot be read as a sweep's record."""


def key(p: Parameters) -> Key:
    """What identifies a run: all of its parameters (the warm-up in
    seconds, see parameters.resolved)."""
    values = resolved(p).as_dict()
    return tuple(_normal(name, values[name]) for name in PARAMETER_COLUMNS)


def row_key(row: Row) -> Key:
    return tuple(_normal(name, row[name]) for name in PARAMETER_COLUMNS)


def parameters(row: Row) -> Parameters:
    return Parameters(**{name: row[name] for name in PARAMETER_COLUMNS})


def _normal(name: str, value: Any) -> Any:
    if value is None:
        return None
    if name in _FLOWS:
        return _flow(value)
    if name in _TEXTS:
        return str(value)
    if name in _INTS:
        return int(value)
    return float(value)


def make_row(p: Parameters, summary: Optional[Dict[str, Any]], error: Optional[str]
             ) -> Row:
    """The row of a run: its summary's figures, or the error it ended with."""
    row: Row = {name: _normal(name, value) for name, value in resolved(p).as_dict().items()}
    for name in RESULT_COLUMNS:
        row[name] = None
    if summary is not None:
        row.update(columns.flatten(summary))
        for name, value in (summary.get("platooning") or {}).items():
            row["platooning_" + name] = value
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


def _flow(value: Any) -> Any:
    """A flow as runs.csv holds it: a number, or a profile's text."""
    try:
        return float(value)
    except ValueError:
        return profiles.text(value)


def _parse(name: str, text: str) -> Any:
    if text == "":
        return None
    if name in _FLOWS:
        return _flow(text)
    if name == "control":        # a run of a former runs.csv
        if text not in ("True", "False"):
            raise ValueError(text)
        return "korrin" if text == "True" else "none"
    if name in _TEXTS:
        return text
    if name in _INTS:
        return int(text)
    return float(text)


def _as_made(row: Row, asked: bool, typed: bool) -> None:
    """A former row's parameters as the runs are made today.  Its runs
    made before the run asked korrin for the share it drives (a runs.csv
    without the realized share) drove the share S as korrin's flows 1.02 - S
    and S give it: S / 1.02, the runs of that share today.  Before the gap
    behind a connected vehicle was CACC's alone, runs of the other models
    recorded SUMO's tau, 1 s, as theirs; and before the types' attributes
    were options (a runs.csv without connected_type), `acc` and `cacc`
    were SUMO's models at its defaults, `acc-sumo` and `cacc-sumo` today."""
    if not asked and row.get("share") is not None:
        row["share"] = round(float(row["share"]) / CHANGE_RATE_TOTAL, 12)
    if row.get("connected_model") not in GAP_MODELS and row.get("connected_gap") == 1.0:
        row["connected_gap"] = None
    if not typed and row.get("connected_model") in ("acc", "cacc"):
        row["connected_model"] += "-sumo"


class Ledger:
    """DIR/runs.csv of one sweep."""

    def __init__(self, directory: str) -> None:
        self.path = os.path.join(directory, RUNS)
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
        header = tuple(lines[0])
        former = "control" in header
        names = [_FORMER.get(name, name) if former else name for name in header]
        known = set(COLUMNS) | (set(_FORMER.values()) if former else set())
        if len(set(names)) != len(names) or not set(names) <= known \
                or not set(_REQUIRED) <= set(names):
            raise LedgerError("%s has other columns than a sweep's runs.csv" % self.path)
        missing = [name for name in COLUMNS if name not in names]
        rows = []
        for number, cells in enumerate(lines[1:], start=2):
            if len(cells) != len(header):
                raise LedgerError("%s: line %d has %d cells, not %d"
                                  % (self.path, number, len(cells), len(header)))
            try:
                row = {to: _parse("control" if name == "control" else to, cell)
                       for name, to, cell in zip(header, names, cells) if to in COLUMNS}
            except ValueError as exc:
                raise LedgerError("%s: line %d: cannot read %s" % (self.path, number, exc))
            for name in missing:
                row[name] = _BEFORE_OPTIONS.get(name)
            _as_made(row, asked=SHARE_DRIVEN in names, typed="connected_type" in names)
            rows.append(row)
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
