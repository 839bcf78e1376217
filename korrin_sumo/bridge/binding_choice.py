"""Which of SUMO's Python bindings the bridge loads.

The environment variable KORRIN_SUMO_BINDING chooses: "libsumo" (SUMO in
this process) or "traci" (a SUMO process of its own, driven over a
socket); unset or empty, libsumo where it is installed and traci
otherwise.  It is read once, when `binding` is first imported, so a choice
made in the process must come before anything imports the bridge's
binding.  sumo-gui runs over traci only.
"""

from __future__ import annotations

import os
import sys

VARIABLE = "KORRIN_SUMO_BINDING"
CHOICES = ("libsumo", "traci")


def wanted() -> str:
    """The binding asked for, or "" for the default; ImportError for a
    value that names none."""
    from .errors import BindingError
    value = os.environ.get(VARIABLE, "")
    if value and value not in CHOICES:
        raise BindingError("%s must be %s or unset, not %r"
                           % (VARIABLE, " or ".join(CHOICES), value))
    return value


def take_traci() -> None:
    """Makes the bridge load traci (and the processes this one starts do
    the same).  RuntimeError where the bridge has loaded libsumo already."""
    loaded = sys.modules.get(__name__.rpartition(".")[0] + ".binding")
    if loaded is not None and getattr(loaded, "IN_PROCESS", False):
        raise RuntimeError("this process runs SUMO through libsumo already; "
                           "sumo-gui needs traci, chosen before the bridge is imported")
    os.environ[VARIABLE] = "traci"
