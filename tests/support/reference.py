"""The plain-Python version of the main step (bench/reference.py), loaded
as a module of its own."""

import importlib.util
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_reference(name="korrin_reference"):
    """A fresh copy of bench/reference.py under the module name `name`, so
    that tests which rebind its names can have a copy of their own."""
    path = os.path.join(ROOT, "bench", "reference.py")
    spec = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod
