"""Figures drawn with matplotlib without a display, each as a PNG and a
PDF (for print) of the same name that carry no version or date: the same
figure gives the same bytes."""

from __future__ import annotations

import contextlib
import functools
import io
import os
from typing import Any, Callable, Dict, Iterator, List, Tuple

from . import files

# The controllers' names in legends and titles, and their colours.
LABELS = {"korrin": "korrin in control", "none": "no control", "simpla": "simpla platooning"}
COLOURS = {"korrin": "tab:blue", "none": "tab:gray", "simpla": "tab:green"}

HOLDS = {"next-write": "held to the next write", "3s": "held 3 s"}


def road_words(p: Dict[str, Any]) -> str:
    """The options of the road that decide a figure, in words for its
    title: its length, its speeds and the meanings of the writes.  A
    summary written before an option existed lacks it, and a sweep that
    varies it has None: it is left out."""
    p = {name: value for name, value in p.items() if value is not None}
    words = []
    if "length" in p:
        words.append("%g m road" % p["length"])
    if "speed_limit" in p:
        words.append("limit %g km/h" % p["speed_limit"])
    if "speed_spread" in p:
        words.append("speed spread %g" % p["speed_spread"])
    if "speed_writes" in p:
        words.append("%s Speed writes" % p["speed_writes"])
    if "lane_change_s" in p:
        change = ("lane changes %g s" % p["lane_change_s"] if p["lane_change_s"]
                  else "lane changes at once")
        if "lane_hold" in p:
            change += ", " + HOLDS.get(p["lane_hold"], p["lane_hold"])
        words.append(change)
    return ", ".join(words)


def demand_words(flow: Any) -> str:
    """The demand, a number or a profile's text, in veh/h."""
    return "%g" % flow if isinstance(flow, (int, float)) else str(flow)


def run_words(p: Dict[str, Any]) -> str:
    """Who controls, the traffic and the run's length, for a run's title."""
    return "%s, connected share %g, seed %d, %s veh/h, %g s" % (
        LABELS.get(p["controller"], p["controller"]), p["share"], p["seed"],
        demand_words(p["flow"]), p["duration"])


def pyplot() -> Any:
    """matplotlib's pyplot on the Agg backend."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    return pyplot


def png(figure: Any) -> bytes:
    """`figure` as PNG.  No software version or date in the file: the same
    figure gives the same bytes."""
    from . import agg
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=110, metadata={"Software": None},
                   backend=agg.BACKEND)
    return buffer.getvalue()


def pdf(figure: Any) -> bytes:
    """`figure` as PDF, without the software, its version or a date: the
    same figure gives the same bytes.  Its rasterized artists go in as
    images (_rasters_as_images)."""
    buffer = io.BytesIO()
    with _rasters_as_images(figure):
        figure.savefig(buffer, format="pdf",
                       metadata={"Creator": None, "Producer": None, "CreationDate": None})
    return buffer.getvalue()


# A rasterized collection of at most this many paths goes into the PDF as
# lines (a colour bar's few hundred cells, say).
VECTOR_PATHS = 1000


def _zorder(artist: Any) -> float:
    return float(artist.get_zorder())


@contextlib.contextmanager
def _rasters_as_images(figure: Any) -> Iterator[None]:
    """While the block runs, each axes' dense rasterized collections are
    drawn, when the axes is, as one image of the axes' own size, in their
    place, at the figure's resolution (agg.PanelImage); a small one
    (VECTOR_PATHS) is drawn as lines.  matplotlib's own rasterizing draws
    each rasterized artist on an image of the whole figure and keeps every
    such image until the PDF is written: tens of MB apiece on a tall
    figure."""
    from matplotlib.collections import Collection
    from . import agg
    undo: List[Callable[[], None]] = []
    try:
        dpi = figure.dpi
        for ax in figure.axes:
            rasters = [a for a in ax.get_children() if isinstance(a, Collection)
                       and a.get_rasterized() and a.get_visible()]
            if not rasters or ax.get_xscale() != "linear" or ax.get_yscale() != "linear":
                continue
            small = [a for a in rasters if len(a.get_paths()) <= VECTOR_PATHS]
            for a in small:
                a.set_rasterized(False)
                undo.append(functools.partial(a.set_rasterized, True))
            dense: List[Any] = sorted((a for a in rasters if a not in small),
                                      key=_zorder)
            if not dense:
                continue
            # Hidden, and not rasterized either: matplotlib begins a
            # rasterized artist's image of the whole figure before it asks
            # whether the artist is visible.
            for a in dense:
                a.set_rasterized(False)
                a.set_visible(False)
                undo += [functools.partial(a.set_rasterized, True),
                         functools.partial(a.set_visible, True)]
            image = ax.add_artist(agg.PanelImage(ax, dense, dpi))
            undo.append(image.remove)
        yield
    finally:
        for step in reversed(undo):
            step()


def pdf_path(path: str) -> str:
    """The PDF beside the PNG `path`."""
    return os.path.splitext(path)[0] + ".pdf"


def both(figure: Any) -> Tuple[bytes, bytes]:
    """`figure` as PNG and as PDF."""
    return png(figure), pdf(figure)


def drawn(path: str, figure: Tuple[bytes, bytes]) -> Dict[str, bytes]:
    """The files of a figure drawn (both()) as the PNG `path` and its PDF."""
    return {path: figure[0], pdf_path(path): figure[1]}


def save(figure: Any, path: str) -> None:
    """Writes `figure` to `path` as PNG and beside it as PDF, the two
    whole or not at all."""
    files.replace_together(drawn(path, both(figure)))


ROAD_NAMES = {"lane-drop": "lane drop", "on-ramp": "on-ramp", "incident": "incident"}


def road_title(p: Dict[str, Any]) -> str:
    """The road at the head of a figure's title: nothing for the straight
    road, whose titles stay as they were."""
    road = p.get("road") or "straight"
    return "" if road == "straight" else "%s: " % ROAD_NAMES.get(road, road)
