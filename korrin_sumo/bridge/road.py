"""One running simulation of the road: SUMO started on the road's network
in a directory of its own, the traffic, the state cache (`state`), the
measuring sections and the object model's writes (`writes`), stepped
together.

The object model (objects.py) answers every read from the state cache and
makes its writes through `writes`.
"""

from __future__ import annotations

import contextlib
import io
import os
import shutil
import subprocess
import sys
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import layouts, models, network, scratch
from .binding import IN_PROCESS, api, loaded, simulation_step, tool
from .colours import Colours
from .errors import BridgeError, SumoError
from .inputs import RoadInputs
from .sections import Sections, begun, interval_of
from .state import State
from .traffic import Traffic, define_routes
from ..vehicle_types import COMMON, CONNECTED
from .writes import Clock, Writes

SECTION_MARGIN = 10.0     # the measuring sections' distance from either end, m
# The incident's obstacle: a SUMO vehicle of a type of its own (no traffic
# type's name contains it, so that simpla's selector never matches it), of
# a car's length, on a route of the blocked edge alone, standing at a stop.
OBSTACLE_TYPE = "incident"
OBSTACLE_ROUTE = "incident"
OBSTACLE_M = 5.0          # its length: SUMO's default car
OBSTACLE_COLOUR = (255, 140, 0, 255)
OBSTACLE_STOP_S = 1e7     # a stop longer than any run: the road removes it
DEFAULT_DECEL = 4.5       # m/s², SUMO's passenger car, for a vehicle the cache has no number for
STANDING_MS = 0.1         # m/s: a vehicle standing
LATERAL_EPS = 0.01        # m off its lane's centre: a vehicle changing lanes
_SPEED = api.constants.VAR_SPEED

Listener = Callable[["Road"], None]
Starter = Callable[[List[str]], None]


def _start(options: RoadInputs, layout: layouts.Layout, sumo_options: Tuple[str, ...],
           start: Optional[Starter]) -> str:
    """SUMO started on the road's network and vehicle types, written into a
    new temporary directory, with the road's routes defined; the directory,
    which the caller removes.  Nothing is left where it fails."""
    directory = scratch.folder("road")
    try:
        step = float(options.step_length)
        connected = models.attributes(options.connected_model, options.connected_type,
                                      models.gap_of(options.connected_model,
                                                    options.connected_gap), step)
        common = models.attributes(options.common_model, options.common_type,
                                   step_length=step)
        net = network.build(directory, layout, options.speed_limit_ms)
        command = [tool("sumo"), "--net-file", net,
                   "--step-length", repr(float(options.step_length)),
                   "--seed", str(int(options.seed)),
                   "--no-step-log", "true", "--no-warnings", "true",
                   "--duration-log.disable", "true",
                   "--xml-validation", "never"]
        if options.lane_change_s > 0:
            command += ["--lanechange.duration", repr(float(options.lane_change_s))]
        if options.collision_check == "bridge":
            # The bridge's measures find the collisions (conflicts.py):
            # SUMO's own check, which compares every pair of a lane's
            # vehicles once lane changes take time, is off.
            command += ["--collision.action", "none"]
        types = os.path.join(directory, "types.add.xml")
        with open(types, "w", encoding="utf-8") as f:
            f.write(models.types_xml(options.connected_model, connected, options.common_model,
                                     common))
        command += ["--additional-files", ",".join([types] + _additional(sumo_options))]
        command += _without_additional(sumo_options)
        if start is not None:
            start(command)
        elif IN_PROCESS:
            _start_in_process(command, directory)
        else:
            # traci prints " Retrying in 1 seconds" while sumo opens its
            # port; a failure to connect is raised all the same.
            with contextlib.redirect_stdout(io.StringIO()):
                api.start(command, stdout=subprocess.DEVNULL)
        define_routes(layout)
    except BaseException:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    return directory


def start_on(options: RoadInputs, layout: layouts.Layout) -> str:
    """SUMO started on a layout of the caller's own with the road's vehicle
    types and options, but none of its traffic, sections or writes (the
    validation's single-lane roads); the scratch directory, which the
    caller removes after closing SUMO."""
    options.check()
    if loaded():
        raise BridgeError("a road is already open in this process; close it first")
    return _start(options, layout, (), None)


