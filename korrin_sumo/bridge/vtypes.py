"""The vehicle-type attributes a run may set on either type
(`--connected-type`, `--common-type`): the attributes SUMO 1.15 documents
for a vehicle type of each car-following model, the car-following model's
own and those of SUMO's default lane-change model (LC2013), each with its
range.  A test loads every one into Debian's SUMO and reads it back from
SUMO's saved state, where SUMO keeps only those it took.

Left out, each for a reason a refusal gives: what other options set (the
model, the speed factor, the CACC gap), what the road fixes (the vehicle
class, the lane-change model: no sublanes) and what changes no vehicle's
motion here (colours, shapes, junction and sublane attributes).

This module loads no SUMO binding: the option checks use it before SUMO
starts.
"""

from __future__ import annotations

import difflib
import math
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

EVERY = ("Krauss", "IDM", "ACC", "CACC")


class TypeAttributeError(ValueError):
    """A KEY=VALUE list that sets no type: the message says why."""


@dataclass(frozen=True)
class Attribute:
    name: str                    # SUMO's attribute of <vType>
    low: Optional[float]         # the range: from low (above low where low_open) ...
    high: Optional[float]        # ... to high, both included; None: no bound
    default: str                 # SUMO's default, as the docs show it
    unit: str
    meaning: str
    models: Tuple[str, ...] = EVERY   # SUMO's car-following models that take it
    low_open: bool = False
    also: Tuple[float, ...] = ()      # values beside the range (-1: off)
    group: str = "vType"         # vType, car-following, lane-change (LC2013)


_CF = "car-following"
_LC = "lane-change (LC2013)"
_ACC = ("ACC", "CACC")
_GAIN = (0.0, 10.0)              # a gain's range: its sign is the model's
_SPEED_GAIN = (-10.0, 0.0)

