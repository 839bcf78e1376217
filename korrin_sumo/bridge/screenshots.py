"""The live view's screenshots as PNGs a reader can take in: sumo-gui's
image of the view, cut to the road, under a caption band with the
simulated time, the stretch of road shown and what the view follows, a
scale of positions along the road, and a legend of the vehicles' colours."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Tuple

# The vehicles' colours in the view: their types' (traffic.py) and the one
# korrin writes into Color1 for the members it sends to another lane.
LEGEND = (("common (type 100)", (255, 200, 0)), ("connected (type 630)", (0, 160, 255)),
          ("connected, sent to the other lane by korrin", (0, 0, 210)))
WHITE = 250           # a row of the view with nothing darker than this is background
ROAD = (150, 150, 150)  # the lanes' colour in the view (gui.settings)
MARGIN_PX = 6         # kept above and below the road


@dataclass(frozen=True)
class Caption:
    time_s: float                 # the simulated time of the screenshot
    view: Tuple[float, float]     # the stretch of road shown, m
    followed: str                 # what the view follows


def _road_rows(pixels: Any) -> Tuple[int, int]:
    """The rows of the image that hold the road and the vehicles."""
    import numpy
    dark = (pixels.min(axis=2) < WHITE).any(axis=1)
    rows = numpy.flatnonzero(dark)
    if len(rows) == 0:
        return 0, pixels.shape[0]
    return (max(0, int(rows[0]) - MARGIN_PX),
            min(pixels.shape[0], int(rows[-1]) + 1 + MARGIN_PX))


def _lane_rows(pixels: Any) -> Any:
    """The middle rows of the two lanes (left lane first, at the top), from
    the rows whose middle pixel is the road's grey; None where there is no
    road."""
    import numpy
    grey = (numpy.abs(pixels.astype(float) - ROAD).max(axis=2) < 12).mean(axis=1) > 0.3
    rows = numpy.flatnonzero(grey)
    if len(rows) == 0:
        return None
    top, bottom = int(rows[0]), int(rows[-1])
    quarter = (bottom - top) / 4.0
    return top + quarter, bottom - quarter


def captioned(part: str, name: str, caption: Caption) -> None:
    """The screenshot `part` (removed) as the captioned PNG `name`, written
    whole under a temporary name first."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import image, pyplot
    from matplotlib.patches import Patch
    pixels = image.imread(part)[:, :, :3]
    scale = 255 if pixels.dtype.kind == "f" else 1
    top, bottom = _road_rows(pixels * scale)
    road = pixels[top:bottom]
    height_px, width_px = road.shape[:2]
    dpi = 100.0
    figure = pyplot.figure(figsize=(width_px / dpi, (height_px + 150) / dpi), dpi=dpi)
    try:
        ax = figure.add_axes((0.05, 70 / (height_px + 150), 0.93,
                              height_px / (height_px + 150)))
        low, high = caption.view
        ax.imshow(road, extent=(low, high, 0, height_px), aspect="auto",
                  interpolation="nearest")
        lanes = _lane_rows(road * scale)
        if lanes is None:
            ax.set_yticks([])
        else:
            ax.set_yticks([height_px - row for row in lanes])
            ax.set_yticklabels(["lane 2", "lane 1"], fontsize="small")
        ax.tick_params(axis="x", labelsize="small")
        ax.set_xlabel("position along the road, m", fontsize="small")
        figure.text(0.01, 1 - 12 / (height_px + 150),
                    "simulated time %.1f s" % caption.time_s,
                    ha="left", va="top", fontsize="large", fontweight="bold")
        figure.text(0.99, 1 - 14 / (height_px + 150),
                    "road %.0f to %.0f m (%.0f m), %s"
                    % (low, high, high - low, caption.followed),
                    ha="right", va="top", fontsize="medium")
        figure.legend(handles=[Patch(color=tuple(c / 255 for c in rgb), label=label)
                               for label, rgb in LEGEND],
                      loc="upper center", bbox_to_anchor=(0.5, 1 - 36 / (height_px + 150)),
                      ncol=len(LEGEND), fontsize="small", frameon=False)
        temporary = part + ".captioned.png"
        figure.savefig(temporary, dpi=dpi, metadata={"Software": None})
    finally:
        pyplot.close(figure)
    os.replace(temporary, name)
    os.unlink(part)
