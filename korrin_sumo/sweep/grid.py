"""The grid of a sweep: the product of its dimensions, each an option of
the table with the values the command line lists for it (`--vary
NAME=V1,V2,...`, or a short form: `--shares`, `--seeds`, `--flows`,
`--controllers`, `--connected-models`).

Every sweep varies the share, the seed, the controller and the connected
vehicles' model (with one value where the command line names none); any
other option of a run or of the road can be a dimension too.  A seed's
runs see the same traffic, so that every run of one seed can be compared
with any other of that seed.  An option that does not change a
controller's runs (korrin's acts for the runs without control, simpla's
settings for korrin's) is not varied for it: those runs are made once, at
the dimension's first value, and stand for every other.
"""

from __future__ import annotations

import itertools
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Set, Tuple

from ..bridge import profiles
from ..bridge import models
from ..options import (BY_NAME, GRID, PARAMETERS, SEED_LIMIT, Option, OptionError, applies,
                       shown)
from ..run.parameters import CONTROLLERS, Parameters, check, resolved


# The largest grid: a hundred thousand runs (several days of a large
# machine's cores at a few seconds a run), whose runs.csv stays within some
# hundreds of megabytes.
MAX_RUNS = 100_000

# The dimensions every sweep has, with their values by default.
ALWAYS = tuple(o.name for o in GRID)
# The options a run's default warm-up is made of (parameters.default_warmup).
_WARMUP_FROM = {"length", "speed_limit", "interval", "duration"}
# The short forms of --vary, by the flag's name: shares -> share.
SHORT_FORMS = dict({o.grid.name: o.name for o in GRID if o.grid is not None},
                   flows="flow")


class SweepError(Exception):
    """The sweep cannot start: a bad argument, an engine that does not
    answer, a runs.csv that does not fit."""


def _too_many(count: int, what: str) -> None:
    if count > MAX_RUNS:
        raise SweepError("a sweep takes at most %d runs: %d %s are more than that"
                         % (MAX_RUNS, count, what))


def parse_shares(text: str) -> List[float]:
    """"0,0.2,1" -> [0.0, 0.2, 1.0]; each between 0 and 1, no repeats."""
    shares: List[float] = []
    parts = text.split(",")
    _too_many(len(parts), "shares")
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


def _parts(text: str) -> List[str]:
    """The values of a list: separated by semicolons where it has any (a
    value that holds commas: a flow profile, korrin's two acts), by commas
    otherwise."""
    parts = text.split(";") if ";" in text else text.split(",")
    _too_many(len(parts), "values")
    return parts


def parse_flows(text: str) -> List[Any]:
    """"2000,2800,3600" (numbers), "3600@0,1800@600" (one profile) or
    "2400;3600@0,1800@600" (a list that holds profiles, separated by
    semicolons): the demands in the order given, no repeats."""
    parts = _parts(text) if ";" in text or "@" not in text else [text]
    found: List[Any] = []
    for part in parts:
        try:
            flow = profiles.text(part.strip())
        except profiles.ProfileError as exc:
            raise SweepError("--flows: %s %s" % (shown(part.strip()), exc)) from None
        if flow not in found:
            found.append(flow)
    return found


def _names(text: str, known: Tuple[str, ...], what: str) -> List[str]:
    found: List[str] = []
    for part in text.split(","):
        name = part.strip()
        if name not in known:
            raise SweepError("not a %s: %s (one of %s)" % (what, shown(name), ", ".join(known)))
        if name not in found:
            found.append(name)
    return found


def parse_controllers(text: str) -> List[str]:
    """"korrin,none,simpla": the controllers in the order given, no repeats."""
    return _names(text, CONTROLLERS, "controller")


def parse_models(text: str) -> List[str]:
    """"krauss,cacc": the connected vehicles' car-following models in the
    order given, no repeats."""
    return _names(text, models.CONNECTED_MODELS, "connected model")


