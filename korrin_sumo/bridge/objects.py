"""The commercial simulator's object model over the road: the root object
with `Net` and `Simulation`, and the collections a driving script walks
(`Net.Vehicles`, `Net.VehicleCompositions`, `Net.DataCollectionMeasurements`,
`Net.VehicleTravelTimeMeasurements`).

Attribute names are matched without regard to case, as the commercial
simulator does.  Every failure is a BridgeError.
"""

from __future__ import annotations

import numbers
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar, cast

from . import network, sections
from .errors import BridgeError
from ..vehicle_types import COMMON, CONNECTED
from ..units import KMH
from .road import Road

Getter = Callable[[Road, int], Any]
_Entry = TypeVar("_Entry")


def _leader_no(road: Road, no: int) -> Any:
    return road.state.leader(no)[0]


def _leader_type(road: Road, no: int) -> Any:
    return None if road.state.leader(no)[0] is None else "VEHICLE"


def _colour(name: str) -> Getter:
    def get(road: Road, no: int) -> Any:
        return road.colours.get(no, name)
    return get


def _number(road: Road, no: int) -> Any:
    road.state.veh_type[no]   # the vehicle must exist
    return no


def _des_lane(road: Road, no: int) -> Any:
    return road.writes.desired_lane(no)


_GET: Dict[str, Getter] = {
    "No": _number,
    "VehType": lambda road, no: road.state.veh_type[no],
    "Lane": lambda road, no: "%s-%d" % (network.EDGE, road.state.lane[no]),
    "Pos": lambda road, no: road.state.pos[no],
    "Speed": lambda road, no: road.state.speed[no] * KMH,
    "DesSpeed": lambda road, no: road.state.des_speed[no],
    "DesLane": _des_lane,
    "FollowDist": lambda road, no: road.state.leader(no)[1],
    "LeadTargNo": _leader_no,
    "LeadTargType": _leader_type,
    "SafeDist": lambda road, no: road.state.safe_dist(no),
}
for _name in ("Color1", "Color2", "Color3", "Color4"):
    _GET[_name] = _colour(_name)
_GET_FOLDED = {name.lower(): get for name, get in _GET.items()}

Column = Callable[[Road, List[int]], List[Any]]
_LANE_TEXTS = ["%s-%d" % (network.EDGE, lane) for lane in range(network.LANES + 1)]


# The columns of GetMultipleAttributes: the values of _GET's getters for
# every vehicle on the road, `nos` being the cache's numbers in their order
# (the order every table of the cache keeps its numbers in).
def _follow_dist_column(road: Road, nos: List[int]) -> List[Any]:
    return road.state.leader_columns()[1]


def _lead_no_column(road: Road, nos: List[int]) -> List[Any]:
    return road.state.leader_columns()[0]


def _lead_type_column(road: Road, nos: List[int]) -> List[Any]:
    return [None if no is None else "VEHICLE" for no in road.state.leader_columns()[0]]


def _lane_column(road: Road, nos: List[int]) -> List[Any]:
    texts = _LANE_TEXTS
    known = len(texts)
    return [texts[lane] if lane < known else "%s-%d" % (network.EDGE, lane)
            for lane in road.state.lane.values()]


def _des_lane_column(road: Road, nos: List[int]) -> List[Any]:
    return road.writes.desired_lanes()


def _speed_column(road: Road, nos: List[int]) -> List[Any]:
    return [v * KMH for v in road.state.speed.values()]


_COLUMNS: Dict[Any, Column] = {
    _GET["No"]: lambda road, nos: nos,
    _GET["VehType"]: lambda road, nos: list(road.state.veh_type.values()),
    _GET["Lane"]: _lane_column,
    _GET["Pos"]: lambda road, nos: list(road.state.pos.values()),
    _GET["Speed"]: _speed_column,
    _GET["DesSpeed"]: lambda road, nos: list(road.state.des_speed.values()),
    _GET["DesLane"]: _des_lane_column,
    _GET["FollowDist"]: _follow_dist_column,
    _GET["LeadTargNo"]: _lead_no_column,
    _GET["LeadTargType"]: _lead_type_column,
}


def _find(table: Dict[str, _Entry], folded: Dict[str, _Entry], name: object) -> Optional[_Entry]:
    """The entry of `table` for an attribute name in any case, or None."""
    try:
        # any key at all: a name that is no str fails as a KeyError or TypeError
        return table[name]  # type: ignore[index]
    except (KeyError, TypeError):
        pass
    return folded.get(name.lower()) if isinstance(name, str) else None


def _getter(name: object) -> Getter:
    found = _find(_GET, _GET_FOLDED, name)
    if found is None:
        raise BridgeError("unknown vehicle attribute %r" % (name,))
    return found


