"""Options files: every option of a run or of a sweep in a TOML file, kept
with the outputs and read back with `--config FILE`.

A file holds option names as keys (summary.json's names, `open_road`'s
keywords; a flag's dashes are taken too), at its top or in tables named
by the help's groups (`[road]`, `[traffic]`, ...: `options.TOPICS`; they
are read as one, whatever table a key is in).  A sweep's file has the grid's lists
(`shares`, `seeds`, ...) as the command line gives them, or as arrays.

A run writes DIR/options.toml and a sweep DIR/sweep.toml: every option,
defaults included, of what it ran, so that `--config` of that file makes
the same outputs again.  Neither holds `--out`, so that a run made again
elsewhere writes the same file; nor `--resume`, which is about DIR.
"""

from __future__ import annotations

import json
import re
import sys
from typing import Any, Dict, List, Optional, Tuple, Union

from .bridge import profiles
from .options import BY_NAME, OPTIONS, TOPICS, Grid, Option, topic

# Not in the files written (they are about DIR, not about what is run;
# and a plain connection off the loopback is allowed by the command that
# asks for it, never by a file that replays it).
NOT_WRITTEN = ("out", "resume", "insecure")

Key = Union[Option, Grid]


class ConfigError(ValueError):
    """A file that cannot be read, is not TOML, or has a key or a value
    that is no option: one line naming the file (and the line and key)."""


def _keys(command: str) -> Dict[str, Tuple[Key, str]]:
    """What a file for `command` may hold: name -> (its option or grid
    list, its group)."""
    found: Dict[str, Tuple[Key, str]] = {}
    for o in OPTIONS:
        if command == "sweep" and o.grid is not None:
            found[o.grid.name] = (o.grid, topic(o))
        elif command in o.commands and o.same_as is None:
            found[o.name] = (o, topic(o))
    return found


def _toml() -> Any:
    if sys.version_info >= (3, 11):
        import tomllib
        return tomllib
    try:
        import tomli
    except ImportError:
        raise ConfigError("--config needs the standard library's tomllib (Python 3.11) "
                          "or tomli (Debian's python3-tomli)") from None
    return tomli


_TABLE = re.compile(r"""^\s*\[\s*("[^"]*"|'[^']*'|[\w-]+)\s*\]""")
_KEY = re.compile(r"""^\s*("[^"]*"|'[^']*'|[\w-]+)\s*=""")


def _lines(text: str) -> Dict[Tuple[Optional[str], str], int]:
    """The line of each key, by (table, key): a flat file's and its
    tables' (the files are read as written: one key a line)."""
    found: Dict[Tuple[Optional[str], str], int] = {}
    table: Optional[str] = None
    for number, line in enumerate(text.splitlines(), 1):
        match = _TABLE.match(line)
        if match:
            table = match.group(1).strip("\"'")
            found.setdefault((None, table), number)
            continue
        match = _KEY.match(line)
        if match:
            found.setdefault((table, match.group(1).strip("\"'")), number)
    return found


def _value(key: Key, value: Any) -> Any:
    """The value as the command line's parser would have made it; ValueError
    saying what it must be."""
    if isinstance(key, Grid):
        if isinstance(value, list) and value and all(
                isinstance(v, (str, int, float)) and not isinstance(v, bool) for v in value):
            return ",".join(v if isinstance(v, str) else repr(v) for v in value)
        if isinstance(value, str):
            return value
        raise ValueError("must be a text as the command line takes it (\"%s\") or an array"
                         % key.default)
    kind = key.type
    if key.repeat:
        # a flag given again for each value: an array of texts, or one text
        if isinstance(value, str):
            return [value]
        if isinstance(value, list) and value and all(isinstance(v, str) for v in value):
            return list(value)
        raise ValueError("must be a text or an array of texts, not %s" % _shown(value))
    if kind is bool:
        if isinstance(value, bool):
            return value
        raise ValueError("must be true or false, not %s" % _shown(value))
    if kind is int:
        if isinstance(value, int) and not isinstance(value, bool):
            return value
        raise ValueError("must be a whole number, not %s" % _shown(value))
    if kind is float:
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return float(value)
        raise ValueError("must be a number, not %s" % _shown(value))
    if kind is profiles.Flow:
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return float(value)
        if isinstance(value, str):
            return profiles.Flow(value)
        raise ValueError("must be a number of vehicles per hour or a profile's text, "
                         "not %s" % _shown(value))
    if isinstance(value, str):
        return value
    raise ValueError("must be a text, not %s" % _shown(value))


