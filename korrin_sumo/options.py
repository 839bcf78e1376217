"""Every option of the road, of a run and of a sweep, declared once.

`OPTIONS` below is the one table.  From it come the command line's flags
(`run` and `sweep`), `open_road`'s keywords, the fields of `RoadOptions`
(the road) and of `run.parameters.Parameters` (a run), summary.json's
`parameters`, runs.csv's parameter columns, the range checks, the groups
of the help and of the options files (`topic`) and the documentation's
option tables (`markdown`, which the site puts on its pages when it is
built).

To add an option of the road:

1. add an `Option(...)` to `OPTIONS`, with `where=ROAD`: its name (the
   Python name; the flag is `--` and the name with dashes), its type, its
   default, its unit, its range (`low`, `high`, `low_open`) or `choices`,
   or a `rule` of its own, and `help`, the documentation's text for it (a
   link in it is to a page of the site: `runs.md#limits`).  Its place
   in `OPTIONS` is its place in summary.json's `parameters` and in
   runs.csv: put it after the options there are (before `out`), so that
   the files of the others keep their order;
2. give it `before`: the value that stands for what the runs made before
   the option existed did, so that a runs.csv without its column still
   resumes (runs that were made so count as made with that value);
3. read it where the road uses it: `options.NAME` of the `RoadOptions`
   the bridge gets;
4. where its group in the help is not that of its `where`, name it in
   `_TOPIC_OF`; and test what the option does.  The options reference of
   the site and the options files take it from the table.

An option of a run (`where=RUN`) is the same, read from `Parameters`; an
output option (`where=OUTPUT`) or a sweep's own (`where=SWEEP`) is a flag
only, and the command reads it where it acts on it.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field, fields as fields_of, make_dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, Optional, Tuple, TypeVar

from .bridge import models, profiles, layouts
from .units import KMH

SEED_LIMIT = 2 ** 31 - 1      # SUMO takes its seed as a C int
MS = 1000                     # SUMO's clock counts whole milliseconds
_EPS = 1e-9

# Where an option applies.
ROAD = "road"        # the road: open_road, a run and a sweep; a parameter
RUN = "run"          # a run, of the command run and of every run of a sweep; a parameter
OUTPUT = "output"    # what a command writes or shows; not a parameter of the run
SWEEP = "sweep"      # the sweep itself (its engine, its records); not a parameter

UNSET: Any = "unset"   # no `before`: runs.csv must have the option's column

# The largest demand, road and run.  The demand: about twice what two
# lanes carry (a lane takes some 2,000 vehicles an hour), so that a demand
# above the road's capacity can be studied; what the road cannot take
# waits as unserved (bridge/traffic.py).  The road: 100 km, longer than
# any stretch of motorway between two junctions.  The run: a day of
# traffic, in at most ten million steps (a day at 0.01 s), which the run's
# step table holds.
MAX_FLOW = 10_000.0
MAX_LENGTH_M = 100_000.0
MAX_DURATION_S = 86_400.0
MAX_STEPS = 10_000_000
# The most evaluation intervals of a run: each is held until the run ends
# (some 1.5 kB), so that a run of any length stays within a few tens of
# megabytes of its steady memory (a day at 4.32 s, an hour at 0.18 s).
MAX_INTERVALS = 20_000


class OptionError(ValueError):
    """An option that makes no road or no run: `option` names it, the
    message says what it must be."""

    def __init__(self, option: str, must: str) -> None:
        super().__init__("%s %s" % (option, must))
        self.option = option
        self.must = must

    def on_command_line(self) -> str:
        """The message with the option as the command line spells it."""
        return "--%s %s" % (self.option.replace("_", "-"), self.must)


# Above this, a count of steps or intervals means nothing any more: no
# float holds every whole number beyond it.
_COUNT_LIMIT = 2.0 ** 53


def number(owner: Any, name: str) -> float:
    """The option `name` of `owner`; OptionError unless it is a finite
    number (an integer too large for a float is none)."""
    value = getattr(owner, name)
    if isinstance(value, bool) or not isinstance(value, (int, float)) \
            or not _finite(value):
        raise OptionError(name, "must be a finite number, not %s" % shown(value))
    return value


def _finite(value: float) -> bool:
    try:
        return math.isfinite(value)
    except OverflowError:       # an int beyond any float
        return False


def shown(value: Any, most: int = 40) -> str:
    """`value` as a message shows it: its repr, cut short where long."""
    text = repr(value)
    return text if len(text) <= most else "%s... (%d characters)" % (text[:most], len(text))


def whole_steps(seconds: float, step_length: float) -> int:
    """`seconds` as a count of steps; -1 where it is not a whole number of
    them, or more than a float counts."""
    ratio = seconds / step_length
    if not abs(ratio) < _COUNT_LIMIT:
        return -1
    steps = int(round(ratio))
    return steps if abs(ratio - steps) <= 1e-9 * max(1, steps) else -1


def intervals(seconds: float, interval: float) -> int:
    """How many evaluation intervals `seconds` begin or fill (at most
    2 ** 53, where a float counts them no more)."""
    ratio = seconds / interval - _EPS
    if not ratio < _COUNT_LIMIT:
        return int(_COUNT_LIMIT) if ratio > 0 else 0
    return max(0, int(math.ceil(ratio)))


def _run_length(o: Any) -> Optional[float]:
    """The duration of the run `o` belongs to, where it has a valid one
    (the options of a run; a road of open_road has none)."""
    duration = getattr(o, "duration", None)
    if isinstance(duration, bool) or not isinstance(duration, (int, float)) \
            or not _finite(duration) or not 0 < duration <= MAX_DURATION_S:
        return None
    return float(duration)


Rule = Callable[[Any], None]


@dataclass(frozen=True)
class Grid:
    """A sweep's list of values of an option: a dimension of its grid."""
    name: str          # the sweep's option: shares
    default: str       # as the command line gives it
    help: str
    metavar: str = "LIST"


