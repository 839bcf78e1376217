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

`vehicle_table` builds one from its columns without pandas' general
constructor; the bridge builds it with its rows already in korrin's order,
so that the sort finds them in order and answers with a copy.  That copy
comes with the columns korrin reads from it in pandas' item cache, where
pandas keeps a column read once (`_with_reads`): made as pandas makes
them, without the lookups of a first read.
"""

from __future__ import annotations

import warnings
import weakref
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy
import pandas

try:    # pandas' internals that vehicle_table builds from, where this pandas has them
    from pandas._libs.internals import BlockPlacement
    from pandas.core.internals import BlockManager
    from pandas.core.internals.blocks import new_block
except ImportError:     # pragma: no cover - a pandas without them builds in general
    BlockPlacement = BlockManager = new_block = None

KEYS = ("Pos", "Link")
# The columns korrin reads from the sorted table, each once a call.
READS = ("Lane", "VehType", "No", "Pos")


def _sort_values(self: Any, *args: Any, **kwargs: Any) -> Any:
    if not args and len(kwargs) == 2 and kwargs.get("ascending") is True \
            and _is_keys(kwargs.get("by")):
        order = _order(self)
        if order is not None:
            found = _in_order(self) if _is_identity(order) else _take(self, order)
            return _with_reads(found) if _CACHES_READS else found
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
    n = len(order)
    return n < 2 or bool((order[1:] > order[:-1]).all())


def _in_order(frame: pandas.DataFrame) -> pandas.DataFrame:
    """What pandas' sort gives for a frame whose rows are in order already:
    a copy of it (pandas 2), or the rows taken in their order (pandas 1:
    the same, but that a RangeIndex becomes an index of its labels)."""
    if _COPIES_SORTED or not isinstance(frame.index, pandas.RangeIndex):
        copied = _copied(frame) if _FAST_BUILD else None
        if copied is not None:
            return copied
        if _COPIES_SORTED:
            return frame.copy()
    return _take(frame, numpy.arange(len(frame)))


# -- korrin's reads -------------------------------------------------------------

def _with_reads(frame: pandas.DataFrame) -> pandas.DataFrame:
    """`frame`, a sorted table just made, with korrin's columns (READS) in
    its item cache: the Series pandas makes at a column's first read and
    keeps there (DataFrame._ixs, _get_item_cache), made the same way but
    without the lookups around it (only where this pandas makes them so:
    _CACHES_READS).  A column missing or not unique is left to pandas."""
    columns = frame.columns
    known = _READ_AT.get(id(columns))
    at = known[1] if known is not None and known[0] is columns else None
    cache, manager, make = frame._item_cache, frame._mgr, frame._constructor_sliced
    # What Series.__finalize__ carries over from the frame: nothing, where
    # the frame has no attrs, allows duplicate labels and has no _metadata.
    plain = not frame._attrs and frame._flags.allows_duplicate_labels and not frame._metadata
    cacher = (None, weakref.ref(frame))
    for k, name in enumerate(READS):
        loc = at[k] if at is not None else columns.get_loc(name) \
            if name in columns else None
        if type(loc) is not int or name in cache:
            continue
        series = make(manager.iget(loc), name=name, fastpath=True)
        if not plain:
            series.__finalize__(frame)
        object.__setattr__(series, "_cacher", (name, cacher[1]))
        object.__setattr__(series, "_is_copy", frame._is_copy)
        cache[name] = series
    return frame


def _slots(obj: Any) -> Dict[str, Any]:
    """An object's attributes, in its __dict__ and its slots."""
    found = dict(getattr(obj, "__dict__", {}))
    for kind in type(obj).__mro__:
        for name in getattr(kind, "__slots__", ()):
            if hasattr(obj, name):
                found[name] = getattr(obj, name)
    return found


def _same_objects(ours: Any, theirs: Any) -> bool:
    """Whether two objects have the same attributes, each of one type."""
    a, b = _slots(ours), _slots(theirs)
    return type(ours) is type(theirs) and set(a) == set(b) \
        and all(type(a[name]) is type(b[name]) for name in a)