ATTRIBUTES: Tuple[Attribute, ...] = (
    Attribute("accel", 0, None, "2.6", "m/s2", "the acceleration ability", low_open=True),
    Attribute("decel", 0, None, "4.5", "m/s2", "the deceleration ability", low_open=True),
    Attribute("emergencyDecel", 0, None, "9", "m/s2",
              "the largest deceleration physically possible", low_open=True),
    Attribute("apparentDecel", 0, None, "decel", "m/s2",
              "the deceleration others expect of the vehicle", low_open=True),
    Attribute("tau", 0, None, "1", "s", "the desired time headway (for CACC "
              "`--connected-gap` sets it)", low_open=True),
    Attribute("length", 0, None, "5", "m", "the vehicle's length", low_open=True),
    Attribute("minGap", 0, None, "2.5", "m", "the gap kept to the leader when standing"),
    Attribute("maxSpeed", 0, None, "55.56", "m/s", "the vehicle's top speed", low_open=True),
    Attribute("actionStepLength", 0, None, "the step length", "s",
              "how often the driver decides (a whole number of steps)", low_open=True),
    Attribute("startupDelay", 0, None, "0", "s",
              "the delay before a standing vehicle starts"),
    Attribute("sigma", 0, 1, "0.5", "", "the driver imperfection (dawdling)",
              models=("Krauss",), group=_CF),
    Attribute("sigmaStep", 0, None, "the step length", "s",
              "how long one random dawdling value holds", models=("Krauss",),
              low_open=True, group=_CF),
    Attribute("delta", 0, None, "4", "", "the acceleration exponent", models=("IDM",),
              low_open=True, group=_CF),
    Attribute("stepping", 0, None, "0.25", "s", "the internal step of IDM's integration",
              models=("IDM",), low_open=True, group=_CF),
    Attribute("speedControlGain", *_SPEED_GAIN, "-0.4", "1/s",
              "ACC's speed-control gain", models=("ACC",), group=_CF),
    Attribute("gapClosingControlGainSpeed", *_GAIN, "0.8", "1/s",
              "ACC's gap-closing gain on the speed difference", models=_ACC, group=_CF),
    Attribute("gapClosingControlGainSpace", *_GAIN, "0.04", "1/s2",
              "ACC's gap-closing gain on the gap error", models=_ACC, group=_CF),
    Attribute("gapControlGainSpeed", *_GAIN, "0.07", "1/s",
              "ACC's gap-control gain on the speed difference", models=_ACC, group=_CF),
    Attribute("gapControlGainSpace", *_GAIN, "0.23", "1/s2",
              "ACC's gap-control gain on the gap error", models=_ACC, group=_CF),
    Attribute("collisionAvoidanceGainSpeed", *_GAIN, "0.8", "1/s",
              "ACC's collision-avoidance gain on the speed difference", models=_ACC,
              group=_CF),
    Attribute("collisionAvoidanceGainSpace", *_GAIN, "0.23", "1/s2",
              "ACC's collision-avoidance gain on the gap error", models=_ACC, group=_CF),
    Attribute("collisionAvoidanceOverride", 0, None, "2", "m/s",
              "how far above the safe speed (Krauss's) the controller may drive",
              models=_ACC, group=_CF),
    Attribute("speedControlGainCACC", *_SPEED_GAIN, "-0.4", "1/s",
              "CACC's speed-control gain", models=("CACC",), group=_CF),
    Attribute("gapClosingControlGainGap", *_GAIN, "0.005", "1/s2",
              "CACC's gap-closing gain on the gap error", models=("CACC",), group=_CF),
    Attribute("gapClosingControlGainGapDot", *_GAIN, "0.05", "1/s",
              "CACC's gap-closing gain on the gap error's rate", models=("CACC",), group=_CF),
    Attribute("gapControlGainGap", *_GAIN, "0.45", "1/s2",
              "CACC's gap-control gain on the gap error", models=("CACC",), group=_CF),
    Attribute("gapControlGainGapDot", *_GAIN, "0.0125", "1/s",
              "CACC's gap-control gain on the gap error's rate", models=("CACC",), group=_CF),
    Attribute("collisionAvoidanceGainGap", *_GAIN, "0.45", "1/s2",
              "CACC's collision-avoidance gain on the gap error", models=("CACC",),
              group=_CF),
    Attribute("collisionAvoidanceGainGapDot", *_GAIN, "0.05", "1/s",
              "CACC's collision-avoidance gain on the gap error's rate", models=("CACC",),
              group=_CF),
    Attribute("tauCACCToACC", 0, None, "1", "s",
              "CACC's time gap in ACC mode, behind a vehicle that is not CACC",
              models=("CACC",), low_open=True, group=_CF),
    Attribute("speedControlMinGap", 0, None, "1.66", "m",
              "CACC's gap below which it leaves speed control", models=("CACC",), group=_CF),
    Attribute("lcStrategic", 0, None, "1", "", "the eagerness for strategic lane "
              "changes (to stay on the route: out of an ending lane); -1: none",
              also=(-1.0,), group=_LC),
    Attribute("lcCooperative", 0, 1, "1", "", "the willingness to change lanes and to "
              "adapt the speed to let others in; 0: only what the vehicle needs itself",
              group=_LC),
    Attribute("lcCooperativeSpeed", 0, 1, "lcCooperative", "",
              "the willingness to adapt the speed to let others in", group=_LC),
    Attribute("lcSpeedGain", 0, None, "1", "", "the eagerness to change lanes for speed",
              group=_LC),
    Attribute("lcSpeedGainRight", 0, None, "0.1", "", "the same to the right, as a "
              "factor of lcSpeedGain", group=_LC),
    Attribute("lcSpeedGainLookahead", 0, None, "0", "s",
              "how far ahead a speed gain is looked for", group=_LC),
    Attribute("lcKeepRight", 0, None, "1", "", "the eagerness to keep right", group=_LC),
    Attribute("lcKeepRightAcceptanceTime", 0, None, "-1", "s",
              "how long a vehicle expects to keep right before it moves; -1: off",
              also=(-1.0,), group=_LC),
    Attribute("lcOvertakeRight", 0, 1, "0", "", "the probability of overtaking on the "
              "right", group=_LC),
    Attribute("lcOvertakeDeltaSpeedFactor", -1, 1, "0", "",
              "the speed difference, as a factor of the speed, needed to overtake",
              group=_LC),
    Attribute("lcLookaheadLeft", 0, None, "2", "",
              "how much further ahead a change to the left is planned than one to the "
              "right", low_open=True, group=_LC),
    Attribute("lcAssertive", 0, None, "1", "", "the willingness to accept smaller gaps "
              "in the target lane (the gaps are divided by it)", low_open=True, group=_LC),
    Attribute("lcImpatience", 0, None, "0", "", "how fast assertiveness grows while a "
              "change waits", group=_LC),
    Attribute("lcTimeToImpatience", 0, None, "infinite", "s",
              "the waiting time at which impatience is full", low_open=True, group=_LC),
)

BY_NAME: Dict[str, Attribute] = {a.name: a for a in ATTRIBUTES}

# Attributes of a vType that are no options of a type here, and why.
REFUSED: Dict[str, str] = {
    "id": "the type's id is the road's own",
    "carFollowModel": "the model is --connected-model's or --common-model's",
    "laneChangeModel": "the road's two lanes take SUMO's default lane-change model, LC2013",
    "speedFactor": "the bridge draws each vehicle's speed factor itself (--speed-spread)",
    "speedDev": "the bridge draws each vehicle's speed factor itself (--speed-spread)",
    "desiredMaxSpeed": "the desired speed is the limit times the vehicle's speed factor "
                       "(--speed-spread)",
    "vClass": "the road's lanes are for passenger cars",
    "color": "the colours tell the types apart in the views",
}
_CACC_GAP = "CACC's tau is its gap behind a connected vehicle: --connected-gap sets it"


def text(value: float) -> str:
    """A value as the canonical KEY=VALUE text holds it."""
    found = repr(float(value))
    return found[:-2] if found.endswith(".0") else found