@dataclass(frozen=True)
class Option:
    name: str                      # share, speed_limit: the flag is --share, --speed-limit
    type: type                     # of the value: int, float, str, bool
    default: Any
    help: str                      # what it is, as the documentation says it (markdown)
    where: str = ROAD              # ROAD, RUN, OUTPUT or SWEEP
    unit: str = ""                 # of the value: km/h, s, m, veh/h
    low: Optional[float] = None    # the range: from low (above low where low_open) ...
    high: Optional[float] = None   # ... up to high, both included
    low_open: bool = False
    choices: Tuple[str, ...] = ()  # or one of these
    rule: Optional[Rule] = None    # or a check of its own: raises OptionError
    before: Any = UNSET            # what runs made before the option existed did
    commands: Tuple[str, ...] = ("run", "sweep")   # the commands that take the flag
    metavar: Optional[str] = None
    shown: Optional[str] = None    # the default as the documentation shows it
    sweep_default: Any = UNSET     # the sweep's default, where it is another
    # open_road's default, where it is another: a script written for the
    # commercial simulator gets the commercial model's meanings
    open_road_default: Any = UNSET
    sweep_shown: Optional[str] = None
    sweep_help: Optional[str] = None
    grid: Optional[Grid] = None    # a sweep takes a list of values instead
    same_as: Optional[Tuple[str, Any]] = None   # a flag that sets another option
    group: str = ""                # flags of one group exclude each other
    cli_choices: bool = False      # argparse refuses other values itself
    # The controllers whose runs the option changes (empty: every one's):
    # a sweep varies it for those alone.
    controllers: Tuple[str, ...] = ()
    repeat: bool = False           # a flag given again adds a value

    @property
    def flag(self) -> str:
        return "--" + self.name.replace("_", "-")

    @property
    def parameter(self) -> bool:
        """A parameter of a run: in summary.json and runs.csv."""
        return self.where in (ROAD, RUN) and self.same_as is None

    def default_for(self, command: str) -> Any:
        if command == "sweep" and self.sweep_default is not UNSET:
            return self.sweep_default
        return self.default

    def check(self, owner: Any) -> None:
        """OptionError where `owner`'s value of the option is not one it
        can take."""
        if self.rule is not None:
            self.rule(owner)
            return
        if self.choices:
            value = getattr(owner, self.name)
            if value not in self.choices:
                raise OptionError(self.name, "must be one of %s, not %r"
                                  % (", ".join(self.choices), value))
            return
        if self.low is None:
            return
        value = number(owner, self.name)
        unit = " " + self.unit if self.unit else ""
        if self.high is not None:
            if not self.low <= value <= self.high:
                raise OptionError(self.name, "must lie between %g and %g%s, not %g"
                                  % (self.low, self.high, unit, value))
        elif self.low_open:
            if not value > self.low:
                raise OptionError(self.name, "must be positive, not %g" % value
                                  if self.low == 0 else "must be above %g%s, not %g"
                                  % (self.low, unit, value))
        elif not value >= self.low:
            raise OptionError(self.name, "must not be negative, not %g" % value
                              if self.low == 0 else "must be at least %g%s, not %g"
                              % (self.low, unit, value))


# -- the rules of the options whose range is not an interval -------------------

def _seed(o: Any) -> None:
    seed = number(o, "seed")
    if seed != int(seed) or not 0 <= seed <= SEED_LIMIT:
        raise OptionError("seed", "must be a whole number from 0 to %d, not %s"
                          % (SEED_LIMIT, shown(seed)))


def _step_length(o: Any) -> None:
    step = number(o, "step_length")
    if not 0.001 <= step <= 1 or whole_steps(step, 1.0 / MS) < 0:
        raise OptionError("step_length", "must be a whole number of milliseconds "
                          "from 0.001 to 1 s, not %g" % step)


INTERVAL_S = 60.0              # the evaluation interval by default


