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

# The models a connected vehicle ("630") may drive with, and a common one
# ("100"); the first is the default, today's behaviour.
CONNECTED_MODELS = ("krauss", "idm", "acc", "cacc")
COMMON_MODELS = ("krauss", "idm")
SUMO_NAMES: Dict[str, str] = {"krauss": "Krauss", "idm": "IDM", "acc": "ACC", "cacc": "CACC"}

# SUMO documents tau = 1 s as the default desired time headway of every
# car-following model ("all Models" in its table of vType attributes).  Of
# these models only CACC tells a connected leader from another: it keeps
# its CACC gap (tau) behind a CACC vehicle and falls back to ACC behind any
# other with tauCACCToACC, 1 s by default.  The connected gap is that gap
# behind a connected vehicle, so it is a gap of CACC alone; the others keep
# one tau behind every vehicle, SUMO's 1 s as the common vehicles do.
GAP_MODELS = ("cacc",)
DEFAULT_GAP_S: Dict[str, float] = {"cacc": 1.0}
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
    text = "connected %s" % SUMO_NAMES[connected_model]
    if gap is not None:
        text += " %g s" % gap
    return text + (", common %s" % SUMO_NAMES[common_model])


def own_secure_gap(connected_model: str, common_model: str) -> Tuple[str, ...]:
    """The types whose secure gap SUMO cannot give without a leader (its
    CACC model's), for the state cache to work out."""
    return tuple(t for t, m in ((CONNECTED, connected_model), (COMMON, common_model))
                 if SUMO_NAMES[m] == "CACC")


def attributes(model: str, given: Optional[str], gap: Optional[float] = None,
               step_length: float = 0.0) -> List[Tuple[str, float]]:
    """The attributes a type of `model` gets beyond SUMO's defaults: the
    `KEY=VALUE,...` text `given` (a type's option), and the gap behind a
    connected vehicle (`tau`) where the model keeps one.  vtypes.
    TypeAttributeError (a ValueError) for a key or value that sets no such
    type."""
    pairs = vtypes.parse(given, SUMO_NAMES[model], step_length,
                         gap_option=model in GAP_MODELS)
    if gap is not None:
        pairs = [("tau", float(gap))] + pairs
    return pairs


def _vtype(type_id: str, model: str, pairs: List[Tuple[str, float]]) -> str:
    attributes = ['id="%s"' % type_id, 'carFollowModel="%s"' % SUMO_NAMES[model],
                  'speedDev="0"', 'color="%s"' % _COLOURS[type_id]]
    attributes += ['%s="%r"' % (key, float(value)) for key, value in pairs]
    return "    <vType %s/>\n" % " ".join(attributes)


def types_xml(connected_model: str, connected: List[Tuple[str, float]], common_model: str,
              common: List[Tuple[str, float]]) -> str:
    """SUMO's additional file that defines the two types: SUMO's default
    passenger car with the car-following model chosen and the attributes
    given (`attributes`), and no spread of the speed factor (the bridge
    draws each vehicle's own)."""
    return ("<additional>\n"
            + _vtype(COMMON, common_model, common)
            + _vtype(CONNECTED, connected_model, connected)
            + "</additional>\n")
