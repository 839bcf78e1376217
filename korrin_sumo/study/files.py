"""Output files that are written whole or not at all: each goes to a
temporary file beside its target and is renamed over it when complete."""

from __future__ import annotations

import csv
import io
import json
import os
import tempfile
from typing import IO, Any, Callable, Iterable, Sequence


def replace_atomically(path: str, write: Callable[[IO[bytes]], None]) -> None:
    """Calls `write` with a binary file that becomes `path` once `write`
    returns; on any failure `path` is left as it was."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".%s." % os.path.basename(path),
                                     suffix=".part")
    try:
        os.chmod(temporary, 0o666 & ~_umask())
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_text(path: str, text: str) -> None:
    replace_atomically(path, lambda f: f.write(text.encode("utf-8")))


def write_json(path: str, value: Any) -> None:
    write_text(path, json.dumps(value, indent=2, sort_keys=False) + "\n")


def write_csv(path: str, header: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    write_text(path, buffer.getvalue())


def check_writable(directory: str) -> None:
    """Creates `directory` if need be and makes sure a file can be written
    in it; OSError otherwise."""
    os.makedirs(directory, exist_ok=True)
    fd, probe = tempfile.mkstemp(dir=directory, prefix=".write-test.")
    os.close(fd)
    os.unlink(probe)