def _start_in_process(command: List[str], directory: str) -> None:
    """libsumo's start.  SUMO writes why it cannot load the road to the
    process's stderr, and libsumo raises a bare "Process Error": its
    messages go to a file meanwhile, and the first error is the message
    of the SumoError raised then."""
    log = os.path.join(directory, "start.log")
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with open(log, "wb") as f:
            os.dup2(f.fileno(), 2)
        try:
            api.start(command)
        finally:
            os.dup2(saved, 2)
    except Exception as exc:
        raise SumoError("SUMO could not load the road: %s" % _first_error(log, exc)) from None
    finally:
        os.close(saved)
    with open(log, "rb") as f:
        said = f.read().decode("utf-8", "replace")
    if said.strip():
        sys.stderr.write(said)


def _first_error(log: str, exc: Exception) -> str:
    try:
        with open(log, "rb") as f:
            lines = [line.strip() for line in f.read().decode("utf-8", "replace").splitlines()]
    except OSError:
        lines = []
    errors = [line for line in lines if line.startswith("Error")]
    errors = errors or [line for line in lines if line]
    return errors[0] if errors else (str(exc) or type(exc).__name__)


def _additional(options: Tuple[str, ...]) -> List[str]:
    """The files of "--additional-files" among a caller's SUMO options
    (SUMO takes the option once: the road's vehicle types go with them)."""
    return [options[k + 1] for k, name in enumerate(options[:-1])
            if name == "--additional-files"]


def _without_additional(options: Tuple[str, ...]) -> List[str]:
    found: List[str] = []
    skip = False
    for name in options:
        if skip:
            skip = False
        elif name == "--additional-files":
            skip = True
        else:
            found.append(name)
    return found


def _define_obstacle(layout: layouts.Layout) -> float:
    """The incident's obstacle type and route: SUMO's default car, without
    a standstill gap of its own (it never follows).  Where its back stands
    on the blocked stretch: the traffic types' largest standstill gap into
    it, so that a vehicle stopped at the end of the closed lane before the
    stretch keeps its standstill gap to it."""
    api.vehicletype.copy("DEFAULT_VEHTYPE", OBSTACLE_TYPE)
    api.vehicletype.setLength(OBSTACLE_TYPE, OBSTACLE_M)
    api.vehicletype.setMinGap(OBSTACLE_TYPE, 0.0)
    api.vehicletype.setColor(OBSTACLE_TYPE, OBSTACLE_COLOUR)
    api.route.add(OBSTACLE_ROUTE, [layout.incident_lanes[0].rsplit("_", 1)[0]])
    return max(float(api.vehicletype.getMinGap(kind)) for kind in (COMMON, CONNECTED))