_PARSERS: Dict[str, Callable[[str], List[Any]]] = {
    "share": parse_shares, "seed": parse_seeds, "flow": parse_flows,
    "controller": parse_controllers, "connected_model": parse_models}


def parse_values(option: Option, text: str) -> List[Any]:
    """The values of `option` a list gives, in the order given, no repeats:
    each of the option's type (the table's checks come with the runs')."""
    special = _PARSERS.get(option.name)
    if special is not None:
        return list(special(text))
    found: List[Any] = []
    for part in _parts(text):
        part = part.strip()
        try:
            value = option.type(part)
        except ValueError:
            raise SweepError("--vary %s: not a value of %s: %s"
                             % (option.name, option.flag, shown(part))) from None
        if value not in found:
            found.append(value)
    return found


def option_named(name: str) -> Option:
    """The option a dimension names, as the table or the command line
    spells it (lane_change_s, lane-change-s, --lane-change-s)."""
    option = BY_NAME.get(name.strip().lstrip("-").replace("-", "_"))
    if option is None or not option.parameter:
        raise SweepError("--vary: %s is not an option of a run (one of %s)"
                         % (shown(name), ", ".join(o.name for o in PARAMETERS)))
    return option


def parse_vary(texts: Iterable[str], short: Dict[str, Optional[str]]
               ) -> Dict[str, List[Any]]:
    """The dimensions that --vary NAME=V1,V2,... (each of `texts`) and the
    short forms (`short`: the flag's name and its text, None where it is
    not given) give, by option name; an option given twice is refused."""
    given: Dict[str, str] = {}
    found: Dict[str, List[Any]] = {}
    for flag, text in short.items():
        if text is not None:
            name = SHORT_FORMS[flag]
            given[name] = "--" + flag.replace("_", "-")
            found[name] = parse_values(BY_NAME[name], text)
    for text in texts:
        name, equals, values = text.partition("=")
        if not equals:
            raise SweepError("--vary takes NAME=V1,V2,..., not %s" % shown(text))
        option = option_named(name)
        if option.name in given:
            raise SweepError("--vary %s: %s is given twice (also by %s)"
                             % (text, option.name, given[option.name]))
        given[option.name] = "--vary " + text
        found[option.name] = parse_values(option, values)
    return found