def _real(value: object, what: str) -> float:
    kind = type(value)
    if kind is not float and kind is not int:
        if kind is bool or not isinstance(value, numbers.Real):
            raise BridgeError("%s must be a number, not %r" % (what, value))
    # a numbers.Real, which typeshed's float() does not take
    number = float(value)  # type: ignore[arg-type]
    if number - number != 0:   # infinite or NaN
        raise BridgeError("%s must be finite, not %r" % (what, value))
    return number


def _set_speed(road: Road, no: int, value: object) -> None:
    kmh = _real(value, "Speed")
    if kmh < 0:
        raise BridgeError("Speed must not be negative, not %r" % (value,))
    road.writes.set_speed(no, kmh)


def _set_colour(name: str) -> Callable[[Road, int, object], None]:
    if name == "Color1":
        return lambda road, no, value: road.colours.set_colour1(no, value)

    def put(road: Road, no: int, value: object) -> None:
        road.colours.set(no, name, value)
    return put


def _set_des_lane(road: Road, no: int, value: object) -> None:
    road.writes.set_des_lane(no, value)


_SET: Dict[str, Callable[[Road, int, object], None]] = {
    "Speed": _set_speed,
    "DesLane": _set_des_lane,
}
for _name in ("Color1", "Color2", "Color3", "Color4"):
    _SET[_name] = _set_colour(_name)
_SET_FOLDED = {name.lower(): put for name, put in _SET.items()}


def _setter(name: object) -> Callable[[Road, int, object], None]:
    found = _find(_SET, _SET_FOLDED, name)
    if found is None:
        if _find(_GET, _GET_FOLDED, name) is not None:
            raise BridgeError("vehicle attribute %r cannot be written" % (name,))
        raise BridgeError("unknown vehicle attribute %r" % (name,))
    return found


class Vehicle:
    """One vehicle in the network, by its number."""

    __slots__ = ("_road", "_no", "_state")

    def __init__(self, road: Road, no: int) -> None:
        self._road = road
        self._no = no
        self._state = road.state

    def AttValue(self, name: str) -> Any:
        # korrin's own reads first, straight from the state cache: what
        # their getters give (_GET), a call less.
        if type(name) is str:
            if name == "Speed":
                try:
                    return self._state.speed[self._no] * KMH
                except KeyError:
                    raise _gone(self._no) from None
            if name == "SafeDist":
                try:
                    return self._state.safe_dist(self._no)
                except KeyError:
                    raise _gone(self._no) from None
        try:
            get = _GET[name]
        except (KeyError, TypeError):
            get = _getter(name)
        try:
            return get(self._road, self._no)
        except KeyError:
            raise _gone(self._no) from None

    def SetAttValue(self, name: str, value: object) -> None:
        if type(name) is str and name == "Speed" and type(value) is float \
                and value - value == 0 and value >= 0:
            # korrin's speed advice: the checks of _set_speed passed
            try:
                self._road.writes.set_speed(self._no, value)
            except KeyError:
                raise _gone(self._no) from None
            return
        try:
            put = _SET[name]
        except (KeyError, TypeError):
            put = _setter(name)
        try:
            put(self._road, self._no, value)   # a gone vehicle fails at once
        except KeyError:
            raise _gone(self._no) from None


def _gone(no: object) -> BridgeError:
    return BridgeError("no vehicle %r in the network" % (no,))


class Vehicles:
    """Net.Vehicles: the vehicles in the network, in the order of their
    numbers."""

    def __init__(self, road: Road) -> None:
        self._road = road
        self._handles = road.handles

    def ItemByKey(self, no: int) -> Vehicle:
        try:
            handle: Optional[Vehicle] = self._handles.get(no)
        except TypeError:   # an unhashable key
            raise _gone(no) from None
        if handle is not None and type(no) is not bool:
            return handle
        road = self._road
        if isinstance(no, numbers.Real) and type(no) is not bool and no in road.state.veh_type:
            handle = road.handles[no] = Vehicle(road, int(no))
            return handle
        raise _gone(no)

    @property
    def Count(self) -> int:
        return len(self._road.state.veh_type)

    def __len__(self) -> int:
        return len(self._road.state.veh_type)

    def __iter__(self) -> Iterator[Vehicle]:
        road = self._road
        return iter([Vehicle(road, no) for no in road.state.veh_type])

    def GetAll(self) -> Tuple[Vehicle, ...]:
        return tuple(self)

    def GetMultipleAttributes(self, names: Sequence[str]) -> Tuple[Tuple[Any, ...], ...]:
        """One tuple per vehicle, in the order of the numbers, holding the
        attributes `names` in that order."""
        if isinstance(names, str):
            raise BridgeError("GetMultipleAttributes takes a sequence of "
                              "attribute names, not one string")
        getters = [_getter(name) for name in names]
        road = self._road
        nos = list(road.state.veh_type)
        if not nos or not getters:
            return tuple(() for _ in nos)
        columns = []
        for get in getters:
            column = _COLUMNS.get(get)
            columns.append(column(road, nos) if column is not None
                           else [get(road, no) for no in nos])
        return tuple(zip(*columns))


