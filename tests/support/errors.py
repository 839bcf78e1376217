"""Helpers for looking at the errors the module raises."""

import traceback


def tb_names(exc):
    """The function names of the exception's traceback entries."""
    return [fs.name for fs in traceback.extract_tb(exc.__traceback__)]


def korrin_entries(exc):
    """The traceback entries the module added."""
    return [n for n in tb_names(exc)
            if n.startswith("korrin.") or n == "init korrin"]


def raised(test, f, *args, **kwargs):
    """The exception that f raises, with its traceback (assertRaises drops
    the traceback on newer hosts)."""
    try:
        f(*args, **kwargs)
    except Exception as e:
        return e
    test.fail("%s did not raise" % getattr(f, "__name__", f))


def host_message(f, *args):
    """The text of the error that the host itself raises for f(*args)."""
    try:
        f(*args)
    except Exception as e:
        return str(e)
    raise AssertionError("no error")
