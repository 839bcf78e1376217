"""A figure's PDF: its dense rasterized lines go in as one image per axes
(not one image of the whole figure per artist, nor one begun for each
artist), its small rasterized collections as lines, and the figure is left
as it was; its PNG as matplotlib writes it."""

import io
import re
import unittest
from unittest import mock

from tests.support.sumo import bridge


class PdfTest(unittest.TestCase):

    def test_dense_lines_as_one_image_per_axes(self):
        bridge()
        import numpy
        from matplotlib.collections import LineCollection
        from korrin_sumo.outputs import drawing
        pyplot = drawing.pyplot()
        figure = pyplot.figure(figsize=(6.0, 30.0))
        try:
            rng = numpy.random.default_rng(3)
            collections = []
            for k, paths in enumerate((4000, 4000, 50)):
                ax = figure.add_axes((0.1, 0.05 + 0.3 * k, 0.8, 0.25))
                for _ in range(2 if paths > 100 else 1):
                    segments = rng.uniform(0, 10, size=(paths, 2, 2))
                    lines = LineCollection(segments, linewidths=0.5)
                    lines.set_rasterized(True)
                    ax.add_collection(lines)
                    collections.append(lines)
                ax.set_xlim(0, 10)
                ax.set_ylim(0, 10)
            children = [list(ax.get_children()) for ax in figure.axes]
            from matplotlib.backends.backend_mixed import MixedModeRenderer
            with mock.patch.object(MixedModeRenderer, "start_rasterizing",
                                   autospec=True,
                                   side_effect=MixedModeRenderer.start_rasterizing) as begun:
                data = drawing.pdf(figure)
            self.assertEqual(begun.call_count, 0)
            # two dense axes: two images (each with its alpha mask, an image
            # too), each of the axes' size, not the figure's
            sizes = [(int(w), int(h)) for w, h in re.findall(
                rb"/Subtype /Image /Width (\d+) /Height (\d+)", data)]
            self.assertEqual((len(sizes), data.count(b"/SMask ")), (4, 2), sizes)
            for width, height in sizes:
                self.assertLessEqual(height, int(0.25 * 30.0 * figure.dpi) + 1)
                self.assertLessEqual(width, int(0.8 * 6.0 * figure.dpi) + 1)
            self.assertEqual([list(ax.get_children()) for ax in figure.axes], children)
            self.assertTrue(all(c.get_visible() and c.get_rasterized() for c in collections))
            self.assertEqual(drawing.pdf(figure), data)
        finally:
            pyplot.close(figure)

    def test_png_as_matplotlib_writes_it(self):
        bridge()
        import numpy
        from matplotlib.collections import LineCollection
        from korrin_sumo.outputs import drawing
        pyplot = drawing.pyplot()
        figure = pyplot.figure(figsize=(4.0, 3.0))
        try:
            ax = figure.add_axes((0.15, 0.15, 0.8, 0.75))
            rng = numpy.random.default_rng(5)
            ax.add_collection(LineCollection(rng.uniform(0, 1, size=(300, 2, 2)),
                                             array=rng.uniform(0, 1, 300), linewidths=0.7))
            ax.plot([0.1, 0.5, 0.9], [0.2, 0.8, 0.4], marker="^", alpha=0.6)
            ax.set_title("a title")
            figure.colorbar(ax.collections[0], ax=ax)
            buffer = io.BytesIO()
            figure.savefig(buffer, format="png", dpi=110, metadata={"Software": None})
            self.assertEqual(drawing.png(figure), buffer.getvalue())
        finally:
            pyplot.close(figure)


class SensitivityFigureTest(unittest.TestCase):
    """Two controllers at four shares are eight series: each controller
    gets its own row of panels, and the legend stays inside the figure."""

    def test_split_by_controller_beyond_six_series(self):
        bridge()
        import os
        import tempfile
        from unittest import mock
        from korrin_sumo.outputs import drawing
        from korrin_sumo.sweep import sensitivity_plot
        shares = [0.25, 0.5, 0.75, 1.0]
        measure = "bottleneck_discharge_veh_h"
        differences = [
            {"first": c, "second": "none", "share": share, "flow": flow, "ramp_flow": ramp,
             measure: {"n": 10, "mean": 10.0 * k, "ci95": [5.0 * k, 15.0 * k]}}
            for k, c in enumerate(("korrin", "simpla"), 1) for share in shares
            for flow in (3000.0, 4800.0) for ramp in (1000.0, 400.0)]
        result = {
            "parameters": {"road": "on-ramp", "length": 2000.0, "speed_limit": 108.0,
                           "speed_spread": 0.1, "speed_writes": "bounded",
                           "lane_change_s": 3.0, "lane_hold": "next-write",
                           "seeds": list(range(1, 11))},
            "dimensions": {"share": shares, "flow": [3000.0, 4800.0],
                           "ramp_flow": [1000.0, 400.0],
                           "controller": ["none", "simpla", "korrin"]},
            "differences": differences}
        drawn = []
        with tempfile.TemporaryDirectory() as folder, \
                mock.patch.object(sensitivity_plot, "save",
                                  lambda figure, path: drawn.append(figure) or
                                  drawing.save(figure, path)):
            sensitivity_plot.write_sensitivity_plot(
                os.path.join(folder, "sweep-sensitivity.png"), result)
            figure, = drawn
            figure.canvas.draw()
            panels = [ax for ax in figure.axes if ax.get_visible()]
            self.assertEqual(
                sorted((ax.get_title(), ax.get_xlabel().split(",")[0]) for ax in panels),
                sorted((c + " \u2212 no control", o) for c in ("korrin", "simpla")
                       for o in ("flow", "ramp_flow")))
            for ax in panels:
                self.assertEqual(len(ax.get_legend_handles_labels()[0]), len(shares))
            legend, = figure.legends
            texts = [t.get_text() for t in legend.get_texts()]
            self.assertEqual(sorted(texts), sorted("%s, share %g" % (c, s)
                                                   for c in ("korrin", "simpla") for s in shares))
            box = legend.get_window_extent()
            whole = figure.bbox
            self.assertTrue(box.x0 >= whole.x0 and box.x1 <= whole.x1, (box, whole))


if __name__ == "__main__":
    unittest.main()
