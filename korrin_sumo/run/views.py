"""The views of a run beside its tables: the trajectories of its vehicles
(trajectories.csv.gz, drawn as time-space.png), the live view in
sumo-gui and SUMO's own output files (DIR/sumo/).  Output options, not
modelling choices: a run gives the same figures with them and without."""

from __future__ import annotations

import contextlib
import dataclasses
import io
import os
import shutil
import tempfile
from typing import IO, TYPE_CHECKING, Any, Dict, Iterator, Optional, Sequence, Tuple

from ..bridge import scratch
from ..bridge.conflicts import TTC_CONFLICT_S
from ..bridge.road import Road
from ..bridge.sumo_outputs import SumoOutputs
from .parameters import Parameters
from ..outputs.names import SUMO_FOLDER, TRAJECTORIES as FILE

if TYPE_CHECKING:     # the live view and the trajectories load with their first use
    from ..bridge.gui import Gui, LiveOptions
    from .trajectories import FigureRows, Recorder, TrajectoryOptions


class Views:
    """What one run shows beside its tables; made for one run."""

    def __init__(self, trajectories: Optional[TrajectoryOptions] = None,
                 live: Optional[LiveOptions] = None,
                 sumo_outputs: Sequence[str] = (), staging: Optional[str] = None) -> None:
        """`sumo_outputs`: the names of SUMO's outputs to keep
        (sumo_outputs.OUTPUTS); SUMO writes them into `staging`/sumo/ (a
        run's staging folder, see `inside`; a temporary directory of the
        views' own where it is None, removed by `discard`)."""
        self.trajectories = trajectories
        self.live = live
        self.sumo_outputs = tuple(sumo_outputs)
        self._staging = staging
        self._own_staging: Optional[str] = None
        self.sumo: Optional[SumoOutputs] = None   # while SUMO writes them
        self.sumo_files: Tuple[str, ...] = ()     # the files, once SUMO is closed
        # The rows time-space.png draws, once the run is over.
        self.figure: Optional[FigureRows] = None
        self._recorder: Optional[Recorder] = None
        self._file: Optional[IO[bytes]] = None      # trajectories.csv.gz, written as the run goes
        self._buffer: Optional[io.BytesIO] = None   # or its bytes, without a folder
        self.ssm_file: Optional[str] = None       # where SUMO's SSM devices write, for "ssm"
        self._gui: Optional[Gui] = None
        self.shown: Optional[str] = None   # how a full disk where the outputs go is named

    def inside(self, out: str, staging: str) -> "Views":
        """These views for a run whose outputs for `out` go to `staging`
        first: screenshots asked for inside `out` go to the same place in
        `staging`, so that they come with the run's other outputs."""
        live = self.live
        if live is not None and live.screenshots is not None:
            shots = os.path.realpath(live.screenshots)
            if shots == out or shots.startswith(out + os.sep):
                moved = os.path.join(staging, os.path.relpath(shots, out))
                live = dataclasses.replace(live, screenshots=moved)
        views = Views(self.trajectories, live, self.sumo_outputs, staging)
        views.shown = out
        return views

    def samples(self, p: Parameters) -> Optional[int]:
        """How many times the trajectories are sampled; None without them."""
        if self.trajectories is None:
            return None
        return p.total_steps // self.trajectories.steps(p.step_length) + 1

    def into(self, folder: str) -> None:
        """The folder of the run's outputs, where the trajectories go as they
        are recorded; without it they are held in memory, for `encoded`."""
        if self.trajectories is not None:
            self._file = open(os.path.join(folder, FILE), "wb")

    def ssm_options(self) -> Tuple[str, ...]:
        """SUMO's SSM devices for SUMO's own "ssm" output (the run's measures
        need none): times to collision below the measure's 1.5 s, as the
        measure's own devices logged them before.  SUMO 1.15 writes to a
        simulation's SSM file once more when the process's next simulation
        starts, and aborts if it cannot: so the devices write into the
        process's own scratch directory, and `closed` copies the file."""
        if "ssm" not in self.sumo_outputs:
            return ()
        self.ssm_file = os.path.join(scratch.process_dir(), "ssm.xml")
        try:
            os.remove(self.ssm_file)     # what an earlier simulation of the process left
        except FileNotFoundError:
            pass
        return ("--device.ssm.probability", "1", "--device.ssm.measures", "TTC",
                "--device.ssm.thresholds", repr(TTC_CONFLICT_S),
                "--device.ssm.file", self.ssm_file)

    def sumo_options(self, p: Parameters, ssm_devices: bool) -> Tuple[str, ...]:
        """SUMO's options for its outputs, into their directory, made now;
        `ssm_devices`: whether the run's measures give every vehicle an SSM
        device."""
        if not self.sumo_outputs:
            return ()
        if self.sumo is None:
            parent = self._staging
            if parent is None:
                parent = self._own_staging = tempfile.mkdtemp(prefix="korrin_sumo-outputs-")
            directory = os.path.join(parent, SUMO_FOLDER)
            os.makedirs(directory, exist_ok=True)
            self.sumo = SumoOutputs(self.sumo_outputs, directory, p.interval)
        return self.sumo.sumo_options(ssm_devices)

    def closed(self, ssm_file: Optional[str]) -> None:
        """SUMO is closed: its outputs are complete (`ssm_file`: the SSM
        devices' file of the run's measures, still there)."""
        if self.sumo is not None:
            self.sumo_files = tuple(self.sumo.finish(ssm_file))

    def discard(self) -> None:
        """Removes the temporary directory of SUMO's outputs, where the
        views made one."""
        if self._own_staging is not None:
            shutil.rmtree(self._own_staging, ignore_errors=True)
            self._own_staging = None
        self.sumo = None
        self.sumo_files = ()

    @contextlib.contextmanager
    def around(self, p: Parameters) -> Iterator[Dict[str, Any]]:
        """Around the run's road: gives the Road's keyword arguments, and
        ends what the views started once the road is closed, however the
        run ended."""
        if self.live is not None:
            from ..bridge.gui import Gui
            self._gui = Gui(self.live, p.step_length, p.length,
                            max(1, int(round(p.duration / p.step_length))))
        try:
            yield {"start": self._gui.start} if self._gui is not None else {}
        finally:
            if self._gui is not None:
                self._gui.stop()

    def attach(self, road: Road, p: Parameters) -> None:
        self._watch(road)
        if self.trajectories is not None:
            if self._file is not None:
                stream: IO[bytes] = self._file
            else:
                stream = self._buffer = io.BytesIO()
            from .trajectories import Recorder
            self._recorder = Recorder(stream, p.step_length,
                                      self.trajectories.steps(p.step_length), p.duration)
            self._recorder.attach(road)
        if self._gui is not None:
            self._gui.show(road)

    def _watch(self, road: Road) -> None:
        """SUMO's own outputs watched for room while it writes them."""
        from .space import TMPDIR_ADVICE, Watch
        watch = Watch()
        if self.sumo is not None:
            names = [n for n in self.sumo.names if not (n == "ssm" and self.ssm_file)]
            shown = self.shown or tempfile.gettempdir()
            watch.add(self.sumo.directory, shown, "free some space or choose another --out"
                      if self.shown else TMPDIR_ADVICE, [self.sumo.path(n) for n in names])
        if self.ssm_file is not None:
            watch.add(os.path.dirname(self.ssm_file), tempfile.gettempdir(), TMPDIR_ADVICE,
                      [self.ssm_file])
        if watch.places:
            road.listeners.append(watch)

    def finish(self, road: Road) -> None:
        """The run is over; the road is still open."""
        if self._recorder is not None:
            self._recorder.finish(road)
            self.figure = self._recorder.figure
            self._recorder = None
            if self._file is not None:
                self._file.flush()
                os.fsync(self._file.fileno())
                self.close()
        if self.ssm_file is not None:
            # Every vehicle leaves, so that their SSM devices write their
            # encounters now.
            road.empty()
        if self._gui is not None:
            self._gui.finish()

    @property
    def screenshots(self) -> int:
        return len(self._gui.screenshots) if self._gui is not None else 0

    def close(self) -> None:
        """The trajectories' file, as far as it is written."""
        if self._file is not None:
            self._file.close()
            self._file = None

    def encoded(self) -> bytes:
        """trajectories.csv.gz, held in memory (a run without `into`)."""
        assert self._buffer is not None and self.figure is not None, "no trajectories"
        return self._buffer.getvalue()

    def outputs(self, out: str) -> Dict[str, bytes]:
        """The files the views add to the run's outputs in `out`, beside
        those they wrote there as the run went."""
        if self.figure is None or self._buffer is None:
            return {}
        return {os.path.join(out, FILE): self.encoded()}
