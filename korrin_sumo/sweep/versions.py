"""What a sweep's workers must share with the sweep's own process: the
versions of korrin_sumo and of SUMO.  Runs made with others would sit in
one runs.csv beside the sweep's own, as if they were alike."""

from __future__ import annotations

import functools
import subprocess
from typing import Any, Callable, Dict, Tuple

NAMES = ("korrin_sumo", "SUMO")


class VersionMismatch(Exception):
    """A worker whose versions are not the sweep's."""


@functools.lru_cache(maxsize=None)
def _own() -> Tuple[Tuple[str, str], ...]:
    import korrin_sumo
    return (("korrin_sumo", korrin_sumo.__version__), ("SUMO", _sumo()))


def own() -> Dict[str, str]:
    """This process's versions."""
    return dict(_own())


def _sumo() -> str:
    """SUMO's version, as its binding gives it (libsumo without a
    simulation; the TraCI client only with one, so there the sumo
    program's own)."""
    from ..bridge import binding
    try:
        text = str(binding.api.getVersion()[1])
    except Exception:
        try:
            text = subprocess.run([binding.tool("sumo"), "--version"], check=False,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  universal_newlines=True, timeout=60).stdout
            text = text.splitlines()[0] if text else "?"
        except (OSError, subprocess.SubprocessError):
            return "?"
    return text.split()[-1] if text.split() else "?"


def text(versions: Dict[str, str]) -> str:
    return " with ".join("%s %s" % (name, versions.get(name, "?")) for name in NAMES)


def compare(worker: str, theirs: Dict[str, str], mine: Dict[str, str]) -> None:
    """VersionMismatch, one line naming both, where `theirs` differ."""
    if any(theirs.get(name) != mine.get(name) for name in NAMES):
        raise VersionMismatch("worker %s runs %s, this sweep %s: install the same versions "
                              "on every worker" % (worker, text(theirs), text(mine)))


def checked(mine: Dict[str, str], task: Callable[..., Any], *args: Any) -> Any:
    """`task(*args)` on a worker whose versions are `mine`, the sweep's
    (a worker that joined after the sweep checked the others)."""
    from distributed import get_worker
    try:
        name = get_worker().address
    except ValueError:
        name = "?"
    compare(name, own(), mine)
    return task(*args)
