"""The SUMO binding in use: libsumo in process where it is installed, the
TraCI client (which starts a sumo process of its own) otherwise, unless
KORRIN_SUMO_BINDING chooses one (see `binding_choice`).

Both offer the same functions under the same names; the rest of the package
reaches SUMO only through `api`.

With libsumo, `traci` is made libsumo as well (LIBSUMO_AS_TRACI), so that
SUMO's own Python tools that drive `traci`, such as the platoon manager
simpla, drive the simulation of this process.  That only works if `traci`
is imported before anything imports `libsumo` (libsumo imports parts of
traci, which is otherwise left half-imported), hence here, first.
"""

from __future__ import annotations

import importlib
import importlib.util
import os
import shutil
from types import ModuleType
from typing import Any

from .. import interrupts
from .binding_choice import wanted
from .errors import BindingError, SumoError


def _load() -> ModuleType:
    """The binding; BindingError where it cannot be loaded as asked.
    Signals are held meanwhile: an interrupt raised inside an extension
    module's initialisation is lost there."""
    with interrupts.held():
        interrupts.pause("binding")
        try:
            return _import()
        except BindingError:
            raise
        except ImportError as exc:
            raise BindingError("SUMO's Python binding %s cannot be loaded: %s"
                               % (wanted() or "libsumo", exc)) from None


def _import() -> ModuleType:
    choice = wanted()
    if choice != "traci":
        try:
            if importlib.util.find_spec("libsumo") is not None:
                os.environ.setdefault("LIBSUMO_AS_TRACI", "quiet")
                importlib.import_module("traci")     # becomes libsumo's
            return importlib.import_module("libsumo")
        except ImportError:
            if choice:
                raise
    else:
        # The TraCI client itself, even where a parent process made traci
        # libsumo for its own tools.
        os.environ.pop("LIBSUMO_AS_TRACI", None)
    try:
        return importlib.import_module("traci")
    except ImportError:
        if choice:
            raise
    raise BindingError(
        "korrin_sumo needs SUMO's Python binding: install Debian's sumo "
        "package (libsumo), or put SUMO's tools directory on PYTHONPATH")


api = _load()
IN_PROCESS = api.__name__ == "libsumo"

# libsumo's simulationStep is a Python wrapper that gathers every domain's
# subscription results into one list after the step, for nobody here (the
# state reads its own), about 1 µs per vehicle; the step itself and the
# step listeners (traci.addStepListener) are what it wraps.
_RAW_STEP = getattr(api, "_libsumo_step", None) if IN_PROCESS else None
_STEP_LISTENERS = getattr(api, "_stepManager", None) if IN_PROCESS else None


def simulation_step() -> None:
    """One simulation step, with the binding's step listeners."""
    if _RAW_STEP is None or _STEP_LISTENERS is None:
        api.simulationStep()
        return
    _RAW_STEP(0)
    _STEP_LISTENERS.manageStepListeners(0)


def raw(domain: str, name: str) -> Any:
    """The binding's function `domain.name` (vehicle.setSpeed, say): with
    libsumo the compiled function its Python wrapper passes every argument
    on to unchanged, a call less for the object model's hot paths (the
    wrapper itself where someone has put another function in its place)."""
    wrapper = getattr(getattr(api, domain), name)
    if IN_PROCESS and getattr(wrapper, "__module__", "") == "libsumo.libsumo":
        compiled = getattr(getattr(api, "_libsumo", None), "%s_%s" % (domain, name), None)
        if compiled is not None:
            return compiled
    return wrapper


def loaded() -> bool:
    """Whether a simulation is running in this process."""
    if IN_PROCESS:
        return bool(api.simulation.isLoaded())
    return bool(api.isLoaded())


def tool(name: str) -> str:
    """The path of one of SUMO's programs (sumo, netconvert)."""
    home = os.environ.get("SUMO_HOME")
    if home:
        candidate = os.path.join(home, "bin", name)
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(name)
    if not found:
        raise SumoError("SUMO's program %s was not found on PATH or in SUMO_HOME/bin: "
                        "install Debian's sumo package or set SUMO_HOME" % name)
    return found
