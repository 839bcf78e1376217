"""Colours as the commercial model writes them, as SUMO takes them."""

from __future__ import annotations

import numbers
from typing import Tuple

from .errors import BridgeError

RGBA = Tuple[int, int, int, int]


def rgba(value: object) -> RGBA:
    """An ARGB integer or its hexadecimal text ("FF00A0FF") as SUMO's
    (red, green, blue, alpha); an alpha of 0 counts as opaque."""
    if type(value) is int and 0 <= value <= 0xFFFFFF:
        return (value >> 16, (value >> 8) & 0xFF, value & 0xFF, 0xFF)
    if isinstance(value, str):
        try:
            value = int(value, 16)
        except ValueError:
            raise BridgeError("a colour must be an ARGB number, not %r" % (value,)) from None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) \
            or not 0 <= value <= 0xFFFFFFFF:
        raise BridgeError("a colour must be an ARGB number, not %r" % (value,))
    argb = int(value)
    alpha = (argb >> 24) & 0xFF or 0xFF
    return ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, alpha)
