"""korrin_sumo: the commercial simulator's object model over SUMO.

A driving script written for the commercial simulator's COM object runs on
SUMO with `open_road(...)` in place of the COM dispatch::

    import korrin, korrin_sumo
    with korrin_sumo.open_road(seed=1, share=0.5) as Vissim:
        korrin.change_rate(Vissim, 0.5)
        korrin.run_time(600, Vissim)
        print(korrin.in_out_flow(Vissim, 1, 1))

The road is one straight link (number 1) of two lanes; lane 1 is the
rightmost.  `python3 -m korrin_sumo run` is a complete driving script.

The package is in folders by concern: `bridge` (the object model over
SUMO), `run` (one run: the driving script, its outputs and figures) and
`sweep` (grids of runs on Dask, their records and statistics), with
`outputs` (what both write with), the option table (`options`) below
them and the command line (`cli`) on top.
"""

# No `from __future__ import annotations`: it imports the module __future__
# when it runs, before the statements below could take the signals.
import sys

# The command line (the console command, or `python3 -m korrin_sumo`, while
# which sys.argv[0] is "-m") takes Ctrl-C and SIGTERM from its first
# statement on, before anything more is imported: see interrupts.
# Not in a worker process a sweep's cluster spawns, which has the
# command's sys.argv.
_COMMAND = "multiprocessing.spawn" not in sys.modules and (
    sys.argv[:1] == ["-m"] or bool(sys.argv) and isinstance(sys.argv[0], str)
    and sys.argv[0].replace("\\", "/").rpartition("/")[2]
    in ("korrin-sumo", "korrin-sumo.exe", "korrin-sumo-script.py", "korrin-sumo-script.pyw"))
if _COMMAND and sys.version_info >= (3, 8):
    _signal = __import__("_signal")    # not signal, which loads enum
    _held = (_signal.SIGINT, _signal.SIGTERM)
    if hasattr(_signal, "pthread_sigmask"):    # pending meanwhile, not lost
        _signal.pthread_sigmask(_signal.SIG_BLOCK, _held)
    from . import interrupts as _interrupts
    _interrupts.install(starting=True)
    if hasattr(_signal, "pthread_sigmask"):
        _signal.pthread_sigmask(_signal.SIG_UNBLOCK, _held)

if sys.version_info < (3, 8):
    raise ImportError("korrin_sumo needs Python 3.8 or later "
                      "(the korrin module itself runs on 3.6)")

from .bridge.errors import BridgeError  # noqa: E402

# Not typing's: `python3 -m korrin_sumo` loads this package before it can
# take Ctrl-C as the command line does, and typing takes long to load.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .bridge.objects import Root

__all__ = ["BridgeError", "open_road"]


def _version() -> str:
    """The package's version, kept in one place (the file VERSION, which
    setup.cfg reads too)."""
    import os
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "VERSION"),
              encoding="ascii") as f:
        return f.read().strip()


__version__ = _version()


def open_road(**options: "Any") -> "Root":
    """Starts the road and returns its root object.

    Every keyword is an option of the road (`options.ROAD_OPTIONS`, the
    documentation's options table: the options of `run` marked "road"), with the same
    name, default and range as `run`'s, but for the meaning of a "Speed"
    write, which is the commercial model's (instant) unless asked:

    {options}

    A ValueError naming the option, before SUMO starts, for an option out
    of its range; a TypeError for a keyword that is no option of the road.
    """
    from .options import ROAD_OPTIONS, UNSET, RoadOptions
    names = {o.name for o in ROAD_OPTIONS}
    for name in options:
        if name not in names:
            raise TypeError("open_road() got an unexpected keyword argument %r" % name)
    values = {o.name: o.open_road_default for o in ROAD_OPTIONS
              if o.open_road_default is not UNSET}
    values.update(options)
    from .bridge.objects import Root
    from .bridge.road import Road
    return Root(Road(RoadOptions(**values)))


def _described() -> None:
    """open_road's docstring and signature, from the table."""
    import inspect

    from .options import ROAD_OPTIONS, UNSET, plain
    lines = ["%-14s%s%s" % (o.name, plain(o.help).replace("%%", "%"),
                            ", %s" % o.unit if o.unit else "") for o in ROAD_OPTIONS]
    open_road.__doc__ = (open_road.__doc__ or "").replace("{options}", "\n    ".join(lines))
    setattr(open_road, "__signature__", inspect.Signature(
        [inspect.Parameter(o.name, inspect.Parameter.KEYWORD_ONLY,
                           default=o.default if o.open_road_default is UNSET
                           else o.open_road_default)
         for o in ROAD_OPTIONS], return_annotation="Root"))


# Not for the command line: it has no use for the docstring, and the
# table takes long to load.
if not _COMMAND:
    _described()
