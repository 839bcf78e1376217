"""The traffic that enters the road: Poisson arrivals from the bridge's own
seeded random stream, each on a random lane, of a type drawn from the
relative flows in force when it is generated."""

from __future__ import annotations

import math
import random
from typing import List

from . import network
from .binding import api

COMMON = "100"
CONNECTED = "630"
ROUTE = "road"
_COLOURS = {COMMON: (255, 200, 0, 255), CONNECTED: (0, 160, 255, 255)}


def define_types() -> None:
    """The road's route and the two vehicle types, in a started SUMO."""
    api.route.add(ROUTE, [network.EDGE])
    for type_id in (COMMON, CONNECTED):
        api.vehicletype.copy("DEFAULT_VEHTYPE", type_id)
        api.vehicletype.setColor(type_id, _COLOURS[type_id])


class Traffic:
    """The arrivals of one seed.  `rel_flows` is vehicle composition 2's
    relative flows: entry 0 common, entry 1 connected vehicles."""

    def __init__(self, seed: int, flow: float, share: float) -> None:
        self.rel_flows: List[float] = [1.0 - share, share]
        self.generated = 0
        self._rng = random.Random(seed)
        self._rate = flow / 3600.0
        self._next_arrival = self._headway()

    def _headway(self) -> float:
        if self._rate <= 0:
            return math.inf
        return self._rng.expovariate(self._rate)

    def arrive(self, until: float) -> None:
        """Puts the vehicles that arrive up to time `until` into SUMO's
        insertion queue."""
        while self._next_arrival <= until:
            self._insert()
            self._next_arrival += self._headway()

    def _insert(self) -> None:
        self.generated += 1
        common, connected = (max(0.0, float(f)) for f in self.rel_flows)
        total = common + connected
        draw = self._rng.random()
        type_id = CONNECTED if total > 0 and draw * total < connected else COMMON
        lane = self._rng.randrange(network.LANES)
        api.vehicle.add("q%d" % self.generated, ROUTE, typeID=type_id,
                        departLane=str(lane), departSpeed="max")
