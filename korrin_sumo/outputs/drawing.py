"""Figures drawn with matplotlib without a display, each as a PNG and a
PDF (for print) of the same name that carry no version or date: the same
figure gives the same bytes."""

from __future__ import annotations

import io
import os
from typing import Any, Dict, Tuple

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
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=110, metadata={"Software": None})
    return buffer.getvalue()


def pdf(figure: Any) -> bytes:
    """`figure` as PDF, without the software, its version or a date: the
    same figure gives the same bytes."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="pdf",
                   metadata={"Creator": None, "Producer": None, "CreationDate": None})
    return buffer.getvalue()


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