class RelFlow:
    """One relative-flow entry of a vehicle composition."""

    def __init__(self, road: Road, index: int, veh_type: str) -> None:
        self._road = road
        self._index = index
        self._veh_type = veh_type

    def AttValue(self, name: str) -> Any:
        key = name.lower() if isinstance(name, str) else None
        if key == "relflow":
            return self._road.rel_flows[self._index]
        if key == "vehtype":
            return self._veh_type
        raise BridgeError("unknown relative-flow attribute %r" % (name,))

    def SetAttValue(self, name: str, value: object) -> None:
        if not (isinstance(name, str) and name.lower() == "relflow"):
            raise BridgeError("relative-flow attribute %r cannot be written" % (name,))
        number = _real(value, "RelFlow")
        if number < 0:
            raise BridgeError("RelFlow must not be negative, not %r" % (value,))
        self._road.rel_flows[self._index] = cast(float, value)


class RelFlows:
    """VehCompRelFlows: entry 0 for common, entry 1 for connected vehicles."""

    def __init__(self, road: Road) -> None:
        self._items = [RelFlow(road, 0, COMMON), RelFlow(road, 1, CONNECTED)]

    def __getitem__(self, index: int) -> RelFlow:
        if isinstance(index, bool) or not isinstance(index, int) \
                or not 0 <= index < len(self._items):
            raise BridgeError("no relative-flow entry %r" % (index,))
        return self._items[index]

    def __len__(self) -> int:
        return len(self._items)

    def __iter__(self) -> Iterator[RelFlow]:
        return iter(self._items)

    @property
    def Count(self) -> int:
        return len(self._items)


class Composition:
    def __init__(self, road: Road) -> None:
        self.VehCompRelFlows = RelFlows(road)


class _Keyed:
    """A collection reached by ItemByKey over fixed keys from 1."""

    def __init__(self, items: List[Any], what: str) -> None:
        self._items = {key: item for key, item in enumerate(items, 1)}
        self._what = what

    def ItemByKey(self, key: int) -> Any:
        item = self._items.get(key) if isinstance(key, int) and not isinstance(key, bool) else None
        if item is None:
            raise BridgeError("no %s %r" % (self._what, key))
        return item

    @property
    def Count(self) -> int:
        return len(self._items)

    def __len__(self) -> int:
        return len(self._items)

    def __iter__(self) -> Iterator[Any]:
        return iter(list(self._items.values()))


class Compositions:
    """Net.VehicleCompositions: composition 2 holds the road's traffic."""

    def __init__(self, road: Road) -> None:
        self._composition = Composition(road)

    def ItemByKey(self, key: int) -> Composition:
        if key == 2 and not isinstance(key, bool):
            return self._composition
        raise BridgeError("no vehicle composition %r" % (key,))


class DataCollection:
    """Data-collection measurement 1 (the entry section) or 2 (the exit)."""

    def __init__(self, road: Road, section: int) -> None:
        self._road = road
        self._section = section

    def AttValue(self, text: str) -> Any:
        interval = sections.parse(text, "Vehs")
        return self._road.crossings(self._section, interval)


class TravelTime:
    """Travel-time measurement 1, from the entry to the exit section."""

    def __init__(self, road: Road) -> None:
        self._road = road

    def AttValue(self, text: str) -> Any:
        interval = sections.parse(text, "TravTm")
        return self._road.travel_time(interval)


class Net:
    def __init__(self, road: Road) -> None:
        self.Vehicles = Vehicles(road)
        self.VehicleCompositions = Compositions(road)
        self.DataCollectionMeasurements = _Keyed(
            [DataCollection(road, 1), DataCollection(road, 2)],
            "data-collection measurement")
        self.VehicleTravelTimeMeasurements = _Keyed(
            [TravelTime(road)], "vehicle travel-time measurement")


class Simulation:
    def __init__(self, road: Road) -> None:
        self._road = road

    def RunSingleStep(self) -> None:
        self._road.run_step()

    def AttValue(self, name: str) -> Any:
        key = name.lower() if isinstance(name, str) else None
        if key == "simsec":
            return self._road.time
        if key == "simres":
            return int(round(1.0 / self._road.step_length))
        if key == "randseed":
            return self._road.seed
        raise BridgeError("unknown simulation attribute %r" % (name,))


class Root:
    """The root object: what `open_road` returns in place of the commercial
    simulator's COM object.  close() ends the simulation; `with` does it
    on leaving the block."""

    def __init__(self, road: Road) -> None:
        self.road = road
        self.Net = Net(road)
        self.Simulation = Simulation(road)

    def close(self) -> None:
        self.road.close()

    def __enter__(self) -> "Root":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
