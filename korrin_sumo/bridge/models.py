"""The car-following models of the two vehicle types: SUMO's own models,
each with the parameters SUMO documents for it, and only the desired time
gap (SUMO's `tau`) of the connected type chosen.

This module loads no SUMO binding: the option checks use it before SUMO
starts.
"""

from __future__ import annotations

from typing import Dict, List, Optional, Tuple

from . import vtypes
from ..vehicle_types import COMMON, CONNECTED
from .sumo_xml import Element, element, text

# The models a connected vehicle ("630") may drive with, and a common one
# ("100"); the first is the default, today's behaviour.  `acc` and `cacc`
# are SUMO's ACC and CACC models with the settings below; `acc-sumo` and
# `cacc-sumo` the same models at every SUMO default.
CONNECTED_MODELS = ("krauss", "idm", "acc", "cacc", "acc-sumo", "cacc-sumo")
COMMON_MODELS = ("krauss", "idm")
SUMO_NAMES: Dict[str, str] = {"krauss": "Krauss", "idm": "IDM", "acc": "ACC", "cacc": "CACC",
                              "acc-sumo": "ACC", "cacc-sumo": "CACC"}
# The models in the figures' words.
LABELS: Dict[str, str] = {"krauss": "Krauss", "idm": "IDM", "acc": "ACC", "cacc": "CACC",
                          "acc-sumo": "ACC (SUMO's defaults)",
                          "cacc-sumo": "CACC (SUMO's defaults)"}

# The settings of `acc` and `cacc` away from SUMO's defaults, each for the
# behaviour the models' sources describe (docs/models.md says why and what
# each changes, measured):
# - collisionAvoidanceOverride 0: SUMO lets both controllers drive up to
#   2 m/s above Krauss's safe speed; the controllers of Milanes & Shladover
#   (2014) and the collision-avoidance mode of Xiao, Wang & van Arem (2017)
#   never do, so neither does a vehicle here;
# - ACC's tau 1.1 s: the shortest time gap of the ACC of Milanes &
#   Shladover's tests (SUMO's 1 s is no setting of theirs);
# - CACC's gap 0.6 s (DEFAULT_GAP_S): the time gap the CACC drivers of their
#   field tests chose most.
TOOL_SETTINGS: Dict[str, Tuple[Tuple[str, float], ...]] = {
    "acc": (("tau", 1.1), ("collisionAvoidanceOverride", 0.0)),
    "cacc": (("collisionAvoidanceOverride", 0.0),),
}

# SUMO documents tau = 1 s as the default desired time headway of every
# car-following model ("all Models" in its table of vType attributes).  Of
# these models only CACC tells a connected leader from another: it keeps
# its CACC gap (tau) behind a CACC vehicle and falls back to ACC behind any
# other with tauCACCToACC, 1 s by default.  The connected gap is that gap
# behind a connected vehicle, so it is a gap of CACC alone; the others keep
# one tau behind every vehicle (for Krauss and IDM SUMO's 1 s, as the
# common vehicles do).
GAP_MODELS = ("cacc", "cacc-sumo")
DEFAULT_GAP_S: Dict[str, float] = {"cacc": 0.6, "cacc-sumo": 1.0}
GAP_RANGE_S = (0.3, 3.0)

_COLOURS = {COMMON: "255,200,0", CONNECTED: "0,160,255"}


def gap_of(model: str, gap: Optional[float]) -> Optional[float]:
    """The connected type's desired time gap behind a connected vehicle:
    `gap`, or the model's default; None for a model that keeps one gap
    behind every vehicle (the type's own tau)."""
    if model not in GAP_MODELS:
        return None
    return float(DEFAULT_GAP_S[model] if gap is None else gap)


def described(connected_model: str, connected_gap: Optional[float], common_model: str) -> str:
    """The models in words for a figure's title; empty for SUMO's default
    Krauss model on both types, whose figures say nothing of it."""
    gap = gap_of(connected_model, connected_gap)
    if connected_model == common_model == "krauss":
        return ""
    text = "connected %s" % LABELS[connected_model]
    if gap is not None:
        text += " %g s" % gap
    return text + (", common %s" % LABELS[common_model])


def own_secure_gap(connected_model: str, common_model: str) -> Tuple[str, ...]:
    """The types whose secure gap SUMO cannot give without a leader (its
    CACC model's), for the state cache to work out."""
    return tuple(t for t, m in ((CONNECTED, connected_model), (COMMON, common_model))
                 if SUMO_NAMES[m] == "CACC")


def attributes(model: str, given: Optional[str], gap: Optional[float] = None,
               step_length: float = 0.0) -> List[Tuple[str, float]]:
    """The attributes a type of `model` gets beyond SUMO's defaults: the
    model's own settings (TOOL_SETTINGS), the gap behind a connected vehicle
    (`tau`) where the model keeps one, and the `KEY=VALUE,...` text `given`
    (a type's option), which replaces the model's settings it names.  vtypes.
    TypeAttributeError (a ValueError) for a key or value that sets no such
    type."""
    chosen = dict(vtypes.parse(given, SUMO_NAMES[model], step_length,
                               gap_option=model in GAP_MODELS))
    found = dict(TOOL_SETTINGS.get(model, ()))
    if gap is not None:
        found["tau"] = float(gap)
    found.update(chosen)
    return [(a.name, found[a.name]) for a in vtypes.ATTRIBUTES if a.name in found]


def _vtype(type_id: str, model: str, pairs: List[Tuple[str, float]]) -> Element:
    attributes: Dict[str, object] = {"id": type_id, "carFollowModel": SUMO_NAMES[model],
                                     "speedDev": "0", "color": _COLOURS[type_id]}
    attributes.update((key, float(value)) for key, value in pairs)
    return element("vType", attributes)


def types_xml(connected_model: str, connected: List[Tuple[str, float]], common_model: str,
              common: List[Tuple[str, float]]) -> str:
    """SUMO's additional file that defines the two types: SUMO's default
    passenger car with the car-following model chosen and the attributes
    given (`attributes`), and no spread of the speed factor (the bridge
    draws each vehicle's own)."""
    return text(element("additional", children=[
        _vtype(COMMON, common_model, common), _vtype(CONNECTED, connected_model, connected)]),
        indent="    ")
