"""The live view: the road in sumo-gui, driven over traci.

sumo-gui works over traci only (with libsumo its step hangs, or runs
without departures and aborts on close), so a run in the live view
chooses traci before the bridge's binding is imported (`binding_choice`).  The
road starts sumo-gui through `Gui.start` in place of sumo: a process of
its own session, so that Ctrl-C at the terminal reaches only this process,
which then ends the run at the next step and closes sumo-gui, or kills it.

The view shows a window of the road, `view_width` metres (300 by default)
at true scale, that follows the largest platoon or stays at a chosen
position; each vehicle in the colour korrin gave it (Color1), else its
type's.  Each screenshot gets a caption band (screenshots.py): the
simulated time, the stretch of road shown and what it follows, and a
legend of the colours.
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from dataclasses import dataclass
from types import FrameType
from typing import Any, Dict, List, Optional, Tuple, Union

from . import scratch
from .errors import BridgeError
from .screenshots import Caption, captioned
from .sumo_xml import element, text
from ..vehicle_types import CONNECTED

VIEW = "View #0"
START_TIMEOUT_S = 60.0
STOP_TIMEOUT_S = 10.0
WINDOW = (1600, 420)          # the window's size in pixels, menus and bars included
EXAGGERATION = 1.0            # lanes and vehicles at their own size
BOTTOM_M, TOP_M = -12.0, 5.6  # the view's lower and upper edge (the lanes lie below 0)
FOLLOW_EVERY_S = 1.0          # how often a following view moves, simulated seconds
VIEW_WIDTH_M = 300.0
FOLLOW_PLATOON = "platoon"


@dataclass(frozen=True)
class LiveOptions:
    screenshots: Optional[str] = None   # a directory for PNGs of the view
    screenshot_every: float = 10.0      # simulated seconds between them
    view_width: float = VIEW_WIDTH_M    # metres of road in the view
    # "platoon": the view follows the largest platoon; a number: it stays
    # centred on that position, m
    view_at: Union[str, float] = FOLLOW_PLATOON

    def check(self, step_length: float) -> None:
        """ValueError where the view cannot be shown: no display, no
        sumo-gui, screenshots at no whole number of steps."""
        display = os.environ.get("DISPLAY", "")
        if not display:
            raise ValueError("--gui needs a display (DISPLAY is not set)")
        local = _local_display(display)
        if local is not None and not os.path.exists("/tmp/.X11-unix/X%s" % local):
            raise ValueError("--gui needs a display: no X server at DISPLAY=%s" % display)
        from shutil import which
        home = os.environ.get("SUMO_HOME")
        if not (home and os.access(os.path.join(home, "bin", "sumo-gui"), os.X_OK)) \
                and not which("sumo-gui"):
            raise ValueError("--gui needs SUMO's sumo-gui (Debian's sumo package)")
        every = self.screenshot_every
        if not (every > 0 and every != float("inf")):
            raise ValueError("--screenshot-every must be a positive number of seconds")
        steps = every / step_length
        if abs(steps - round(steps)) > 1e-6:
            raise ValueError("--screenshot-every must be a whole number of steps of %g s, "
                             "not %g" % (step_length, every))
        width = self.view_width
        if not (isinstance(width, (int, float)) and 20 <= width < float("inf")):
            raise ValueError("--view-width must be a number of metres from 20, not %r"
                             % (width,))
        if self.view_at != FOLLOW_PLATOON and not (
                isinstance(self.view_at, (int, float)) and 0 <= self.view_at < float("inf")):
            raise ValueError("--view-at must be %s or a position on the road in metres, "
                             "not %r" % (FOLLOW_PLATOON, self.view_at))

    def steps(self, step_length: float) -> int:
        return max(1, int(round(self.screenshot_every / step_length)))


def settings(centre: float) -> str:
    """The view's settings file: the scheme (the last in the file is the one
    in force), the delay, and the view centred on `centre`."""
    exaggeration = "%g" % EXAGGERATION
    return text(element("viewsettings", children=[
        element("viewport", {"zoom": "100", "x": float(centre),
                             "y": (BOTTOM_M + TOP_M) / 2.0}),
        element("scheme", {"name": "korrin"}, [
            element("background", {"backgroundColor": "white", "showGrid": "0"}),
            element("edges", {"laneEdgeMode": "0", "laneShowBorders": "1",
                              "showLinkDecals": "0", "widthExaggeration": exaggeration}, [
                element("colorScheme", {"name": "uniform"}, [
                    element("entry", {"color": "150,150,150", "name": "road"})])]),
            element("vehicles", {"vehicleMode": "0", "vehicleQuality": "2",
                                 "vehicle_minSize": "1", "vehicle_exaggeration": exaggeration,
                                 "showBlinker": "1"}),
            element("legend", {"showSizeLegend": "0"})]),
        element("delay", {"value": "0"})]))


def largest_platoon(state: Any) -> Optional[Tuple[int, int, float, float]]:
    """The largest platoon on the road by korrin's rule (a run of
    consecutive connected vehicles in a lane), the frontmost of equals:
    (members, lane, rear position, front position), or None without a
    connected vehicle."""
    lanes: Dict[int, List[Tuple[float, int]]] = {}
    for no, lane in state.lane.items():
        lanes.setdefault(lane, []).append((state.pos[no], no))
    best: Optional[Tuple[int, int, float, float]] = None
    for lane, vehicles in lanes.items():
        vehicles.sort()
        run: List[float] = []
        for pos, no in vehicles + [(float("inf"), 0)]:
            if no and state.veh_type.get(no) == CONNECTED:
                run.append(pos)
                continue
            if run and (best is None or (len(run), run[-1]) > (best[0], best[3])):
                best = (len(run), lane, run[0], run[-1])
            run = []
    return best


def window(centre: float, width: float, length: float) -> Tuple[float, float]:
    """The stretch of road `width` m around `centre`, kept on the road
    where it is longer than the window."""
    if width >= length:
        middle = length / 2.0
        return middle - width / 2.0, middle + width / 2.0
    low = min(max(centre - width / 2.0, 0.0), length - width)
    return low, low + width


def _local_display(display: str) -> Optional[str]:
    """The number of a display on this machine's X socket (":1", ":1.0",
    "unix:1"), None for any other."""
    host, colon, rest = display.rpartition(":")
    number = rest.split(".")[0]
    if colon and host in ("", "unix") and number.isdigit():
        return number
    return None


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Gui:
    """sumo-gui for one road: started by the road, closed with it, and gone
    after `stop` whatever happened."""

    def __init__(self, options: LiveOptions, step_length: float, length: float,
                 steps: int) -> None:
        """`steps`: the run's length in steps."""
        self.options = options
        self.length = length
        self.every = options.steps(step_length)
        self.follow_every = max(1, int(round(FOLLOW_EVERY_S / step_length)))
        self.steps = steps
        at = options.view_at
        self.view: Tuple[float, float] = window(
            length / 2.0 if at == FOLLOW_PLATOON else float(at), options.view_width, length)
        self.followed = ("following the largest platoon (none yet)" if at == FOLLOW_PLATOON
                         else "centred on %g m (--view-at)" % float(at))
        self.screenshots: List[str] = []     # the files written
        # (being written, final name, its caption)
        self._pending: List[Tuple[str, str, Caption]] = []
        self._process: Optional[subprocess.Popen[bytes]] = None
        self._dir: Optional[str] = None
        self._interrupts = 0
        self._old_handler: Any = None
        self._connected = False

    # -- start ------------------------------------------------------------------

    def start(self, command: List[str]) -> None:
        """Starts sumo-gui with the road's command line and connects traci."""
        from .binding import IN_PROCESS, api, tool
        if IN_PROCESS:
            raise BridgeError("sumo-gui needs the traci binding; this process loaded libsumo")
        self._dir = scratch.folder("gui")
        view = os.path.join(self._dir, "view.xml")
        with open(view, "w", encoding="utf-8") as f:
            f.write(settings(sum(self.view) / 2.0))
        log = os.path.join(self._dir, "sumo-gui.log")
        port = _free_port()
        gui = [tool("sumo-gui"), *command[1:],
               "--start", "--quit-on-end", "--delay", "0",
               "--window-size", "%d,%d" % WINDOW, "--window-pos", "0,0",
               "--gui-settings-file", view, "--remote-port", str(port)]
        # sumo-gui keeps its window's place and recent files in $HOME/.foxrc:
        # in the view's own directory, removed with it.
        env = dict(os.environ, HOME=self._dir)
        with open(log, "wb") as out:
            self._process = subprocess.Popen(gui, stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=subprocess.STDOUT, env=env,
                                             start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT_S
        while True:
            code = self._process.poll()
            if code is not None:
                raise BridgeError("sumo-gui ended at start-up (exit status %d): %s"
                                  % (code, _last_line(log)))
            try:
                api.init(port, numRetries=0)
                self._connected = True
                break
            except api.FatalTraCIError:
                if time.monotonic() > deadline:
                    raise BridgeError("sumo-gui did not answer within %g s"
                                      % START_TIMEOUT_S) from None
                time.sleep(0.1)
        self._defer_interrupts()

    def show(self, road: Any) -> None:
        """Points the view at the road; the road's listeners then take the
        screenshots."""
        self._fit()
        road.listeners.append(self._after_step)
        if self.options.screenshots:
            os.makedirs(self.options.screenshots, exist_ok=True)

    def _fit(self) -> None:
        from .binding import api
        api.gui.setBoundary(VIEW, self.view[0], BOTTOM_M, self.view[1], TOP_M)

    def _follow(self, road: Any) -> None:
        """Moves a following view to the largest platoon (it stays where it
        is while there is none)."""
        found = largest_platoon(road.state)
        if found is None:
            return
        members, lane, rear, front = found
        view = window((rear + front) / 2.0, self.options.view_width, self.length)
        self.followed = ("following the largest platoon: %d vehicle%s in lane %d"
                         % (members, "" if members == 1 else "s", lane))
        if view != self.view:
            self.view = view
            self._fit()

    # -- during the run ---------------------------------------------------------

    def _after_step(self, road: Any) -> None:
        # A screenshot is written at the view's next redraw, after the step
        # that follows its request: the one asked for before this step is
        # complete now.
        self._collect()
        if self._interrupts:
            raise KeyboardInterrupt
        if road.step == 1:
            # once more, now that the window is laid out
            self._fit()
        directory = self.options.screenshots
        # The view is redrawn only after a step: none is asked for at the
        # last one.
        shot = bool(directory) and road.step % self.every == 0 and road.step < self.steps
        if self.options.view_at == FOLLOW_PLATOON and (shot or road.step % self.follow_every == 0):
            self._follow(road)
        if shot:
            from .binding import api
            assert directory is not None
            name = os.path.join(directory, "view-%08.1fs.png" % road.time)
            part = os.path.join(directory, ".view-%d.part.png" % road.step)
            api.gui.screenshot(VIEW, os.path.abspath(part))   # the view's own size
            self._pending.append((part, name, Caption(road.time, self.view, self.followed)))

    def finish(self) -> None:
        """The run is over."""
        self._collect()

    def _collect(self) -> None:
        for part, name, caption in self._pending:
            if os.path.exists(part):
                captioned(part, name, caption)
                self.screenshots.append(name)
        self._pending = []

    def _defer_interrupts(self) -> None:
        """Ctrl-C ends the run at the end of the step, so that no exchange
        with sumo-gui is cut in half; a second one at once."""
        if threading.current_thread() is not threading.main_thread():
            return

        def interrupted(number: int, frame: Optional[FrameType]) -> None:
            self._interrupts += 1
            if self._interrupts > 1:
                raise KeyboardInterrupt
        self._old_handler = signal.signal(signal.SIGINT, interrupted)

    # -- end --------------------------------------------------------------------

    def stop(self) -> None:
        """After the road is closed (which ends sumo-gui): makes sure it is
        gone, and removes the view's files."""
        if self._old_handler is not None:
            signal.signal(signal.SIGINT, self._old_handler)
            self._old_handler = None
        process, self._process = self._process, None
        try:
            if process is not None:
                from .binding import api
                if not self._connected:
                    process.terminate()
                elif api.isLoaded():
                    # The road could not close the connection (an exchange
                    # cut short): sumo-gui would wait for ever.
                    process.terminate()
                    try:
                        api.close(False)
                    except Exception:
                        pass
                _end(process)
        finally:
            for part, _, _ in self._pending:
                try:
                    os.unlink(part)
                except OSError:
                    pass
            self._pending = []
            if self._dir is not None:
                shutil.rmtree(self._dir, ignore_errors=True)
                self._dir = None

    @property
    def interrupted(self) -> bool:
        return self._interrupts > 0


def _end(process: subprocess.Popen[bytes]) -> None:
    try:
        process.wait(timeout=STOP_TIMEOUT_S)
        return
    except subprocess.TimeoutExpired:
        pass
    process.terminate()
    try:
        process.wait(timeout=STOP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _last_line(path: str) -> str:
    try:
        with open(path, "rb") as f:
            lines = [line.strip() for line in f.read().decode("utf-8", "replace").splitlines()]
    except OSError:
        return "no output"
    lines = [line for line in lines if line]
    return lines[-1] if lines else "no output"