def _interval(o: Any) -> None:
    """A whole number of steps, at most the run's duration (in a run shorter
    than the default interval, at most that) or, on a road of open_road,
    a day."""
    interval = number(o, "interval")
    length = _run_length(o)
    most = MAX_DURATION_S if length is None else max(length, INTERVAL_S)
    if interval > most:
        raise OptionError("interval", "must be at most %s (%g s), not %g"
                          % ("a day" if length is None else "the run's duration",
                             most, interval))
    if whole_steps(interval, o.step_length) < 1:
        raise OptionError("interval", "must be a whole number of steps of %g s, "
                          "not %g" % (o.step_length, o.interval))
    if length is not None and intervals(length, interval) > MAX_INTERVALS:
        raise OptionError("interval", "must leave at most %d intervals in the run (at least "
                          "%g s in %g s), not %g" % (MAX_INTERVALS, length / MAX_INTERVALS,
                                                     length, interval))


def _duration(o: Any) -> None:
    duration = number(o, "duration")
    if duration > MAX_DURATION_S:
        raise OptionError("duration", "must be at most %g s and %d steps, not %g s"
                          % (MAX_DURATION_S, MAX_STEPS, duration))
    steps = whole_steps(duration, o.step_length)
    if steps < 1:
        raise OptionError("duration", "must be a positive whole number of steps "
                          "of %g s, not %g" % (o.step_length, o.duration))
    if o.duration > MAX_DURATION_S or steps > MAX_STEPS:
        raise OptionError("duration", "must be at most %g s and %d steps, not %g s "
                          "(%d steps of %g s)" % (MAX_DURATION_S, MAX_STEPS, o.duration,
                                                  steps, o.step_length))


def _control_every(o: Any) -> None:
    every = number(o, "control_every")
    length = _run_length(o)
    steps = whole_steps(length, o.step_length) if length is not None else -1
    most = steps if steps >= 1 else MAX_STEPS
    if every != int(every) or not 1 <= every <= most:
        raise OptionError("control_every", "must be a whole number from 1 to %d (%s), "
                          "not %s" % (most, "the run's steps" if steps >= 1
                                      else "the most steps of a run", shown(every)))


def _warmup(o: Any) -> None:
    if o.warmup is None:
        return
    warmup = number(o, "warmup")
    if not 0 <= warmup < o.duration:
        raise OptionError("warmup", "must be from 0 to less than the duration "
                          "(%g s), not %g" % (o.duration, warmup))
    if intervals(warmup, o.interval) * o.interval >= o.duration - _EPS:
        raise OptionError("warmup", "of %g s, rounded up to whole intervals of "
                          "%g s, leaves nothing of the %g s run to count"
                          % (warmup, o.interval, o.duration))


def _flow(o: Any, name: str = "flow") -> None:
    """A number of vehicles per hour from 0, or a profile's text."""
    if not isinstance(getattr(o, name), str):
        if not number(o, name) >= 0:
            raise OptionError(name, "must not be negative, not %g" % getattr(o, name))
    try:
        profile = profiles.parse(getattr(o, name))
    except profiles.ProfileError as exc:
        raise OptionError(name, str(exc)) from None
    most = max(rate for _, rate in profile)
    if most > MAX_FLOW:
        raise OptionError(name, "must be at most %g veh/h, not %g" % (MAX_FLOW, most))
    length = _run_length(o)
    last = profile[-1][0]
    if last > (MAX_DURATION_S if length is None else length):
        raise OptionError(name, "is a profile whose last part begins at %g s, after the "
                          "%s (%g s)" % (last, "longest run" if length is None
                                         else "end of the run", length or MAX_DURATION_S))


def _owner(name: str) -> str:
    return next(road for road, names in layouts.OWN.items() if name in names)


def _geometry(name: str) -> Rule:
    """The rule of an option of one road's geometry: None (the road's
    default), or a value on that road only; the last of them checks the
    road's geometry as a whole (layouts.rule)."""
    def check(o: Any) -> None:
        value = getattr(o, name)
        if value is not None:
            if name not in layouts.OWN.get(o.road, ()):
                raise OptionError(name, "is an option of the %s road, not of the %s road"
                                  % (_owner(name), o.road))
            if name == "ramp_flow":
                _flow(o, name)
            elif name in ("drop_lane", "incident_lane"):
                if isinstance(value, bool) or value not in (1, 2):
                    raise OptionError(name, "must be 1 or 2, not %r" % (value,))
            else:
                number(o, name)
                if name in ("incident_from", "incident_to"):
                    _in_run(o, name, value)
        if name == layouts.GEOMETRY_OPTIONS[-1] and o.road in layouts.ROADS:
            found = layouts.rule(geometry(o))
            if found is not None:
                raise OptionError(*found)
    return check


def _in_run(o: Any, name: str, seconds: float) -> None:
    """A moment of the run: at most its duration (a day on a road of
    open_road)."""
    length = _run_length(o)
    if seconds > (MAX_DURATION_S if length is None else length):
        raise OptionError(name, "must be at most %s (%g s), not %g"
                          % ("a day" if length is None else "the run's duration",
                             length or MAX_DURATION_S, seconds))


def geometry(o: Any) -> layouts.Geometry:
    """The geometry of the road of `o` (options with the names of the
    geometry's fields), its defaults filled in."""
    from dataclasses import fields as of, replace
    given = {f.name: getattr(o, f.name) for f in of(layouts.Geometry)
             if getattr(o, f.name, None) is not None}
    return replace(layouts.Geometry(), **given)