@dataclass
class Grid:
    """`road`: every option the runs share; `dimensions`: the options
    varied, each with its values (the share, the seed, the controller and
    the connected model always; each of them with the road's value where
    it is not given)."""
    road: Parameters
    dimensions: Dict[str, List[Any]] = field(default_factory=dict)
    # The level each dimension's others are compared with (--against);
    # a dimension not named: its first value.
    against: Dict[str, Any] = field(default_factory=dict)

    def __post_init__(self) -> None:
        given = self.dimensions
        for name in ALWAYS:
            if name not in given:
                given[name] = list(_default_values(name, self.road))
        # the table's order, the seeds and controllers last: a seed's runs
        # next to each other
        order = [o.name for o in PARAMETERS if o.name in given
                 and o.name not in ("seed", "controller")] + ["seed", "controller"]
        self.dimensions = {name: list(given[name]) for name in order}

    # The short forms' lists.
    @property
    def shares(self) -> List[float]:
        return self.dimensions["share"]

    @property
    def seeds(self) -> List[int]:
        return self.dimensions["seed"]

    @property
    def controllers(self) -> List[str]:
        return self.dimensions["controller"]
    _runs: Optional[List[Parameters]] = field(default=None, init=False, repr=False,
                                              compare=False)

    @property
    def models(self) -> List[str]:
        return self.dimensions["connected_model"]

    @property
    def flows(self) -> List[Any]:
        """The demands where the grid varies them; empty: the road's own."""
        return self.dimensions.get("flow", [])

    @property
    def varied(self) -> List[str]:
        """The dimensions of more than one value, but the seed."""
        return [name for name, values in self.dimensions.items()
                if len(values) > 1 and name != "seed"]

    def size(self) -> int:
        size = 1
        for values in self.dimensions.values():
            size *= len(values)
        return size

    def runs(self) -> List[Parameters]:
        """Every combination of the dimensions' values, once: a run that
        does not depend on a dimension (see `own`) is made once.  Made once
        (a grid is not changed once it is made)."""
        if self._runs is None:
            self._runs = self._made()
        return list(self._runs)

    def _made(self) -> List[Parameters]:
        names = list(self.dimensions)
        found: List[Parameters] = []
        seen: Set[Tuple[Any, ...]] = set()
        road = self.road
        for values in itertools.product(*self.dimensions.values()):
            combination = dict(zip(names, values))
            controller = combination["controller"]
            for name in names:
                if not applies(name, controller):
                    combination[name] = self.dimensions[name][0]
            marker = tuple(combination[n] for n in names)
            if marker in seen:
                continue
            seen.add(marker)
            found.append(resolved(road.replace(**combination)))
        return found

    def check(self) -> None:
        size = self.size()
        if size > MAX_RUNS:
            counts = ["%d shares" % len(self.shares), "%d demands" % (len(self.flows) or 1),
                      "%d seeds" % len(self.seeds), "%d models" % len(self.models),
                      "%d controllers" % len(self.controllers)]
            counts += ["%d %s" % (len(v), n) for n, v in self.dimensions.items()
                       if n not in ALWAYS and n != "flow"]
            raise SweepError("a sweep takes at most %d runs, not %d (%s)"
                             % (MAX_RUNS, size, " x ".join(counts)))
        if self.road.connected_gap is not None and "connected_gap" not in self.dimensions \
                and not set(self.models) & set(models.GAP_MODELS):
            raise SweepError(OptionError("connected_gap", "is the gap a connected vehicle "
                                         "keeps behind a connected one, which only %s of the "
                                         "models tells apart"
                                         % " and ".join(models.GAP_MODELS)).on_command_line())
        # the road as one of its models drives it: one that keeps the gap
        gapped = [m for m in self.models if m in models.GAP_MODELS]
        road = self.road.replace(connected_model=(gapped or self.models)[0],
                                 **{n: v[0] for n, v in self.dimensions.items()
                                    if n not in ("connected_model",)})
        try:
            # the road and the run first, as a run checks them (a flow
            # that is no demand is refused here, not by resolved())
            check(road)
            for p in self._samples():
                check(p)
        except OptionError as exc:
            raise SweepError(exc.on_command_line()) from None
        except ValueError as exc:
            raise SweepError(str(exc)) from None

    def _samples(self) -> List[Parameters]:
        """Runs that hold every value of every dimension of the grid: a
        run's options are checked each against the road's options, never
        against another dimension's, so these stand for all of them (some
        thousands of checks, not a hundred thousand).  Where the grid varies
        another option (--vary), whose rule may read a varied one (the
        interval the duration), every run."""
        own = ("share", "flow", "seed", "connected_model", "controller")
        if any(name not in own for name in self.dimensions):
            return self.runs()
        chosen: Dict[Any, Parameters] = {}
        for p in self.runs():
            for name in own:
                chosen.setdefault((name, repr(getattr(p, name))), p)
        return list({id(p): p for p in chosen.values()}.values())

    def fixed(self) -> Dict[str, Any]:
        """The parameters that every run of the grid shares, a varied one's
        None; then the short forms' lists (shares, seeds, controllers,
        connected_models, and flows where the demand is a dimension)."""
        road = {name: None if name in self.dimensions else value
                for name, value in self._resolved().items() if name not in ALWAYS}
        gapped = [m for m in self.models if m in models.GAP_MODELS]
        gap = self.road.connected_gap
        if gap is None and len(set(models.DEFAULT_GAP_S[m] for m in gapped)) == 1:
            gap = models.gap_of(gapped[0], None)
        if "connected_gap" not in self.dimensions:
            # the gap of the models that keep one; None: none does, or each
            # at its own default
            road["connected_gap"] = gap if gapped else None
        found = dict(road, shares=self.shares, seeds=self.seeds,
                     controllers=self.controllers, connected_models=self.models)
        if self.flows:
            found["flows"] = self.flows
        return found

    def _resolved(self) -> Dict[str, Any]:
        """The road's parameters resolved; the warm-up None where each run's
        own default depends on a dimension."""
        values = resolved(self.road).as_dict()
        if self.road.warmup is None and set(self.dimensions) & _WARMUP_FROM:
            values["warmup"] = None
        return values

    def description(self) -> Dict[str, Any]:
        """What the grid is, as sweep.json and DIR's plan hold it: the
        dimensions with their values, the parameters every run shares."""
        return {"dimensions": {name: list(values) for name, values in self.dimensions.items()},
                "fixed": {name: value for name, value in self._resolved().items()
                          if name not in self.dimensions}}


