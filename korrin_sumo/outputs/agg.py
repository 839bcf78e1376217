"""What the figures' files take from matplotlib's Agg beyond savefig: a
PNG written from the canvas's own pixels, and the dense lines of one axes
drawn as one image at the moment a PDF draws that axes.  Both give the
bytes matplotlib gives; they hold less memory while they do it.

Imported by drawing.py only when a figure is saved (it imports matplotlib)."""

from __future__ import annotations

import math
from typing import Any, List, Optional

from matplotlib.artist import Artist
from matplotlib.backends.backend_agg import FigureCanvasAgg, RendererAgg

# savefig's `backend` for a PNG written by FigureCanvas below
BACKEND = "module://" + __name__


class FigureCanvas(FigureCanvasAgg):  # type: ignore[misc]  # matplotlib is untyped
    """The Agg canvas, with a PNG encoded straight from the canvas's
    pixels.  matplotlib hands them to Pillow as a read-only image, which
    Pillow copies whole before it encodes it: 17 MB for a tall figure."""

    def print_png(self, filename_or_obj: Any, *, metadata: Optional[Any] = None,
                  pil_kwargs: Optional[Any] = None, **_: Any) -> None:
        """As FigureCanvasAgg.print_png, with `metadata` taken as it is
        given (matplotlib adds its name and version unless told not to)."""
        from PIL import Image, PngImagePlugin
        FigureCanvasAgg.draw(self)
        pixels = self.buffer_rgba()
        height, width = pixels.shape[:2]
        image = Image.frombuffer("RGBA", (width, height), pixels, "raw", "RGBA", 0, 1)
        # Pillow marks an image over borrowed memory read-only, and copies
        # such an image before it saves it; its PNG encoder only reads.
        image.readonly = 0
        info = PngImagePlugin.PngInfo()
        for key, value in (metadata or {}).items():
            if value is not None:
                info.add_text(key, value)
        options = dict(pil_kwargs or {})
        options.setdefault("pnginfo", info)
        options.setdefault("dpi", (self.figure.dpi, self.figure.dpi))
        image.save(filename_or_obj, format="png", **options)


class PanelImage(Artist):  # type: ignore[misc]  # matplotlib is untyped
    """The collections `dense` of `ax` (hidden meanwhile) drawn, when a
    renderer draws this artist, as one image of the axes' size at `dpi`,
    in the artist's place; the image is let go once it is drawn."""

    def __init__(self, ax: Any, dense: List[Any], dpi: float) -> None:
        super().__init__()
        self._ax = ax
        self._dense = dense
        self._dpi = dpi
        self.set_zorder(dense[0].get_zorder())
        self.set_figure(ax.figure)
        self.axes = ax

    def draw(self, renderer: Any) -> None:
        from matplotlib.image import AxesImage
        from matplotlib.transforms import Affine2D
        import numpy
        if not self.get_visible():
            return
        ax, figure = self._ax, self._ax.figure
        # The image's pixels at `dpi`, whatever the renderer's own (a PDF
        # lays its figure out at 72).
        vector_dpi = figure.dpi
        figure.dpi = self._dpi
        try:
            box = ax.get_window_extent()
            width = max(1, int(math.ceil(box.width)))
            height = max(1, int(math.ceil(box.height)))
            agg = RendererAgg(width, height, self._dpi)
            shift = Affine2D().translate(-box.x0, -box.y0)
            for a in self._dense:
                transform, clip = a.get_transform(), a.get_clip_on()
                a.set_transform(transform + shift)
                a.set_clip_on(False)
                a.set_visible(True)
                try:
                    a.draw(agg)
                finally:
                    a.set_visible(False)
                    a.set_transform(transform)
                    a.set_clip_on(clip)
            pixels = numpy.array(agg.buffer_rgba(), copy=True)
            del agg
            # The image's pixels from the axes' lower left corner on (its
            # first row at the top).
            (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()
            extent = (x0, x0 + (x1 - x0) * width / box.width,
                      y0, y0 + (y1 - y0) * height / box.height)
        finally:
            figure.dpi = vector_dpi
        image = AxesImage(ax, interpolation="nearest", origin="upper", extent=extent)
        image.set_data(pixels)
        del pixels
        image.set_figure(figure)
        image.set_transform(ax.transData)
        image.set_clip_path(ax.patch)
        image.draw(renderer)