RAMP_FLOW = 600.0             # the ramp's demand by default, veh/h


def _connected_gap(o: Any) -> None:
    if o.connected_gap is None:
        return
    if o.connected_model not in models.GAP_MODELS:
        raise OptionError("connected_gap", "is the gap a connected vehicle keeps behind a "
                          "connected one, which only %s tells apart: a %s vehicle keeps one "
                          "gap (SUMO's tau) behind every vehicle"
                          % (" and ".join(models.GAP_MODELS), o.connected_model))
    low, high = models.GAP_RANGE_S
    if not low <= number(o, "connected_gap") <= high:
        raise OptionError("connected_gap", "must lie between %g and %g s, not %g"
                          % (low, high, o.connected_gap))


def _type_attributes(o: Any, kind: str) -> None:
    """--connected-type and --common-type: keys of the type's model, each
    value in its range (bridge/vtypes.py)."""
    name = kind + "_type"
    given = getattr(o, name)
    if given is None:
        return
    if not isinstance(given, str):
        raise OptionError(name, "must be KEY=VALUE pairs separated by commas, not %r"
                          % (given,))
    try:
        models.attributes(getattr(o, kind + "_model"), given,
                          step_length=number(o, "step_length"))
    except ValueError as exc:
        raise OptionError(name, str(exc)) from None


CONTROLLERS = ("korrin", "none", "simpla")   # the order of the sweep's figures
SPEED_WRITES = ("instant", "bounded")
LANE_HOLDS = ("3s", "next-write")
COLLISION_CHECKS = ("bridge", "sumo")
SIMPLA_FACTORS = ("own", "reset")
KORRIN_ACTS = ("lanes,speeds", "lanes", "speeds")
DEPART_SPEEDS = ("max", "last", "desired")

