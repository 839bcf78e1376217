"""Output files that are written whole or not at all: each goes to a
temporary file beside its target and is renamed over it when complete; a
set of them (a run's outputs) is renamed only once all are complete."""

from __future__ import annotations

import csv
import io
import json
import os
import tempfile
from typing import IO, Any, Callable, Dict, Iterable, List, Sequence, Tuple

from .. import interrupts


def replace_atomically(path: str, write: Callable[[IO[bytes]], object]) -> None:
    """Calls `write` with a binary file that becomes `path` once `write`
    returns; on any failure `path` is left as it was."""
    temporary = _written(path, write)
    try:
        os.replace(temporary, path)
    except BaseException:
        _unlink(temporary)
        raise


def _written(path: str, write: Callable[[IO[bytes]], object]) -> str:
    """A temporary file beside `path` that `write` has filled, synced to
    the disk; nothing is left where `write` fails."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".%s." % os.path.basename(path),
                                     suffix=".part")
    try:
        os.chmod(temporary, 0o666 & ~umask())
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        _unlink(temporary)
        raise
    return temporary


def _writer(data: bytes) -> Callable[[IO[bytes]], object]:
    return lambda f: f.write(data)


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_text(path: str, text: str) -> None:
    replace_atomically(path, lambda f: f.write(text.encode("utf-8")))


def write_json(path: str, value: Any) -> None:
    replace_atomically(path, lambda f: f.write(encode_json(value)))


def write_csv(path: str, header: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    data = encode_csv(header, rows)
    replace_atomically(path, lambda f: f.write(data))


def encode_csv(header: Sequence[str], rows: Iterable[Sequence[Any]]) -> bytes:
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return buffer.getvalue().encode("utf-8")


def encode_json(value: Any) -> bytes:
    return (json.dumps(value, indent=2, sort_keys=False) + "\n").encode("utf-8")


def replace_together(contents: Dict[str, bytes]) -> None:
    """Writes every path of `contents` so that the set is replaced as one:
    each goes whole to a temporary file beside its target first, and only
    when all of them are on the disk are they renamed over their targets,
    with Ctrl-C held back until the last rename.  A failure or an interrupt
    before that leaves every target as it was."""
    temporaries: List[Tuple[str, str]] = []
    try:
        for path, data in contents.items():
            temporaries.append((_written(path, _writer(data)), path))
        with interrupts.held():
            while temporaries:
                temporary, path = temporaries[0]
                os.replace(temporary, path)
                temporaries.pop(0)
    finally:
        for temporary, _ in temporaries:
            _unlink(temporary)


def make_directory(directory: str) -> List[str]:
    """Makes `directory` (and its missing parents) if need be and makes sure
    a file can be written in it, OSError otherwise; the directories it made,
    deepest first, for remove_if_empty."""
    made = missing(directory)
    try:
        os.makedirs(directory, exist_ok=True)
        fd, probe = tempfile.mkstemp(dir=directory, prefix=".write-test.")
        os.close(fd)
        os.unlink(probe)
    except BaseException:
        remove_if_empty(made)
        raise
    return made


def remove_if_empty(made: List[str]) -> None:
    """Removes the directories that make_directory made, deepest first, as
    long as they are empty: a run that failed before writing anything
    leaves nothing behind."""
    for path in made:
        try:
            os.rmdir(path)
        except OSError:
            break


def missing(directory: str) -> List[str]:
    """`directory` and those of its parents that do not exist, deepest
    first."""
    missing = []
    path = os.path.abspath(directory)
    while not os.path.lexists(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    return missing


STANDARD_OUTPUT = "standard output"


class OutputError(OSError):
    """Standard output cannot be written: told apart from a file's
    failure, which names the file's folder."""


class StandardOutput:
    """A text stream (sys.stdout) whose failures are OutputErrors."""

    def __init__(self, stream: Any) -> None:
        self.stream = stream

    def write(self, text: str) -> int:
        try:
            return int(self.stream.write(text))
        except OSError as exc:
            raise OutputError(exc.errno, exc.strerror, STANDARD_OUTPUT) from None

    def flush(self) -> None:
        try:
            self.stream.flush()
        except OSError as exc:
            raise OutputError(exc.errno, exc.strerror, STANDARD_OUTPUT) from None

    def __getattr__(self, name: str) -> Any:
        return getattr(self.stream, name)