class Road:
    """One simulation of the road; one at a time per process."""

    def __init__(self, options: RoadInputs,
                 sumo_options: Tuple[str, ...] = (),
                 start: Optional[Starter] = None) -> None:
        """`sumo_options`: further options of SUMO's command line (outputs,
        devices) for what a caller measures.  `start`: starts SUMO with the
        command line given and connects the binding to it, in place of the
        binding's own start (sumo-gui, for instance)."""
        options.check()
        if loaded():
            raise BridgeError("a road is already open in this process; "
                              "close it first")
        self.options = options
        self.seed = int(options.seed)
        self.step_length = float(options.step_length)
        self.steps_per_interval = options.steps_per_interval
        self.clock = Clock()
        self.sumo_seconds = 0.0   # wall time spent in SUMO's own steps
        self.layout = layout = layouts.layout(options.geometry())
        flow = options.flow
        self.traffic = Traffic(self.seed, flow if isinstance(flow, str) else float(flow),
                               float(options.share), float(options.speed_spread),
                               options.ramp_demand(), str(options.depart_speed))
        self.rel_flows = self.traffic.rel_flows
        # Called after every step, once the cache is refreshed.
        self.listeners: List[Listener] = []
        # Called before every step, when the writes of the time before it
        # are made and the cache still holds every vehicle.
        self.before_step: List[Listener] = []
        self._dir: Optional[str] = _start(options, layout, sumo_options, start)
        self.length = api.lane.getLength(network.EDGE + "_0") \
            if layout.road == layouts.STRAIGHT else layout.length
        self.sections = Sections(SECTION_MARGIN, self.length - SECTION_MARGIN)
        self.state = state = State(self.sections, layout.lanes, models.own_secure_gap(
            options.connected_model, options.common_model))
        self.colours = Colours(state.sumo_id)
        self.handles: Dict[int, Any] = {}   # the object model's vehicle objects
        state.extra_tables += [*self.colours.tables(), self.handles]
        self.writes = Writes(options, state, self.clock, layout)
        # Whether the incident's obstacle stands on its lane, and whether the
        # lane's permissions are closed too (_incident).
        self.incident_closed = False
        self.lane_closed = False
        # When the incident's lane was blocked and opened again: the block
        # begins when SUMO can insert the obstacle.
        self.incident_times: List[Optional[float]] = [None, None]
        self._obstacles: Dict[str, Tuple[str, int]] = {}   # SUMO id -> edge, index
        self._obstacle_back = 0.0   # where it stands on its lane, from the lane's start
        if layout.incident_lanes:
            self._obstacle_back = _define_obstacle(layout)
        self.open = True

    @property
    def step(self) -> int:
        """The steps done."""
        return self.clock.step

    @property
    def time(self) -> float:
        """SUMO's time after the last step, s."""
        return self.clock.time

    # -- stepping ---------------------------------------------------------------

    def run_step(self) -> None:
        """One simulation step: the arrivals of the step enter the queue,
        SUMO moves the traffic, the cache and the measurements follow."""
        if not self.open:
            raise BridgeError("the road is closed")
        for listener in self.before_step:
            listener(self)
        clock = self.clock
        t0 = clock.time
        if self.layout.incident_lanes:
            self._incident(t0)
        self.traffic.arrive((clock.step + 1) * self.step_length)
        started = time.perf_counter()
        simulation_step()
        self.sumo_seconds += time.perf_counter() - started
        clock.step += 1
        clock.time = api.simulation.getTime()
        arrived = api.simulation.getArrivedIDList()
        self.writes.release_instant(arrived)
        state = self.state
        state.refresh(arrived, t0, clock.time, interval_of(clock.step, self.steps_per_interval))
        if state.departed:
            self.traffic.departed([state.sumo_id[no] for no in state.departed])
        if self._obstacles and state.departed_ids:
            self._obstacles_in(t0)
        self.writes.release_bounded()
        self.writes.follow_holds()
        for listener in self.listeners:
            listener(self)

    def _incident(self, t0: float) -> None:
        """Before the step from t0: the incident begins or ends.

        The lane is blocked by an obstacle, a car standing at a stop at the
        start of the lane's blocked stretch, which SUMO inserts by its own
        rules: once its place is free and every vehicle behind it on that
        lane can stop behind it at its ordinary deceleration.  The incident
        begins in the step it is inserted in, so that no vehicle meets it
        closer than it can stop.

        Closing a lane to every class (SUMO's lane permissions) makes the
        vehicles behind leave it early, by their lane-change model's
        strategy, as before any closed lane; but SUMO stops at once a
        vehicle that finds the lane closed under it, or that a lane change
        puts onto it.  The lane's blocked stretch is therefore closed only
        behind the obstacle, at the first step in which no vehicle can be
        caught so (_can_close).

        At the incident's end the lane opens and the obstacle is removed
        (from SUMO's insertion queue, where it was never inserted).  It is
        no traffic: the state cache keeps it out of every table and measure
        but the conflicts and collisions (State.obstacles)."""
        begin, end = self.layout.incident_window
        now = t0 + 1e-9
        if not self._obstacles and self.incident_times[0] is None and begin <= now < end:
            for lane in self.layout.incident_lanes:
                self._add_obstacle(lane)
        elif self._obstacles and now >= end:
            for sid in self._obstacles:
                api.vehicle.remove(sid)
                self.state.obstacles.pop(sid, None)
            self._obstacles = {}
            if self.lane_closed:
                self.lane_closed = False
                self._permit([])
            if self.incident_closed:
                self.incident_closed = False
                self.incident_times[1] = t0
                self.writes.check_holds()
        elif self.incident_closed and not self.lane_closed and self._can_close():
            self.lane_closed = True
            self._permit(["all"])

    def _permit(self, disallowed: List[str]) -> None:
        """The incident's lanes closed to the classes `disallowed` (all or
        none).  Each vehicle keeps the lanes it prefers, worked out on the
        edge it is on, until it enters the next: every vehicle on the road
        works them out again, or one that was on the approach when the lane
        opened would still take it for a dead end (it stopped at its end
        in one step and waited there until SUMO teleported it, in a trial),
        and one that was there when it closed would drive on into it."""
        for lane in self.layout.incident_lanes:
            api.lane.setDisallowed(lane, disallowed)
        update = api.vehicle.updateBestLanes
        for sid in self.state.place:
            update(sid)

    def _can_close(self) -> bool:
        """Whether no vehicle can be caught by the lane's closure: none
        moving on the blocked stretch in that lane (a vehicle standing
        behind the obstacle may reach a little into it); none before it in
        that lane that could not stop before it with its own deceleration
        (a step's reaction first); none in the other lane changing into the
        blocked one on the stretch or before it, closer than that (a lane
        change puts a vehicle into its new lane half way through it)."""
        lane, at = self.layout.marks[0][2], self.layout.bottleneck_m
        assert at is not None
        past = at + layouts.BLOCK_M + OBSTACLE_M
        state, dt = self.state, self.step_length
        change_s = float(self.options.lane_change_s)
        towards = -1.0 if lane == 1 else 1.0   # SUMO's lateral offset: + to the left
        for sid, (number, x, _) in state.place.items():
            if x >= past:
                continue
            v = state.results[sid][_SPEED]
            no = state.number.get(sid)
            decel = state.gap_of[no][1] if no in state.gap_of else DEFAULT_DECEL
            reach = v * dt + v * v / (2.0 * decel)
            if number == lane:
                if (v > STANDING_MS if x >= at else at - x < reach):
                    return False
            elif number and at - x < reach + v * change_s \
                    and towards * api.vehicle.getLateralLanePosition(sid) > LATERAL_EPS:
                return False
        return True

    def _add_obstacle(self, lane: str) -> None:
        edge, index = lane.rsplit("_", 1)
        sid = "%s.%s" % (OBSTACLE_TYPE, lane)
        front = self._obstacle_back + OBSTACLE_M
        api.vehicle.add(sid, OBSTACLE_ROUTE, OBSTACLE_TYPE, depart="now", departLane=index,
                        departPos=repr(front), departSpeed="0")
        api.vehicle.setStop(sid, edge, pos=front, laneIndex=int(index),
                            duration=OBSTACLE_STOP_S)
        self._obstacles[sid] = (edge, int(index))
        self.state.obstacles[sid] = None

    def _obstacles_in(self, t0: float) -> None:
        """After the step from t0: an obstacle SUMO has inserted in it stands
        on the road from now on, and the incident has begun at t0 (its
        departure)."""
        departed = set(self.state.departed_ids)
        for sid, (edge, index) in self._obstacles.items():
            if self.state.obstacles.get(sid) is not None or sid not in departed:
                continue
            spot = self.layout.lanes["%s_%d" % (edge, index)]
            self.state.obstacles[sid] = (
                spot.number, spot.start_m + self._obstacle_back + OBSTACLE_M,
                (OBSTACLE_M, 0.0, api.vehicle.getWidth(sid)))
            if not self.incident_closed:
                self.incident_closed = True
                self.incident_times[0] = t0
                self.writes.check_holds()

    # -- measurements ---------------------------------------------------------

    def crossings(self, section: int, interval: int) -> Optional[int]:
        if not begun(interval, self.step, self.steps_per_interval):
            return None
        counts = self.sections.entries if section == 1 else self.sections.exits
        return counts.count(interval)

    def travel_time(self, interval: int) -> Optional[float]:
        if not begun(interval, self.step, self.steps_per_interval):
            return None
        return self.sections.travel.mean_time(interval)

    # -- end ------------------------------------------------------------------

    def empty(self) -> None:
        """Every vehicle taken off the road and out of SUMO's insertion
        queue, and one step more, in which SUMO deletes them, so that their
        devices write what they hold (SSM encounters).  The cache's
        subscriptions end first, so that SUMO is asked about no vehicle it
        no longer has.  The cache and the measures are not refreshed: only
        close() comes after."""
        if not self.open:
            raise BridgeError("the road is closed")
        self.state.unsubscribe()
        vehicle = api.vehicle
        for sid in (*vehicle.getIDList(), *api.simulation.getPendingVehicles()):
            vehicle.remove(sid)
        simulation_step()

    def close(self) -> None:
        if not getattr(self, "open", False):
            return
        self.open = False
        try:
            api.close()
        finally:
            self._remove_files()
            self.state.clear()

    def _remove_files(self) -> None:
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