# The table.  Its order of the parameters (ROAD and RUN) is their order in
# summary.json; runs.csv has the grid's dimensions first, then the others
# in this order.
OPTIONS: Tuple[Option, ...] = (
    Option("duration", float, 900.0, "simulated seconds, a whole number of steps; at "
           "most a day (86400 s) and ten million steps (720 of the default 900 are "
           "counted after the default warm-up)",
           where=RUN, unit="s", rule=_duration, metavar="S",
           sweep_default=600.0, sweep_help="simulated seconds per run"),
    Option("share", float, 0.5, "share of connected vehicles, 0 to 1",
           low=0, high=1, metavar="X",
           grid=Grid("shares", "0,0.2,0.4,0.6,0.8,1", "connected shares, each 0 to 1")),
    Option("seed", int, 1, "seed of SUMO and of the arrivals, lanes, vehicle types and "
           "speed factors, 0 to 2147483647 (SUMO takes a C int)",
           rule=_seed, metavar="N",
           grid=Grid("seeds", "1-10", "a range, a list, or both: `1-5,9`", "SEEDS")),
    Option("flow", profiles.Flow, 1800.0, "vehicles per hour over both lanes (Poisson "
           "arrivals), or a profile `Q1@T1,Q2@T2,...`: Q veh/h from T s on, the times "
           "increasing from 0 (`3600@0,1800@600`); at most 10000 veh/h, about twice what "
           "the road can take (see [Limits](runs.md#limits))", unit="veh/h", rule=_flow,
           metavar="Q"),
    Option("length", float, 2000.0, "length of the road, 100 m to 100 km", unit="m", low=100,
           high=MAX_LENGTH_M, metavar="M"),
    Option("step_length", float, 0.1, "the simulation step: 0.001 to 1 s, whole "
           "milliseconds (SUMO's clock counts milliseconds)",
           unit="s", rule=_step_length, metavar="S"),
    Option("interval", float, INTERVAL_S, "the evaluation interval of the measurements, a "
           "whole number of steps, at most the run's duration (or 60 s), and at most "
           "20000 of them in the run", unit="s",
           rule=_interval, metavar="S"),
    Option("control_every", int, 1, "a control step every K simulation steps, at most "
           "the run's steps",
           where=RUN, rule=_control_every, metavar="K"),
    Option("controller", str, "korrin", "who controls the connected vehicles: `korrin`, "
           "`none` (the same run and outputs without calling `korrin.korrin`) or "
           "`simpla` (below)", where=RUN, choices=CONTROLLERS, metavar="C",
           group="controller", cli_choices=True,
           grid=Grid("controllers", "korrin,none",
                     "the controllers, of `korrin`, `none` and `simpla`")),
    Option("no_control", bool, False, "the same as `--controller none`", where=RUN,
           commands=("run",), same_as=("controller", "none"), group="controller",
           shown=""),
    Option("speed_limit", float, 108.0, "the road's speed limit: korrin's own aim, so "
           "that the road's speed does not decide the comparison (a faster road: "
           "[below](vehicle-models.md#speeds-korrins-108-kmh-on-a-faster-road))",
           unit="km/h", low=10, high=200, metavar="KMH", before=120.0),
    Option("speed_spread", float, 0.1, "standard deviation of the vehicles' "
           "desired-speed factor; SUMO's default", low=0, high=0.5, metavar="SD",
           before=0.1),
    Option("speed_writes", str, "bounded", "what a \"Speed\" write means: `bounded`, a "
           "target reached within the vehicle's own limits, or `instant`, the commercial "
           "model's meaning (`open_road`'s default; see below)",
           choices=SPEED_WRITES, metavar="MEANING", before="instant",
           open_road_default="instant"),
    Option("lane_change_s", float, 3.0, "how long a lane change takes, as in the "
           "commercial model; 0 for at once", unit="s", low=0, high=10, metavar="S",
           before=0.0),
    Option("depart_speed", str, "max", "SUMO's `departSpeed` of every vehicle the road "
           "lets in: `max` (the fastest speed safe behind the vehicle ahead, near a "
           "standstill when it has just entered), `last` (that vehicle's speed) or "
           "`desired` (only where it can enter at its own desired speed); what each lets "
           "in: [SUMO's insertion](validation.md#sumos-insertion-caps-a-roads-inflow)",
           choices=DEPART_SPEEDS, metavar="SPEED", before="max"),
    Option("lane_hold", str, "next-write", "how long a \"DesLane\" write holds: "
           "`next-write` (until the next write or the exit), the commercial model's "
           "desired lane, or `3s`", choices=LANE_HOLDS, metavar="HOLD", before="3s"),
    Option("warmup", float, None, "seconds left out of every measure (below)",
           where=RUN, unit="s", rule=_warmup, metavar="S", before=0.0,
           shown="twice length / speed limit, in whole intervals"),
    Option("simpla_headway_s", float, 0.5, "simpla: the desired time headway of platoon "
           "followers", where=RUN, unit="s", low=0, low_open=True, metavar="S",
           before=0.5, controllers=("simpla",)),
    Option("simpla_join_s", float, 1.5, "simpla: the time gap within which a vehicle "
           "joins the platoon ahead", where=RUN, unit="s", low=0, low_open=True,
           metavar="S", before=1.5, controllers=("simpla",)),
    Option("simpla_catchup_speed", float, 1.1, "simpla: the speed factor of a platoon "
           "catching up with one ahead", where=RUN, low=1, metavar="F", before=1.1,
           controllers=("simpla",)),
    Option("simpla_factors", str, "own", "simpla: the speed factor of a vehicle out of "
           "a platoon, its own or the type's mean", where=RUN, choices=SIMPLA_FACTORS,
           metavar="own|reset", before="own", controllers=("simpla",)),
    Option("road", str, layouts.STRAIGHT, "the road: `straight` (two lanes), `lane-drop`, "
           "`on-ramp` or `incident` (see [Roads with a bottleneck]"
           "(roads.md#roads-with-a-bottleneck))",
           choices=layouts.ROADS, metavar="ROAD", before=layouts.STRAIGHT),
    Option("drop_lane", int, None, "lane-drop: the lane that ends, 1 (the right) or 2",
           rule=_geometry("drop_lane"), metavar="1|2", before=None),
    Option("drop_at", float, None, "lane-drop: where the lane ends", unit="m",
           rule=_geometry("drop_at"), metavar="M", before=None),
    Option("taper", float, None, "lane-drop: the dropped lane's last metres, where SUMO's "
           "own lane changing must get its vehicles out", unit="m", rule=_geometry("taper"),
           metavar="M", before=None),
    Option("ramp_at", float, None, "on-ramp: where the ramp joins the mainline", unit="m",
           rule=_geometry("ramp_at"), metavar="M", before=None),
    Option("merge_length", float, None, "on-ramp: the acceleration lane beside lane 1",
           unit="m", rule=_geometry("merge_length"), metavar="M", before=None),
    Option("ramp_flow", profiles.Flow, None, "on-ramp: the ramp's demand, a flow or a "
           "profile, with the same connected share and seeded streams of its own",
           unit="veh/h", rule=_geometry("ramp_flow"), metavar="Q", before=None, shown="600"),
    Option("incident_lane", int, None, "incident: the blocked lane, 1 or 2",
           rule=_geometry("incident_lane"), metavar="1|2", before=None),
    Option("incident_at", float, None, "incident: where the blocked stretch (%g m) begins"
           % layouts.BLOCK_M, unit="m", rule=_geometry("incident_at"), metavar="M",
           before=None),
    Option("incident_from", float, None, "incident: when the lane is blocked (as soon as "
           "the vehicles behind can stop)", unit="s", rule=_geometry("incident_from"),
           metavar="S", before=None),
    Option("incident_to", float, None, "incident: when it opens again", unit="s",
           rule=_geometry("incident_to"), metavar="S", before=None),
    Option("flows", str, None, "demands, each a dimension of the grid beside the shares and "
           "seeds: numbers separated by commas, or flows and profiles separated by "
           "semicolons", where=SWEEP, commands=("sweep",), metavar="LIST",
           shown="`--flow` alone"),
    Option("vary", str, None, "an option of a run as a dimension of the grid, with its "
           "values: `NAME=V1,V2,...` (separated by semicolons where a value holds commas: "
           "`korrin_acts=lanes,speeds;lanes;speeds`); again for each option; `--shares`, "
           "`--seeds`, `--flows`, `--controllers` and `--connected-models` are its short "
           "forms", where=SWEEP, commands=("sweep",), metavar="NAME=LIST", repeat=True,
           shown=""),
    Option("against", str, None, "the level each other level of a dimension is compared "
           "with, seed by seed: `NAME=VALUE`; again for each option", where=SWEEP,
           commands=("sweep",), metavar="NAME=VALUE", repeat=True,
           shown="the first value"),
    Option("connected_model", str, "krauss", "the connected vehicles' car-following "
           "model, SUMO's: `krauss` (SUMO's default), `idm`, `acc` or `cacc` (SUMO's ACC "
           "and CACC as their sources describe them: [the models](models.md)), or "
           "`acc-sumo` or `cacc-sumo` (the same at SUMO's defaults)",
           choices=models.CONNECTED_MODELS, metavar="MODEL", before="krauss",
           grid=Grid("connected_models", "krauss", "the connected vehicles' car-following "
                     "models, each of `krauss`, `idm`, `acc`, `cacc`, `acc-sumo` and "
                     "`cacc-sumo`")),
    Option("connected_gap", float, None, "the desired time gap of a connected vehicle "
           "behind another connected one, 0.3 to 3 s, with `cacc` or `cacc-sumo`: SUMO's "
           "`tau` of the connected type (the other models keep one gap behind every "
           "vehicle)", unit="s", rule=_connected_gap, metavar="S", before=1.0,
           shown="0.6 with `cacc`, 1 with `cacc-sumo`"),
    Option("common_model", str, "krauss", "the other vehicles' car-following model: "
           "`krauss` or `idm`, at SUMO's 1 s", choices=models.COMMON_MODELS,
           metavar="MODEL", before="krauss"),
    Option("collision_check", str, "bridge", "who finds the collisions: `bridge` (the "
           "bridge, from each step's gaps; SUMO's own check is off and no vehicle is "
           "teleported) or `sumo` (SUMO's check, which teleports one vehicle of a "
           "collision, at a cost that grows with the square of the traffic once lane "
           "changes take time; below)", choices=COLLISION_CHECKS, metavar="WHO",
           before="sumo"),
    Option("korrin_acts", str, "lanes,speeds", "which of korrin's writes the bridge "
           "carries out: `lanes,speeds` (both), `lanes` (its \"DesLane\" orders alone) or "
           "`speeds` (its \"Speed\" advice alone); the others are counted as withheld and "
           "never reach SUMO", choices=KORRIN_ACTS, metavar="ACTS", before="lanes,speeds",
           controllers=("korrin",)),
    Option("connected_type", str, None, "the connected type's attributes beyond SUMO's "
           "defaults, `KEY=VALUE,...`: any vType, car-following or lane-change attribute "
           "SUMO 1.15 documents for the connected model (`tauCACCToACC=0.6,lcCooperative=0`;"
           " the list: [the models](models.md#vehicle-type-attributes))",
           rule=lambda o: _type_attributes(o, "connected"), metavar="KEY=VALUE,...",
           before=None, shown="none"),
    Option("common_type", str, None, "the same for the common type and the common model",
           rule=lambda o: _type_attributes(o, "common"), metavar="KEY=VALUE,...",
           before=None, shown="none"),
    Option("out", str, "results", "where the outputs go", where=OUTPUT, metavar="DIR",
           sweep_default="sweep"),
    Option("resume", bool, False, "go on with the sweep whose `DIR/runs.csv` is there",
           where=SWEEP, commands=("sweep",)),
    Option("workers", int, None, "worker processes of the local cluster", where=SWEEP,
           commands=("sweep",), metavar="N", group="engine", shown="one per core"),
    Option("scheduler", str, None, "use an existing Dask cluster instead", where=SWEEP,
           commands=("sweep",), metavar="ADDRESS", group="engine"),
    Option("timeout", float, 10.0, "how long to wait for that scheduler and a first "
           "worker", where=SWEEP, unit="s", commands=("sweep",), metavar="S"),
    Option("certs", str, None, "with a `tls://` scheduler: the folder of `korrin-sumo "
           "cluster certs`, whose client certificate the sweep shows", where=SWEEP,
           commands=("sweep",), metavar="DIR"),
    Option("insecure", bool, False, "allow a plain `tcp://` scheduler off the loopback "
           "(no encryption, no authentication)", where=SWEEP, commands=("sweep",)),
    Option("trajectories", bool, False, "also write every vehicle's trajectory and the "
           "time-space diagram (below)", where=OUTPUT,
           sweep_help="every run's trajectories into `DIR/trajectories/`"),
    Option("trajectory_every", float, 0.0, "seconds between the trajectories' samples, "
           "a whole number of steps", where=OUTPUT, unit="s", metavar="S",
           shown="0 (every step)", sweep_help="seconds between their samples"),
    Option("gui", bool, False, "run in `sumo-gui`, the live view (below)", where=OUTPUT,
           commands=("run",)),
    Option("screenshots", str, None, "with `--gui`: PNGs of the view into DIR2",
           where=OUTPUT, commands=("run",), metavar="DIR2"),
    Option("screenshot_every", float, None, "simulated seconds between the screenshots, "
           "a whole number of steps", where=OUTPUT, unit="s", commands=("run",),
           metavar="S", shown="10"),
    Option("view_width", float, None, "with `--gui`: metres of road in the view, from 20 "
           "(the road's length or more: all of it)", where=OUTPUT, unit="m",
           commands=("run",), metavar="M", shown="300"),
    Option("view_at", str, None, "with `--gui`: what the view follows: `platoon`, the "
           "largest platoon, or a position on the road, m", where=OUTPUT,
           commands=("run",), metavar="WHERE", shown="`platoon`"),
    Option("sumo_outputs", str, None, "SUMO's own output files into `DIR/sumo/`, any of "
           "`tripinfo,fcd,lanechange,emissions,ssm,edgedata` (below)", where=OUTPUT,
           metavar="LIST", shown="",
           sweep_help="SUMO's own output files of every run into `DIR/sumo/RUN/` (below)"),
)

