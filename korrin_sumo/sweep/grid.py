"""The grid of a sweep: connected shares x demands x seeds x controllers,
from the command line's lists."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Dict, List, Set

from ..bridge import profiles
from ..bridge import models
from ..options import GRID, SEED_LIMIT, OptionError, shown
from ..run.parameters import CONTROLLERS, Parameters, check, resolved


# The largest grid: a hundred thousand runs (several days of a large
# machine's cores at a few seconds a run), whose runs.csv stays within some
# hundreds of megabytes.
MAX_RUNS = 100_000


class SweepError(Exception):
    """The sweep cannot start: a bad argument, an engine that does not
    answer, a runs.csv that does not fit."""


def parse_shares(text: str) -> List[float]:
    """"0,0.2,1" -> [0.0, 0.2, 1.0]; each between 0 and 1, no repeats."""
    shares: List[float] = []
    parts = text.split(",")
    if len(parts) > MAX_RUNS:
        raise SweepError("a sweep takes at most %d runs: %d shares are more than that"
                         % (MAX_RUNS, len(parts)))
    for part in parts:
        part = part.strip()
        try:
            share = float(part)
        except ValueError:
            raise SweepError("not a share: %s" % shown(part)) from None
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
            raise SweepError("a seed must lie between 0 and %d: %s" % (SEED_LIMIT, shown(part)))
        first, dash, last = part.partition("-")
        try:
            low = int(first)
            high = int(last) if dash else low
        except ValueError:
            raise SweepError("not a seed or a range of seeds: %s" % shown(part)) from None
        if low < 0 or high > SEED_LIMIT:
            raise SweepError("a seed must lie between 0 and %d: %s" % (SEED_LIMIT, shown(part)))
        if high < low:
            raise SweepError("empty seed range: %s" % part)
        if high - low + 1 > MAX_RUNS:
            raise SweepError("a sweep takes at most %d runs: %s alone is more seeds than that"
                             % (MAX_RUNS, part))
        for seed in range(low, high + 1):
            if seed not in known:
                known.add(seed)
                seeds.append(seed)
        if len(seeds) > MAX_RUNS:
            raise SweepError("a sweep takes at most %d runs: %s is more seeds than that"
                             % (MAX_RUNS, shown(text)))
    return seeds


def parse_flows(text: str) -> List[Any]:
    """"2000,2800,3600" (numbers), "3600@0,1800@600" (one profile) or
    "2400;3600@0,1800@600" (a list that holds profiles, separated by
    semicolons): the demands in the order given, no repeats."""
    parts = text.split(";") if ";" in text else [text] if "@" in text else text.split(",")
    found: List[Any] = []
    for part in parts:
        try:
            flow = profiles.text(part.strip())
        except profiles.ProfileError as exc:
            raise SweepError("--flows: %s %s" % (shown(part.strip()), exc)) from None
        if flow not in found:
            found.append(flow)
    return found


def parse_controllers(text: str) -> List[str]:
    """"korrin,none,simpla": the controllers in the order given, no repeats."""
    found: List[str] = []
    for part in text.split(","):
        name = part.strip()
        if name not in CONTROLLERS:
            raise SweepError("not a controller: %s (one of %s)"
                             % (shown(name), ", ".join(CONTROLLERS)))
        if name not in found:
            found.append(name)
    return found


def parse_models(text: str) -> List[str]:
    """"krauss,cacc": the connected vehicles' car-following models in the
    order given, no repeats."""
    found: List[str] = []
    for part in text.split(","):
        name = part.strip()
        if name not in models.CONNECTED_MODELS:
            raise SweepError("not a connected model: %s (one of %s)"
                             % (shown(name), ", ".join(models.CONNECTED_MODELS)))
        if name not in found:
            found.append(name)
    return found


@dataclass
class Grid:
    shares: List[float]
    seeds: List[int]
    road: Parameters      # duration and road options; the grid's dimensions unused
    controllers: List[str] = field(default_factory=lambda: ["korrin", "none"])
    # The connected vehicles' models; empty: the road's own.  Those that
    # keep a gap behind a connected vehicle (CACC) run at the road's
    # connected gap, or where that is None at their own default; the others
    # keep their one gap behind every vehicle.
    connected_models: List[str] = field(default_factory=list)
    flows: List[Any] = field(default_factory=list)   # empty: the road's own flow

    @property
    def models(self) -> List[str]:
        return self.connected_models or [self.road.connected_model]

    def runs(self) -> List[Parameters]:
        """Share by share, demand by demand, seed by seed, once per model and
        controller: a seed's runs see the same traffic."""
        flows = self.flows or [self.road.flow]
        return [resolved(self.road.replace(share=share, flow=flow, seed=seed,
                                           controller=controller, connected_model=model))
                for share in self.shares for flow in flows for seed in self.seeds
                for model in self.models for controller in self.controllers]

    def check(self) -> None:
        flows = len(self.flows) or 1
        size = len(self.shares) * flows * len(self.seeds) * len(self.models) \
            * len(self.controllers)
        if size > MAX_RUNS:
            raise SweepError("a sweep takes at most %d runs, not %d (%d shares x %d demands x "
                             "%d seeds x %d models x %d controllers)"
                             % (MAX_RUNS, size, len(self.shares), flows, len(self.seeds),
                                len(self.models), len(self.controllers)))
        if self.road.connected_gap is not None \
                and not set(self.models) & set(models.GAP_MODELS):
            raise SweepError(OptionError("connected_gap", "is the gap a connected vehicle "
                                         "keeps behind a connected one, which only %s of the "
                                         "models tells apart"
                                         % " and ".join(models.GAP_MODELS)).on_command_line())
        # the road as one of its models drives it: one that keeps the gap
        gapped = [m for m in self.models if m in models.GAP_MODELS]
        road = self.road.replace(connected_model=(gapped or self.models)[0])
        try:
            # the road and the run first, as a run checks them (a flow
            # that is no demand is refused here, not by resolved())
            check(road)
            for p in self.runs():
                check(p)
        except OptionError as exc:
            raise SweepError(exc.on_command_line()) from None
        except ValueError as exc:
            raise SweepError(str(exc)) from None

    def fixed(self) -> Dict[str, Any]:
        """The parameters that every run of the grid shares."""
        dimensions = {o.name for o in GRID}
        road = {name: value for name, value in resolved(self.road).as_dict().items()
                if name not in dimensions}
        gapped = [m for m in self.models if m in models.GAP_MODELS]
        gap = self.road.connected_gap
        if gap is None and len(set(models.DEFAULT_GAP_S[m] for m in gapped)) == 1:
            gap = models.gap_of(gapped[0], None)
        # the gap of the models that keep one; None: none does, or each at
        # its own default
        road["connected_gap"] = gap if gapped else None
        found = dict(road, shares=self.shares, seeds=self.seeds,
                     controllers=self.controllers, connected_models=self.models)
        if self.flows:
            found["flow"] = None
            found["flows"] = self.flows
        return found