def _sample(positions: List[float]) -> Dict[str, Any]:
    """Two vehicles' columns for the self-checks at import, at `positions`."""
    return {"No": numpy.array([3, 1], dtype=numpy.int64),
            "VehType": numpy.array(["630", "100"], dtype=object),
            "Lane": numpy.array(["1", "2"], dtype=object),
            "Link": numpy.array([1, 1], dtype=numpy.int64),
            "Pos": numpy.array(positions)}


def _caches_as_pandas() -> bool:
    """Whether _with_reads gives the Series this pandas makes at a column's
    first read and keeps for the next (a pandas that keeps none, as under
    copy-on-write, is left to make them)."""
    columns = _sample([1.0, 2.5])
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            index = numpy.array([4, 0], dtype=numpy.int64)
            table = _built(columns, index) if _FAST_BUILD else _general(columns, index)
            theirs = pandas.DataFrame.sort_values(table, by=list(KEYS), ascending=True)
            ours = _with_reads(pandas.DataFrame.sort_values(table, by=list(KEYS),
                                                            ascending=True))
            for name in READS:
                mine = ours._item_cache.get(name)
                read = theirs[name]
                if mine is None or ours[name] is not mine or theirs[name] is not read \
                        or not _same_objects(mine, read) \
                        or not _same_objects(mine._mgr, read._mgr) \
                        or not mine.equals(read) or mine.name != read.name \
                        or mine.index is not ours.index or read.index is not theirs.index \
                        or mine._cacher[0] != read._cacher[0] or mine._cacher[1]() is not ours \
                        or mine._is_copy is not read._is_copy or mine.attrs != read.attrs \
                        or mine.flags != read.flags or mine._item_cache != read._item_cache \
                        or numpy.shares_memory(mine.to_numpy(), ours._mgr.blocks[0].values) \
                        != numpy.shares_memory(read.to_numpy(), theirs._mgr.blocks[0].values):
                    return False
            # a write into the table reaches the column read before, as in pandas
            for frame in (ours, theirs):
                frame.iloc[0, frame.columns.get_loc("Pos")] = 7.0
            if ours["Pos"].tolist() != theirs["Pos"].tolist():
                return False
    except Exception:
        return False
    return True


_READ_AT: Dict[int, Any] = {}


# -- building a table ----------------------------------------------------------

def vehicle_table(columns: Dict[str, Any], index: Optional[Any] = None) -> Any:
    """A VehicleTable of `columns` (name to a one-dimensional numpy array,
    all of one length, in this order) with the row labels `index` (an
    integer array; default 0, 1, ...): the frame
    `VehicleTable(columns, index=index, copy=False)` gives, made from
    pandas' blocks straight away where this pandas lets the bridge (a tenth
    of the general constructor's cost)."""
    if _FAST_BUILD:
        try:
            return _built(columns, index)
        except Exception:
            pass
    return _general(columns, index)


def _general(columns: Dict[str, Any], index: Optional[Any]) -> Any:
    return VehicleTable(columns, index=None if index is None else pandas.Index(index),
                        copy=False)


def _built(columns: Dict[str, Any], index: Optional[Any]) -> Any:
    names = tuple(columns)
    arrays = list(columns.values())
    n = len(arrays[0]) if arrays else 0
    for values in arrays:
        if values.ndim != 1 or len(values) != n:
            raise ValueError("not a plain column")
    dtypes = tuple(values.dtype for values in arrays)
    layout = _LAYOUTS.get(names)
    if layout is None or layout[0] != dtypes:
        layout = _LAYOUTS[names] = (dtypes, _layout(dtypes))
    blocks = []
    for group in layout[1]:
        dtype, ats, placement, make = group
        if len(ats) == 1:
            values = arrays[ats[0]].reshape(1, n)
        else:
            values = numpy.empty((len(ats), n), dtype=dtype)
            for row, at in enumerate(ats):
                values[row] = arrays[at]
        if make is None:
            block = new_block(values, placement, ndim=2)
            group[3] = type(block)
        else:
            # what new_block makes of plain values: a block of its class
            block = make(values, ndim=2, placement=placement)
        blocks.append(block)
    labels = pandas.RangeIndex(n) if index is None else _labels(index)
    manager = BlockManager(tuple(blocks), [_names(names), labels], verify_integrity=False)
    return _frame(VehicleTable, manager)


# Per tuple of column names: the columns' dtypes, and the blocks they go
# into (dtype, the columns' places, the block's placement, and its class
# once new_block has made one).
_LAYOUTS: Dict[Tuple[str, ...], Tuple[Tuple[Any, ...], List[List[Any]]]] = {}