BY_NAME: Dict[str, Option] = {o.name: o for o in OPTIONS}

# The groups of the command line's help and of the options files, in their
# order, each with its title; an option is in the group of its `where`
# unless the table below puts it in another.
TOPICS: Dict[str, str] = {
    "road": "its geometry, its speed limit and its bottleneck",
    "traffic": "its demand, its connected share and its seed",
    "vehicles": "their car-following models and what a write means to them",
    "control": "who controls the connected vehicles, and how often",
    "outputs": "what is measured, written and shown",
    "engine": "the simulation's steps and the sweep's workers",
}
_BY_WHERE = {ROAD: "road", RUN: "control", OUTPUT: "outputs", SWEEP: "engine"}
_TOPIC_OF = {name: group for group, names in (
    ("traffic", ("share", "seed", "flow", "ramp_flow", "speed_spread", "depart_speed",
                 "flows")),
    ("vehicles", ("connected_model", "connected_gap", "common_model", "speed_writes",
                  "lane_change_s", "lane_hold")),
    ("control", ("korrin_acts",)),
    ("outputs", ("interval", "warmup")),
    ("engine", ("duration", "step_length", "collision_check")),
) for name in names}


def topic(o: Option) -> str:
    """The group of the option `o` in the help and in the options files."""
    return _TOPIC_OF.get(o.name, _BY_WHERE[o.where])