def parse_against(texts: Iterable[str], grid: Grid) -> Dict[str, Any]:
    """The reference levels --against NAME=VALUE (each of `texts`) names:
    each a value of a dimension of `grid` with more than one."""
    found: Dict[str, Any] = {}
    for text in texts:
        name, equals, value = text.partition("=")
        if not equals:
            raise SweepError("--against takes NAME=VALUE, not %s" % shown(text))
        option = option_named(name)
        levels = grid.dimensions.get(option.name, [])
        if option.name in ("seed", "controller"):
            raise SweepError("--against %s: every seed's runs are compared with the same "
                             "seed's, and the controllers with each other, already" % text)
        if len(levels) < 2:
            raise SweepError("--against %s: the sweep does not vary %s (--vary %s=V1,V2,...)"
                             % (text, option.name, option.name))
        values = parse_values(option, value)
        if len(values) != 1 or values[0] not in levels:
            raise SweepError("--against %s: not one of the sweep's values of %s (%s)"
                             % (text, option.name, ", ".join(_text(v) for v in levels)))
        if option.name in found:
            raise SweepError("--against %s: %s is given twice" % (text, option.name))
        found[option.name] = values[0]
    return found


def _default_values(name: str, road: Parameters) -> List[Any]:
    """A dimension's values where the command line gives none: the short
    form's default list (shares, seeds, controllers), else the road's value."""
    option = BY_NAME[name]
    if option.grid is not None and name != "connected_model":
        return parse_values(option, option.grid.default)
    return [getattr(road, name)]


def first_difference(was: Dict[str, Any], now: Dict[str, Any]) -> Optional[str]:
    """The first difference of two grids' descriptions, in words: None
    where they are the same grid (each dimension's values in any order)."""
    before, after = was.get("dimensions", {}), now["dimensions"]
    for name in list(after) + [n for n in before if n not in after]:
        old, new = before.get(name), after.get(name)
        if old is None or new is None or _normal(name, old) != _normal(name, new):
            return "%s %s there, %s now" % (name, _words(old, was, name),
                                            _words(new, now, name))
    fixed_was, fixed_now = was.get("fixed", {}), now["fixed"]
    for name in [o.name for o in PARAMETERS]:
        if name in fixed_now and name in fixed_was \
                and _normal(name, [fixed_was[name]]) != _normal(name, [fixed_now[name]]):
            return "%s %s there, %s now" % (name, _text(fixed_was[name]),
                                            _text(fixed_now[name]))
    return None


def _normal(name: str, values: List[Any]) -> Any:
    option = BY_NAME.get(name)
    numeric = option is not None and option.type in (int, float)
    return sorted(((float(v) if numeric and v is not None else v) for v in values),
                  key=lambda v: (v is None, str(type(v)), v if v is not None else 0))


def _words(values: Optional[List[Any]], description: Dict[str, Any], name: str) -> str:
    if values is None:
        return "%s (not varied)" % _text(description.get("fixed", {}).get(name))
    texts = [_text(v) for v in values]
    return ("; " if any("," in t for t in texts) else ", ").join(texts)


def _text(value: Any) -> str:
    if isinstance(value, float):
        return "%g" % value
    return str(value)