def _layout(dtypes: Tuple[Any, ...]) -> List[List[Any]]:
    """One block per dtype, as the constructor consolidates them."""
    kinds: Dict[Any, List[int]] = {}
    for at, dtype in enumerate(dtypes):
        if dtype.kind not in "iufbO":
            raise ValueError("not a plain column")
        kinds.setdefault(dtype, []).append(at)
    return [[dtype, tuple(ats), BlockPlacement(numpy.array(ats, dtype=numpy.intp)), None]
            for dtype, ats in kinds.items()]


def _labels(index: Any) -> Any:
    """pandas.Index(index); an int64 array's without the general
    constructor's inference (a quarter of the table's cost)."""
    if _LABELS is not None and type(index) is numpy.ndarray and index.ndim == 1 \
            and index.dtype == numpy.int64:
        return _LABELS(index if _LABELS_SHARE else index.copy())
    return pandas.Index(index)


def _labels_maker() -> Any:
    """The Index class's own maker of this pandas' Index of an int64
    array, where it makes the Index pandas.Index does (that class, the
    same labels), else None."""
    sample = numpy.array([4, 0], dtype=numpy.int64)
    try:
        theirs = pandas.Index(sample)
        make = getattr(type(theirs), "_simple_new", None)
        if make is None:
            return None
        ours = make(sample.copy())
        if type(ours) is not type(theirs) or ours.dtype != theirs.dtype \
                or not ours.equals(theirs) or ours.name is not None:
            return None
    except Exception:
        return None
    return make


def _labels_share() -> bool:
    """Whether pandas.Index of an int64 array holds the array itself."""
    sample = numpy.array([4, 0], dtype=numpy.int64)
    return bool(numpy.shares_memory(numpy.asarray(pandas.Index(sample)), sample))


_LABELS = _labels_maker()
_LABELS_SHARE = _labels_share()
_NAMES: Dict[Any, Any] = {}


def _names(names: Sequence[str]) -> Any:
    """The columns' Index (an Index cannot change, so one serves every
    table of these columns)."""
    found = _NAMES.get(names)
    if found is None:
        found = _NAMES[names] = pandas.Index(list(names))
        # where korrin's reads stand in it (the Index is kept here)
        if all(name in names and names.count(name) == 1 for name in READS):
            _READ_AT[id(found)] = (found, tuple(names.index(name) for name in READS))
    return found


def _frame(kind: Any, manager: Any) -> Any:
    make = getattr(kind, "_from_mgr", None)
    if make is not None:
        return make(manager, axes=manager.axes)
    return kind(manager)


def _copied(frame: pandas.DataFrame) -> Optional[pandas.DataFrame]:
    """A copy of the frame, as pandas' DataFrame: its blocks copied, the
    same labels and columns."""
    manager = getattr(frame, "_mgr", None)
    blocks = getattr(manager, "blocks", None)
    if manager is None or blocks is None:
        return None
    try:
        copied = BlockManager(tuple(b.copy(deep=True) for b in blocks), list(manager.axes),
                              verify_integrity=False)
        return _frame(pandas.DataFrame, copied).__finalize__(frame, method="sort_values")
    except Exception:
        return None


def _builds_as_pandas() -> bool:
    """Whether _built gives this pandas' own frame, without a warning."""
    columns = _sample([2.5, 1.0])
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for index in (None, numpy.array([4, 0], dtype=numpy.int64)):
                ours, theirs = _built(columns, index), _general(columns, index)
                if type(ours) is not type(theirs) or not ours.equals(theirs) \
                        or list(ours.dtypes) != list(theirs.dtypes) \
                        or type(ours.index) is not type(theirs.index) \
                        or not ours.index.equals(theirs.index) \
                        or list(ours.columns) != list(theirs.columns):
                    return False
                copied = _copied(ours)
                if copied is None or type(copied) is not pandas.DataFrame \
                        or not copied.equals(ours) or not copied.index.equals(ours.index):
                    return False
                copied.iloc[0, 0] = 99
                if ours.iloc[0, 0] == 99:
                    return False
    except Exception:
        return False
    return True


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
_FAST_BUILD = _builds_as_pandas()
_CACHES_READS = _caches_as_pandas()
