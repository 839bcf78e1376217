"""One run of the road with its controller (korrin, none, or SUMO's
platoon manager simpla): the driving script, its outputs and its summary."""

from __future__ import annotations

import contextlib
import csv
import errno
import io
import os
import sys
import time
from typing import (IO, Any, Callable, Collection, Dict, Iterator, List, Optional, Sequence,
                    Tuple, Union)

import korrin

from ..bridge.objects import Root
from ..bridge.measures import PARTS, Measures
from ..bridge.road import Listener, Road
from .. import interrupts
from ..outputs import files
from ..outputs.folder import Folder
from ..outputs.names import LOG, OPTIONS_FILE, SIMPLA_CONFIG, STEPS, SUMMARY
from . import space
from .effectiveness import counted_from, sections, totals
from .parameters import Parameters, check, first_counted_interval, resolved
from .control import Timing, control_step, measured_columns, rate_for, step_columns
from .step_table import StepTable
from .summary import intervals, summarise as make_summary
from .views import Views


def execute(p: Parameters, out: str, progress: bool = False,
            views: Optional[Views] = None, folder: Optional[Folder] = None,
            options_text: Optional[str] = None) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out` (and what `views` adds: trajectories.csv.gz,
    time-space.png; and simpla.cfg.xml for a simpla run); returns the
    summary.  Everything goes into a fresh folder beside `out`, which
    takes `out`'s place once the run has ended (folder.Folder): a run that
    fails or is interrupted leaves the previous run's outputs whole.  The
    figures are drawn from the files' own contents, read back, as
    `plot DIR` draws them.  FolderError where `out` cannot be taken,
    space.NoSpace where its disk cannot take the outputs: before SUMO
    starts.  `folder`: `out` already taken by the caller (released here).
    `options_text`: the run's options file, written as options.toml."""
    views = views or Views()
    with folder or Folder(out, "run") as folder:
        staging = folder.staging
        assert staging is not None
        views = views.inside(folder.path, staging)
        need = space.needed(resolved(p), views.samples(p))
        space.check(out, folder.parent,
                    need + space.sumo_needed(resolved(p), views.sumo_outputs))
        try:
            if options_text is not None:
                files.write_text(os.path.join(staging, OPTIONS_FILE), options_text)
            summary = _write(p, staging, progress, views)
        except space.NoSpace:
            raise
        except OSError as exc:
            if exc.errno in (errno.ENOSPC, errno.EDQUOT):
                raise (space.tmpdir_space(exc) or space.NoSpace(out, need, None)) from None
            raise
        interrupts.check()
        folder.commit()
    return summary


def _write(p: Parameters, staging: str, progress: bool, views: Views) -> Dict[str, Any]:
    """Runs the road and writes its outputs into `staging`; the summary.
    steps.csv and korrin.log go there as the run makes them (and
    trajectories.csv.gz, by the views), the others once it is over."""
    from . import redraw
    steps_path, log_path = os.path.join(staging, STEPS), os.path.join(staging, LOG)
    views.into(staging)
    try:
        with open(steps_path, "w", encoding="utf-8", newline="") as steps, \
                open(log_path, "w", encoding="utf-8", newline="") as log:
            writer = csv.writer(steps, lineterminator="\n")
            writer.writerow(step_columns(p))
            summary, _ = simulate(p, log, progress, views=views, steps=writer.writerow)
            for f in (steps, log):
                f.flush()
                os.fsync(f.fileno())
    finally:
        views.close()
    # steps.csv stays on the disk: the figure reads it a row at a time
    contents: Dict[str, bytes] = {os.path.join(staging, SUMMARY): files.encode_json(summary)}
    contents.update(views.outputs(staging))
    if p.controller == "simpla":
        from .platooning import config_text
        contents[os.path.join(staging, SIMPLA_CONFIG)] = \
            config_text(p.simpla()).encode("utf-8")
    contents.update(redraw.run_figure_files(staging, contents, views.figure))
    _written(contents)
    return summary


def _written(contents: Dict[str, bytes]) -> None:
    """Each file whole on the disk."""
    for path, data in contents.items():
        with open(path, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())


def simulate(p: Parameters, log: Optional[IO[str]], progress: bool = False,
             measured: Union[bool, Collection[str]] = True,
             sumo_options: Tuple[str, ...] = (),
             listeners: Sequence[Listener] = (),
             views: Optional[Views] = None,
             steps: Optional[Callable[[Sequence[Any]], Any]] = None
             ) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table's rows; korrin's
    console lines go to `log` (or nowhere), and with `steps` every row of
    the step table goes to it as it is made (none are held then, and the
    rows returned are none).  `measured=False` leaves out the bridge's
    measures (their sections are null), and a collection of PARTS the
    parts it names only, to time what they cost;
    `sumo_options` and `listeners` go to the road, for further outputs;
    `views` watch it."""
    import pandas

    interrupts.check()
    interrupts.pause("start")
    started = time.perf_counter()
    check(p)
    p = resolved(p)
    total_steps = p.total_steps
    table = StepTable(counted_from(p)["from_s"], steps)
    console = io.StringIO()
    timing = Timing()
    road_options = p.road_options()
    start_step = (first_counted_interval(p) - 1) * road_options.steps_per_interval
    parts = PARTS if measured is True else () if measured is False else tuple(measured)
    unmeasured = measured_columns(p)
    measured = measured is not False
    measures = Measures(start_step, float(road_options.lane_change_s),
                        energy="energy" in parts, safety="safety" in parts)
    views = views or Views()
    ssm = views.ssm_options()
    options = tuple(sumo_options) + (measures.sumo_options() if measured else ()) \
        + views.sumo_options(p, bool(ssm)) + ssm
    with views.around(p) as view_options, \
            Root(Road(road_options, sumo_options=options, **view_options)) as Vissim, \
            _progress(total_steps, progress) as bar, \
            _platoon_manager(Vissim.road, p) as manager:
        road = Vissim.road
        if measured:
            measures.attach(road)
        road.listeners.extend(listeners)
        views.attach(road, p)
        # The share is written twice, on purpose.  The road starts with the
        # relative flows 1 - share and share: the share open_road gives a
        # script that never sets it.  The driving script then sets its own,
        # as a script for the commercial simulator does, through korrin,
        # with the rate whose flows give the share asked (control.rate_for).
        # Its write comes before the first step, so every vehicle of the run
        # is drawn with korrin's flows.
        korrin.change_rate(Vissim, rate_for(p.share))
        done = 0
        while done < total_steps:
            row = control_step(Vissim, p, pandas, console, log, timing)
            row += measures.take_row() if measured else [""] * len(unmeasured)
            table.append(row)
            n = min(p.control_every, total_steps - done)
            t = time.perf_counter()
            korrin.run_time(n, Vissim)
            timing.stepping_s += time.perf_counter() - t
            done += n
            if bar is not None:
                bar.update(n)
            interrupts.check()
            if done == n:
                interrupts.pause("step")
        timing.sumo_step_s = road.sumo_seconds
        found = intervals(Vissim, p, total_steps, measures.bottleneck)
        unserved = road.traffic.generated - road.state.departed_count
        entered = (road.traffic.entered, road.traffic.entered_connected)
        trips = road.sections.trips
        distance = road.sections.exit - road.sections.entry
        views.finish(road)
    views.closed(views.ssm_file)
    figures = measures.finish() if measured else None
    summary = make_summary(
        p, table, found, totals(p, found, trips, distance, figures, unserved, entered),
        sections(figures, p, found), timing, time.perf_counter() - started)
    summary["platooning"] = manager.report() if manager is not None else None
    summary["vehicle_types"] = vehicle_types(p)
    return summary, table.rows


def vehicle_types(p: Parameters) -> Dict[str, Any]:
    """Each type's SUMO model and the attributes it drove with beyond
    SUMO's defaults (those of its model and its option)."""
    from ..bridge import models
    found = {}
    for kind, gap in (("connected", p.connected_gap), ("common", None)):
        model = getattr(p, kind + "_model")
        found[kind] = {"model": models.SUMO_NAMES[model],
                       "attributes": dict(models.attributes(model, getattr(p, kind + "_type"),
                                                            gap))}
    return found


@contextlib.contextmanager
def _platoon_manager(road: Road, p: Parameters) -> Iterator[Any]:
    """simpla over the road for a simpla run (None for the others), stopped
    as the run ends however it ends."""
    if p.controller != "simpla":
        yield None
        return
    from . import platooning
    manager = platooning.start(road, p.simpla())
    try:
        yield manager
    except BaseException:
        try:
            manager.stop()
        except Exception:
            pass        # the error that ended the run is the one to report
        raise
    manager.stop()


def _progress(total: int, wanted: bool) -> Any:
    """The progress bar, closed as the run ends however it ends; None
    inside the block where none is wanted."""
    if not wanted:
        return contextlib.nullcontext()
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())
