"""The vehicle table that the bridge's driving script hands korrin: a
pandas DataFrame in every respect, whose `sort_values` answers korrin's
own call, `sort_values(by=["Pos", "Link"], ascending=True)`, with one
lexsort instead of pandas' general sort (about a tenth of its cost).

The answer is the frame pandas gives: the same rows in the same order
(pandas' sort of several keys is stable: rows of equal keys keep their
order, and a NaN position comes last, as in numpy's lexsort), each row with
its label, the same columns and dtypes.  Every other call, and this one
where the keys are not plain numpy columns, is pandas' own.

A script written for the commercial simulator keeps its own table: korrin
calls `sort_values` on whatever table it is given.
"""

from __future__ import annotations

from typing import Any

import numpy
import pandas

KEYS = ("Pos", "Link")


def _sort_values(self: Any, *args: Any, **kwargs: Any) -> Any:
    if not args and len(kwargs) == 2 and kwargs.get("ascending") is True \
            and _is_keys(kwargs.get("by")):
        order = _order(self)
        if order is not None:
            if _COPIES_SORTED and _is_identity(order):
                return self.copy()
            return _take(self, order)
    return pandas.DataFrame.sort_values(self, *args, **kwargs)


# A DataFrame; its results (the sorted table too) are DataFrames.  Made
# by type() since pandas comes without types.
VehicleTable = type("VehicleTable", (pandas.DataFrame,), {
    "__module__": __name__, "__doc__": "korrin's vehicle table (see the module).",
    "sort_values": _sort_values})


def _is_keys(by: object) -> bool:
    return type(by) is list and len(by) == 2 \
        and all(type(k) is str and k == key for k, key in zip(by, KEYS))


def _column(frame: pandas.DataFrame, name: str) -> Any:
    """The column's values where pandas would sort them as numpy does:
    one column of that name, no index level of it, a numeric numpy dtype."""
    if name in frame.index.names:
        return None
    at = frame.columns.get_loc(name) if name in frame.columns else None
    if type(at) is not int:
        return None
    # pandas' own array of the column where it offers it (the public
    # way builds a Series first, which costs more than the sort).
    values = _column_array(frame, at)
    if not isinstance(values, numpy.ndarray) or values.dtype.kind not in "iuf":
        return None
    return values


def _column_array(frame: pandas.DataFrame, at: int) -> Any:
    get = getattr(frame, "_get_column_array", None)
    return get(at) if get is not None else frame.iloc[:, at].to_numpy()


def _take(frame: pandas.DataFrame, order: Any) -> pandas.DataFrame:
    """The rows in `order`, as pandas' sort takes them: without first
    joining the frame's blocks, as DataFrame.take does."""
    manager = getattr(frame, "_mgr", None)
    if manager is None or not hasattr(manager, "take"):
        return frame.take(order)
    return frame._constructor(manager.take(order, axis=1, verify=False)) \
        .__finalize__(frame, method="sort_values")


def _is_identity(order: Any) -> bool:
    return bool((order == numpy.arange(len(order))).all())


def _copies_sorted() -> bool:
    """Whether this pandas answers a sort that leaves the rows in their
    order with a copy of the frame (pandas 2 does, and a RangeIndex stays
    one), not with the rows taken in order (pandas 1)."""
    frame = pandas.DataFrame({KEYS[0]: [0.0, 1.0], KEYS[1]: [1, 1]})
    return isinstance(frame.sort_values(by=list(KEYS)).index, pandas.RangeIndex)


def _order(frame: pandas.DataFrame) -> Any:
    if frame.columns.nlevels != 1:
        return None
    pos, link = _column(frame, KEYS[0]), _column(frame, KEYS[1])
    if pos is None or link is None:
        return None
    return numpy.lexsort((link, pos))


_COPIES_SORTED = _copies_sorted()
