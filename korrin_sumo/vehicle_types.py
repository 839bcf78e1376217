"""The vehicle types' ids, for modules that must not load SUMO's binding
(option checks, files read back, figures)."""

COMMON = "100"      # the common vehicles' type
CONNECTED = "630"   # the connected vehicles' type