ROAD_OPTIONS = tuple(o for o in OPTIONS if o.where == ROAD)
PARAMETERS = tuple(o for o in OPTIONS if o.parameter)
GRID = tuple(o for o in OPTIONS if o.grid is not None)


def applies(name: str, controller: str) -> bool:
    """Whether the option `name` changes the runs of `controller`."""
    own = BY_NAME[name].controllers
    return not own or controller in own


def before(name: str) -> Any:
    """What runs made before the option `name` existed did."""
    option = BY_NAME[name]
    return option.default if option.before is UNSET else option.before


def check(owner: Any, options: Tuple[Option, ...]) -> None:
    """OptionError (a ValueError) for the first of `options` whose value
    makes no road or no run: the road's first, then the others, in the
    table's order."""
    for option in sorted(options, key=lambda o: o.where != ROAD):
        option.check(owner)


# -- the classes of the values ---------------------------------------------

_Values = TypeVar("_Values", bound="Values")


class Values:
    """Values of options, one attribute each (a dataclass made from the
    table: see `values_class`)."""

    OPTIONS: Tuple[Option, ...] = ()

    if TYPE_CHECKING:
        def __init__(self, **values: Any) -> None: ...

        def __getattr__(self, name: str) -> Any: ...

    def as_dict(self) -> Dict[str, Any]:
        """The values by name, in the table's order."""
        return {o.name: getattr(self, o.name) for o in self.OPTIONS}

    def replace(self: _Values, **changes: Any) -> _Values:
        """A copy with `changes`."""
        return type(self)(**dict(self.as_dict(), **changes))

    def check(self) -> None:
        check(self, self.OPTIONS)


def values_class(name: str, module: str, options: Tuple[Option, ...], base: type,
                 frozen: bool = False) -> Any:
    """A dataclass of `base` with one field per option, its default the
    option's."""
    fields: Any = [(o.name, Optional[o.type] if o.default is None else o.type,
                    field(default=o.default)) for o in options]
    made = make_dataclass(name, fields, bases=(base,), frozen=frozen,
                          namespace={"OPTIONS": options})
    made.__module__ = module
    made.__qualname__ = name
    return made


def speed_limit_ms(o: Any) -> float:
    """The speed limit of `o` in m/s, the one unit inside: the option is
    given in km/h, and converted here only."""
    return float(o.speed_limit) / KMH


