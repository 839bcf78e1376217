"""SUMO's own platoon manager, simpla (Python package `simpla` of Debian's
sumo), as the controller of a run: it manages the connected vehicles
("630"), switching each between the SUMO types of its platoon mode.

simpla drives SUMO through `traci`, which the binding makes libsumo in
this process.  Its manager runs as one of the road's listeners, after the
road's own state is refreshed: a vehicle's class ("VehType") and desired
speed are thus read in the step it departs, before simpla switches its type
or overwrites its speed factor.
"""

from __future__ import annotations

import os
import shutil
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List

from ..bridge import sumo_xml
from ..bridge.binding import api
from ..bridge.road import Road
from ..bridge.sumo_xml import Element
from ..vehicle_types import CONNECTED

# The SUMO types of the platoon modes, copies of the connected type.
LEADER = CONNECTED + "_leader"
FOLLOWER = CONNECTED + "_follower"
CATCHUP = CONNECTED + "_catchup"
CATCHUP_FOLLOWER = CONNECTED + "_catchup_follower"
MODE_TYPES = (LEADER, FOLLOWER, CATCHUP, CATCHUP_FOLLOWER)

# simpla's own defaults, kept as they are and written into the config.
CONTROL_RATE = 1.0        # platoon decisions per second
CATCHUP_HEADWAY_S = 4.5   # a platoon within this headway of one ahead catches up
SPLIT_TIME_S = 3.0        # a follower out of reach this long leaves the platoon
LC_MODES = {"original": 597, "leader": 597, "follower": 514, "catchup": 514,
            "catchupFollower": 514}

FACTORS = ("own", "reset")


@dataclass(frozen=True)
class Settings:
    """The choices of a simpla run (docs/runs.md gives why)."""
    headway_s: float = 0.5        # followers' desired time headway (SUMO's tau)
    join_s: float = 1.5           # the time gap within which a vehicle joins the one ahead
    catchup_speed: float = 1.1    # speed factor of a platoon catching up
    factors: str = "own"          # "own": a vehicle out of a platoon drives its own factor


def config_text(s: Settings) -> str:
    """simpla's configuration file."""
    def element(tag: str, **attributes: Any) -> Element:
        return sumo_xml.element(tag, attributes)
    return sumo_xml.text(sumo_xml.element("configuration", children=[
        element("verbosity", value=1),
        element("vehicleSelectors", value=CONNECTED),
        element("vTypeMap", original=CONNECTED, leader=LEADER, follower=FOLLOWER,
                catchup=CATCHUP, catchupFollower=CATCHUP_FOLLOWER),
        element("controlRate", value=repr(CONTROL_RATE)),
        element("useHeadway", value="true"),
        element("maxPlatoonHeadway", value=repr(float(s.join_s))),
        element("catchupHeadway", value=repr(CATCHUP_HEADWAY_S)),
        element("platoonSplitTime", value=repr(SPLIT_TIME_S)),
        element("speedFactor", leader="1.0", follower="1.0",
                catchup=repr(float(s.catchup_speed)),
                catchupFollower=repr(float(s.catchup_speed))),
        element("lcMode", **LC_MODES)]), indent="    ")


def _simpla() -> Any:
    """simpla's package; it exits the interpreter on import unless SUMO_HOME
    is set (to anything: it only adds SUMO_HOME/tools to sys.path)."""
    if "SUMO_HOME" not in os.environ:
        sumo = shutil.which("sumo")
        if sumo:
            os.environ["SUMO_HOME"] = os.path.dirname(os.path.dirname(sumo))
        else:
            os.environ["SUMO_HOME"] = os.path.dirname(os.path.abspath(str(api.__file__)))
    import simpla
    import traci
    if traci.simulationStep is not getattr(api, "simulationStep", None):
        raise RuntimeError("simpla drives traci, which is not the binding in use: "
                           "import korrin_sumo before libsumo")
    return simpla


def define_types(headway_s: float) -> None:
    """The platoon modes' SUMO types; simpla needs them before it starts."""
    for type_id in MODE_TYPES:
        api.vehicletype.copy(CONNECTED, type_id)
    for type_id in (FOLLOWER, CATCHUP_FOLLOWER):
        api.vehicletype.setTau(type_id, float(headway_s))
    api.vehicletype.setColor(LEADER, (255, 40, 40, 255))
    api.vehicletype.setColor(FOLLOWER, (40, 200, 40, 255))


class Simpla:
    """simpla's platoon manager over an open road, stepped by the road."""

    def __init__(self, road: Road, settings: Settings, config_path: str) -> None:
        self._simpla = _simpla()
        from simpla import _config, _platoonmanager, _platoonmode
        define_types(settings.headway_s)
        # simpla keeps its configuration in its module: every run starts
        # from simpla's defaults and then reads its own file.
        _config.initDefaults()
        _config.load(config_path)
        self._none = _platoonmode.PlatoonMode.NONE
        self._manager: Any = _platoonmanager.PlatoonManager()
        self._own = settings.factors == "own"
        self._road = road
        self.time_as: Dict[str, float] = {t: 0.0 for t in MODE_TYPES}
        road.listeners.append(self.step)

    def step(self, road: Road) -> None:
        state = road.state
        vehicle = api.vehicle
        own: List[Any] = []
        if self._own:
            for no in state.departed:
                if state.veh_type.get(no) == CONNECTED:
                    sid = state.sumo_id[no]
                    own.append((sid, vehicle.getSpeedFactor(sid)))
        self._manager.step()
        # simpla sets a vehicle's speed factor to its type's mean when it
        # takes the vehicle on and when the vehicle leaves a platoon: give
        # it its own back, as the speed factor it returns to.
        managed = self._manager._connectedVehicles
        for sid, factor in own:
            pv = managed.get(sid)
            if pv is None:
                continue
            pv._speedFactors[self._none] = factor
            if pv.getCurrentPlatoonMode() == self._none:
                vehicle.setSpeedFactor(sid, factor)
        for pv in managed.values():
            type_id = pv.getCurrentVType()
            if type_id in self.time_as:
                self.time_as[type_id] += road.step_length

    def report(self) -> Dict[str, float]:
        """Vehicle-seconds spent in each platoon mode's type."""
        names = {LEADER: "leader_s", FOLLOWER: "follower_s", CATCHUP: "catchup_s",
                 CATCHUP_FOLLOWER: "catchup_follower_s"}
        return {names[t]: round(v, 6) for t, v in self.time_as.items()}

    def stop(self) -> None:
        """Hands the vehicles back (original types and factors)."""
        if self._manager is None:
            return
        manager, self._manager = self._manager, None
        if self.step in self._road.listeners:
            self._road.listeners.remove(self.step)
        # Vehicles removed since simpla's last step (the run's end may take
        # every vehicle off the road) are no longer there to hand back.
        present = set(api.vehicle.getIDList())
        managed = manager._connectedVehicles
        for sid in [sid for sid in managed if sid not in present]:
            del managed[sid]
        manager.stop()


def start(road: Road, settings: Settings) -> Simpla:
    """simpla over `road`, from its configuration written to a file of its own."""
    fd, path = tempfile.mkstemp(prefix="korrin_sumo-simpla-", suffix=".cfg.xml")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(config_text(settings))
        return Simpla(road, settings, path)
    finally:
        os.unlink(path)