def _number(key: str, value: str) -> float:
    try:
        number = float(value)
    except ValueError:
        raise TypeAttributeError("%s must be a number, not %r" % (key, value)) from None
    if not math.isfinite(number):
        raise TypeAttributeError("%s must be a finite number, not %r" % (key, value))
    return number


# The bound of an attribute SUMO's documentation leaves open, by its unit:
# no longer than the longest run (a day), the longest road (100 km), a
# speed of 1,000 m/s, 100 m/s2 (ten times what a car brakes); a factor
# 10^6.  Beyond them a number means nothing for a vehicle, and some (a tau
# of 1e308) break SUMO's own arithmetic (an assertion that ends SUMO's
# process).
OPEN_BOUND = {"s": 86_400.0, "m": 100_000.0, "m/s": 1_000.0, "m/s2": 100.0, "": 1e6}


def _in_range(a: Attribute, value: float) -> None:
    if value in a.also:
        return
    high = a.high if a.high is not None else OPEN_BOUND.get(a.unit, 1e6)
    low_ok = a.low is None or (value > a.low if a.low_open else value >= a.low)
    high_ok = value <= high
    if low_ok and high_ok:
        return
    unit = " " + a.unit if a.unit else ""
    if a.high is not None:
        must = "from %g to %g%s" % (a.low or 0.0, a.high, unit)
    elif not high_ok:
        must = "at most %g%s" % (high, unit)
    elif a.low_open:
        must = "above %g%s" % (a.low, unit) if a.low else "positive"
    else:
        must = "at least %g%s" % (a.low, unit) if a.low else "not negative"
    if a.also:
        must += " or %s" % " or ".join("%g" % v for v in a.also)
    raise TypeAttributeError("%s must be %s, not %s" % (a.name, must, text(value)))


def _unknown(key: str, model: str) -> str:
    if key in REFUSED:
        return "%s is not an option here: %s" % (key, REFUSED[key])
    if key in BY_NAME:
        models = BY_NAME[key].models
        return "%s is an attribute of SUMO's %s model%s, not of %s" % (
            key, " and ".join(models), "s" if len(models) > 1 else "", model)
    close = difflib.get_close_matches(key, [a.name for a in ATTRIBUTES], n=1)
    hint = " (did you mean %s?)" % close[0] if close else ""
    return ("%s is no vehicle-type attribute SUMO 1.15 documents for its %s model "
            "that a run may set%s" % (key, model, hint))


def parse(given: Optional[str], model: str, step_length: float = 0.0,
          gap_option: bool = False) -> List[Tuple[str, float]]:
    """`KEY=VALUE,KEY=VALUE...` for a type of SUMO's car-following model
    `model` (Krauss, IDM, ACC, CACC): the pairs in the table's order.
    TypeAttributeError (a ValueError) for the first key or value that sets no
    such type.  `gap_option`: the type's gap is --connected-gap's (a
    connected CACC type), so tau is refused."""
    pairs: Dict[str, float] = {}
    if given is None or given.strip() == "":
        return []
    for part in given.split(","):
        key, sep, value = part.partition("=")
        key, value = key.strip(), value.strip()
        if not sep or not key:
            raise TypeAttributeError("takes KEY=VALUE pairs separated by commas, "
                                     "not %r" % part.strip())
        a = BY_NAME.get(key)
        if a is None or model not in a.models:
            raise TypeAttributeError(_unknown(key, model))
        if key == "tau" and gap_option:
            raise TypeAttributeError(_CACC_GAP)
        if key in pairs:
            raise TypeAttributeError("%s is given twice" % key)
        number = _number(key, value)
        _in_range(a, number)
        if key == "actionStepLength" and step_length > 0:
            steps = number / step_length
            if abs(steps - round(steps)) > 1e-9 * max(1.0, steps):
                raise TypeAttributeError("actionStepLength must be a whole number of steps "
                                         "of %g s, not %s" % (step_length, text(number)))
        pairs[key] = number
    return [(a.name, pairs[a.name]) for a in ATTRIBUTES if a.name in pairs]


def canonical(pairs: List[Tuple[str, float]]) -> str:
    """The pairs as the options record them: in the table's order."""
    return ",".join("%s=%s" % (key, text(value)) for key, value in pairs)


def markdown() -> str:
    """The documentation's table of the attributes (a test holds the page
    against it)."""
    lines = ["| attribute | models | SUMO's default | unit | range | what it is |",
             "|---|---|---|---|---|---|"]
    for a in ATTRIBUTES:
        if a.high is not None:
            span = "%g to %g" % (a.low or 0.0, a.high)
        elif a.low_open:
            span = "above %g" % (a.low or 0.0)
        else:
            span = "from %g" % (a.low or 0.0)
        if a.also:
            span += ", or %s" % ", ".join("%g" % v for v in a.also)
        models = "every" if a.models == EVERY else ", ".join(a.models)
        lines.append("| `%s` | %s | %s | %s | %s | %s |" % (
            a.name, models, a.default, a.unit.replace("2", "²"), span, a.meaning))
    return "\n".join(lines) + "\n"
