"""A small data-frame double with the operations the main step uses.

``Frame.log`` is one list shared by a frame and everything derived from it
(sorted frames, columns, masks, selections).  Entries:

    ("sort_values", by, ascending)   by as a list
    ("getitem", "Name")              column by name
    ("getitem", "<mask>")            row selection by a boolean column
    ("eq", "Name", value)            column == value
    ("tolist", "Name")               column as list
    ("index",)                       reading the ``index`` attribute
    ("tolist", None)                 the labels as list
    ("cell", "Name", label)          one cell by row label
"""

COLUMNS = ("No", "VehType", "Lane", "Link", "Pos")


class Index(object):
    """The row labels of a frame."""

    def __init__(self, labels, log):
        self._labels = labels
        self._log = log

    def tolist(self):
        self._log.append(("tolist", None))
        return list(self._labels)

    def __len__(self):
        return len(self._labels)


class Column(object):
    """One column: values in row order and their row labels."""

    def __init__(self, name, values, labels, log, positions=None):
        self.name = name
        self._values = values
        self._labels = labels
        self._log = log
        self._pos = positions

    def __len__(self):
        return len(self._values)

    def __eq__(self, value):
        self._log.append(("eq", self.name, value))
        return Column(None, [cell == value for cell in self._values],
                      self._labels, self._log)

    __hash__ = None

    def tolist(self):
        self._log.append(("tolist", self.name))
        return list(self._values)

    def __getitem__(self, label):
        self._log.append(("cell", self.name, label))
        if self._pos is None:
            self._pos = dict((lab, k) for k, lab in enumerate(self._labels))
        try:
            k = self._pos[label]
        except (KeyError, TypeError):
            raise KeyError(label)
        return self._values[k]


class Frame(object):
    """Columns (name -> list, equal lengths) and unique row labels."""

    def __init__(self, columns, index=None, log=None):
        self._columns = dict((k, list(v)) for k, v in columns.items())
        self._names = list(columns)
        lengths = set(len(v) for v in self._columns.values())
        if len(lengths) > 1:
            raise ValueError("columns of unequal length")
        n = lengths.pop() if lengths else 0
        self._labels = list(range(n)) if index is None else list(index)
        if len(self._labels) != n:
            raise ValueError("index length differs from the columns")
        if len(set(self._labels)) != n:
            raise ValueError("row labels must be unique")
        self.log = [] if log is None else log
        self._pos = None

    def __len__(self):
        return len(self._labels)

    def _derive(self, rows):
        cols = dict((name, [self._columns[name][k] for k in rows])
                    for name in self._names)
        out = Frame({}, [], self.log)
        out._columns = cols
        out._names = list(self._names)
        out._labels = [self._labels[k] for k in rows]
        out._pos = None
        return out

    def sort_values(self, *, by, ascending=True):
        """A new frame sorted stably by the listed columns (keywords only:
        a positional argument is refused, which pandas would accept)."""
        self.log.append(("sort_values", list(by), ascending))
        for name in by:
            if name not in self._columns:
                raise KeyError(name)
        keys = [self._columns[name] for name in by]
        rows = sorted(range(len(self._labels)),
                      key=lambda k: tuple(col[k] for col in keys),
                      reverse=not ascending)
        return self._derive(rows)

    @property
    def index(self):
        self.log.append(("index",))
        return Index(self._labels, self.log)

    def __getitem__(self, key):
        if isinstance(key, Column):
            self.log.append(("getitem", "<mask>"))
            if key._labels != self._labels:
                raise ValueError("mask does not match the frame's rows")
            return self._derive([k for k, flag in enumerate(key._values)
                                 if flag])
        self.log.append(("getitem", key))
        if key not in self._columns:
            raise KeyError(key)
        if self._pos is None:
            self._pos = dict((lab, k) for k, lab in enumerate(self._labels))
        return Column(key, self._columns[key], self._labels, self.log,
                      self._pos)


def _split(rows):
    cols = dict((name, [r[name] for r in rows]) for name in COLUMNS)
    labels = None
    if rows and "label" in rows[0]:
        labels = [r["label"] for r in rows]
    return cols, labels


def make_frame(rows):
    """A Frame from dicts with keys No, VehType, Lane, Link, Pos (+label)."""
    cols, labels = _split(rows)
    return Frame(dict((name, cols[name]) for name in COLUMNS), labels)


def make_pandas(rows):
    """The same table as a pandas DataFrame, or None without pandas."""
    try:
        import pandas
    except ImportError:
        return None
    cols, labels = _split(rows)
    data = pandas.DataFrame(dict((name, cols[name]) for name in COLUMNS),
                            columns=list(COLUMNS))
    if labels is not None:
        data.index = labels
    return data