def _shown(value: Any) -> str:
    if isinstance(value, dict):
        return "a table"
    if isinstance(value, list):
        return "an array"
    return json.dumps(value) if isinstance(value, (str, bool)) else repr(value)


class Loaded:
    """The options of a file: `values` by name (as the command line's
    parser makes them), and where each was (`where(name)`)."""

    def __init__(self, path: str, values: Dict[str, Any], lines: Dict[str, int]) -> None:
        self.path = path
        self.values = values
        self.lines = lines

    def where(self, name: str) -> str:
        """"FILE, line N" of the option `name`."""
        line = self.lines.get(name)
        return self.path if line is None else "%s, line %d" % (self.path, line)

    def error(self, name: str, message: str) -> ConfigError:
        return ConfigError("%s: %s %s" % (self.where(name), name, message))


# The largest file of options read: every option with a long profile fits
# in a few kilobytes.
MAX_BYTES = 1_000_000


def load(path: str, command: str) -> Loaded:
    """The options of the file `path` for `command` (run or sweep).
    ConfigError, one line, for a file that cannot be read or parsed, an
    unknown key or table, or a value of the wrong kind."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_BYTES + 1)     # not all of /dev/zero
    except OSError as exc:
        raise ConfigError("cannot read %s: %s" % (path, exc.strerror or exc)) from None
    if len(data) > MAX_BYTES:
        raise ConfigError("%s: more than %d bytes, which no file of options takes"
                          % (path, MAX_BYTES))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise ConfigError("%s: not UTF-8 text (byte %d)" % (path, exc.start)) from None
    toml = _toml()
    try:
        document = toml.loads(text)
    except toml.TOMLDecodeError as exc:
        message = str(exc)
        at = re.search(r"\(at line (\d+), column \d+\)", message)
        if at:
            message = "line %s: %s" % (at.group(1), message[:at.start()].strip())
        raise ConfigError("%s, %s" % (path, message) if at else "%s: %s" % (path, message)) \
            from None
    keys = _keys(command)
    found_lines = _lines(text)
    values: Dict[str, Any] = {}
    lines: Dict[str, int] = {}
    entries: List[Tuple[Optional[str], str, Any]] = []
    for name, value in document.items():
        if isinstance(value, dict) and name in TOPICS:
            entries.extend((name, k, v) for k, v in value.items())
        else:
            entries.append((None, name, value))
    for table, given, value in entries:
        name = given.replace("-", "_")
        line = found_lines.get((table, given))
        where = path if line is None else "%s, line %d" % (path, line)
        if name not in keys:
            what = ("no option of %s" % command if name not in BY_NAME and
                    not any(o.grid is not None and o.grid.name == name for o in OPTIONS)
                    else "an option of the other command, not of %s" % command)
            raise ConfigError("%s: unknown key %s: %s" % (where, given, what))
        key, _ = keys[name]
        if name in values:
            raise ConfigError("%s: %s is given twice" % (where, given))
        try:
            values[name] = _value(key, value)
        except ValueError as exc:
            raise ConfigError("%s: %s %s" % (where, given, exc)) from None
        if line is not None:
            lines[name] = line
    for a, b in (("workers", "scheduler"),):
        if values.get(a) is not None and values.get(b) is not None:
            raise ConfigError("%s: %s and %s exclude each other" % (path, a, b))
    return Loaded(path, values, lines)


def _toml_value(value: Any) -> str:
    if isinstance(value, (list, tuple)):
        return "[%s]" % ", ".join(_toml_value(v) for v in value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    return json.dumps(str(value), ensure_ascii=False)


def dump(values: Dict[str, Any], command: str, version: str) -> str:
    """The text of an options file of `command` with `values` (by name; a
    None is no value and is left out), in the help's groups."""
    keys = _keys(command)
    by_group: Dict[str, List[str]] = {t: [] for t in TOPICS}
    for name, (key, group) in keys.items():
        if name in NOT_WRITTEN or values.get(name) is None:
            continue
        by_group[group].append("%s = %s" % (name, _toml_value(values[name])))
    lines = ["# korrin-sumo %s %s: every option, defaults included." % (command, version),
             "# Made again with: korrin-sumo %s --config FILE --out DIR" % command,
             "# (flags given beside --config take the place of its values)."]
    for group in TOPICS:
        if by_group[group]:
            lines += ["", "[%s]" % group] + by_group[group]
    return "\n".join(lines) + "\n"
