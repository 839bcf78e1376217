"""The grid of a sweep: connected shares x seeds x with and without
control, from the command line's lists."""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Any, Dict, List, Set

from ..bridge.options import SEED_LIMIT, OptionError
from .parameters import Parameters, check, resolved


class SweepError(Exception):
    """The sweep cannot start: a bad argument, an engine that does not
    answer, a runs.csv that does not fit."""


def parse_shares(text: str) -> List[float]:
    """"0,0.2,1" -> [0.0, 0.2, 1.0]; each between 0 and 1, no repeats."""
    shares: List[float] = []
    for part in text.split(","):
        part = part.strip()
        try:
            share = float(part)
        except ValueError:
            raise SweepError("not a share: %r" % part) from None
        if not 0 <= share <= 1:
            raise SweepError("a share must lie between 0 and 1, not %s" % part)
        if share not in shares:
            shares.append(share)
    return shares


def parse_seeds(text: str) -> List[int]:
    """"1-10", "3", "1,4,7-9": the seeds in the order given, no repeats."""
    seeds: List[int] = []
    known: Set[int] = set()
    for part in text.split(","):
        part = part.strip()
        if part.startswith("-"):
            raise SweepError("a seed must lie between 0 and %d: %r" % (SEED_LIMIT, part))
        first, dash, last = part.partition("-")
        try:
            low = int(first)
            high = int(last) if dash else low
        except ValueError:
            raise SweepError("not a seed or a range of seeds: %r" % part) from None
        if low < 0 or high > SEED_LIMIT:
            raise SweepError("a seed must lie between 0 and %d: %r" % (SEED_LIMIT, part))
        if high < low:
            raise SweepError("empty seed range: %s" % part)
        for seed in range(low, high + 1):
            if seed not in known:
                known.add(seed)
                seeds.append(seed)
    return seeds


@dataclass
class Grid:
    shares: List[float]
    seeds: List[int]
    road: Parameters      # duration and road options; share, seed, control unused

    def runs(self) -> List[Parameters]:
        """Share by share, seed by seed, with control and without."""
        return [resolved(replace(self.road, share=share, seed=seed, control=control))
                for share in self.shares for seed in self.seeds
                for control in (True, False)]

    def check(self) -> None:
        for p in self.runs():
            try:
                check(p)
            except OptionError as exc:
                raise SweepError(exc.on_command_line()) from None
            except ValueError as exc:
                raise SweepError(str(exc)) from None

    def fixed(self) -> Dict[str, Any]:
        """The parameters that every run of the grid shares."""
        road = {name: getattr(self.road, name)
                for name in ("duration", "flow", "length", "step_length", "interval",
                             "control_every", "speed_limit", "speed_spread",
                             "speed_writes", "lane_change_s", "lane_hold")}
        road["warmup"] = resolved(self.road).warmup
        return dict(road, shares=self.shares, seeds=self.seeds)