class _Road(Values):
    """What a road is made of: the options of `open_road`, checked before
    SUMO starts (`check`)."""

    @property
    def steps_per_interval(self) -> int:
        return max(1, int(round(self.interval / self.step_length)))

    def seconds(self, steps: int) -> float:
        """The simulated time of `steps` steps, as SUMO's clock gives it
        (whole milliseconds, without the float noise of steps * step_length)."""
        return steps * int(round(self.step_length * MS)) / MS

    @property
    def speed_limit_ms(self) -> float:
        return speed_limit_ms(self)

    def geometry(self) -> layouts.Geometry:
        """The road's geometry, its defaults filled in."""
        return geometry(self)

    def ramp_demand(self) -> Optional[profiles.FlowValue]:
        """The ramp's demand on the on-ramp, None on the other roads."""
        if self.road != layouts.ON_RAMP:
            return None
        return RAMP_FLOW if self.ramp_flow is None else self.ramp_flow


if TYPE_CHECKING:
    RoadOptions = _Road
else:
    RoadOptions = values_class("RoadOptions", __name__, ROAD_OPTIONS, _Road, frozen=True)


# -- the command line --------------------------------------------------------

def plain(text: str) -> str:
    """The documentation's text of an option as the command line's help
    shows it: no code marks, a link's text alone."""
    text = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", text)
    return text.replace("`", "").replace("%", "%%")


def add_flags(parser: Any, command: str) -> None:
    """The flags of `command` (run or sweep) on an argparse parser, in the
    groups of `TOPICS`."""
    groups: Dict[str, Any] = {}
    topics = {name: parser.add_argument_group("%s: %s" % (name, text))
              for name, text in TOPICS.items()}
    for o in OPTIONS:
        if o.grid is not None and command == "sweep":
            # None where not given: the grid's default unless --vary names it
            topics[topic(o)].add_argument(
                "--" + o.grid.name.replace("_", "-"), default=None,
                metavar=o.grid.metavar,
                help="%s (default %s)" % (plain(o.grid.help), o.grid.default))
            continue
        if command not in o.commands:
            continue
        target = topics[topic(o)]
        if o.group:
            if o.group not in groups:
                groups[o.group] = target.add_mutually_exclusive_group()
            target = groups[o.group]
        text = plain(o.sweep_help if command == "sweep" and o.sweep_help else o.help)
        if o.same_as is not None:
            target.add_argument(o.flag, dest=o.same_as[0], action="store_const",
                                const=o.same_as[1], help=text)
            continue
        if o.type is bool:
            target.add_argument(o.flag, action="store_true", help=text)
            continue
        if o.repeat:
            default = " (default %s)" % plain(o.shown) if o.shown else ""
            target.add_argument(o.flag, action="append", default=None, metavar=o.metavar,
                                help=text + default)
            continue
        shown = _shown(o, command)
        unit = ", %s" % o.unit if o.unit and o.unit != "s" else ""
        extra: Dict[str, Any] = {"choices": o.choices} if o.cli_choices else {}
        default = " (default %s)" % plain(shown) if shown else ""
        target.add_argument(o.flag, type=o.type, default=o.default_for(command),
                            metavar=o.metavar, help=text + unit + default, **extra)


# -- the documentation's tables ----------------------------------------------

_GEOMETRY_FIELDS = frozenset(f.name for f in fields_of(layouts.Geometry))


def _shown(o: Option, command: str) -> str:
    if command == "sweep" and o.sweep_shown is not None:
        return o.sweep_shown
    if o.shown is not None and (command != "sweep" or o.sweep_default is UNSET):
        return o.shown
    value = o.default_for(command)
    if value is None and o.name in _GEOMETRY_FIELDS:     # the road's own default
        value = getattr(layouts.Geometry(), o.name)
    if value is None or isinstance(value, bool):
        return ""
    if isinstance(value, str):
        return "`%s`" % value
    return "%g" % value


def _usage(o: Option, command: str) -> str:
    if command == "sweep" and o.grid is not None:
        return "`--%s %s`" % (o.grid.name.replace("_", "-"), o.grid.metavar)
    if o.type is bool:
        return "`%s`" % o.flag
    return "`%s %s`" % (o.flag, o.metavar)


def _row(cells: Iterable[str]) -> str:
    return "|" + "|".join(" %s " % c if c else " " for c in cells) + "|"


def markdown(command: str) -> str:
    """The documentation's table of the options of `command`: for run every
    option it takes; for sweep those that are the sweep's own or differ
    from run's (the grid's lists, other defaults)."""
    lines = [_row(("option", "default", "unit", "applies to", "meaning")), "|---|---|---|---|---|"]
    for o in OPTIONS:
        if command == "sweep":
            if o.grid is not None:
                lines.append(_row((_usage(o, command), "`%s`" % o.grid.default, "", "grid",
                                   o.grid.help)))
                continue
            own = "run" not in o.commands or o.sweep_default is not UNSET \
                or o.sweep_help is not None
            if "sweep" not in o.commands or not own:
                continue
        elif command not in o.commands:
            continue
        text = o.sweep_help if command == "sweep" and o.sweep_help else o.help
        cells = (_usage(o, command), _shown(o, command), o.unit, o.where, text)
        lines.append(_row(c.replace("|", "\\|") for c in cells))
    return "\n".join(lines) + "\n"
