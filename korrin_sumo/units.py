"""The one speed unit inside is SUMO's, m/s: a speed in km/h is converted
with KMH once, where an option or a file is read, and once where text or
a figure is written."""

KMH = 3.6           # km/h per m/s


def crossing_s(length_m: float, speed_ms: float) -> float:
    """The free-flow crossing time of a road: its length at a speed."""
    return length_m / speed_ms
