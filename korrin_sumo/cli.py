"""The command line: korrin-sumo run|sweep|plot ... (python3 -m korrin_sumo)."""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import TYPE_CHECKING, Any, Dict, List, NoReturn, Optional, Tuple

from .options import PARAMETERS, OptionError, add_flags, shown

if TYPE_CHECKING:
    from .bridge.gui import LiveOptions
    from .run.parameters import Parameters
    from .run.trajectories import TrajectoryOptions

from . import interrupts

EXIT_FAILED = 1
EXIT_USAGE = 2

EXIT_CODES = """exit status: 0 done; 1 failed (SUMO, a full disk, a sweep's failed runs);
2 a bad argument or options file, or DIR in use, before anything runs;
130 Ctrl-C; 143 SIGTERM."""


class _Parser(argparse.ArgumentParser):
    """argparse with a one-line error message."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))


def program(argv0: Optional[str] = None) -> str:
    """The program's name as it was called: korrin-sumo (the console
    command), or korrin_sumo for python3 -m korrin_sumo and for a program
    that calls main()."""
    name = os.path.basename(sys.argv[0] if argv0 is None else argv0)
    for suffix in (".exe", "-script.pyw", "-script.py"):    # Windows' launchers
        if name.lower().endswith(suffix):
            name = name[:-len(suffix)]
    # A command of ours (korrin-sumo, or a copy of it under another name
    # of ours); anything else is python3 -m korrin_sumo, or a program that
    # calls main() itself.
    if name.startswith("korrin") and not name.endswith(".py"):
        return name
    return "korrin_sumo"


def parser(prog: str = "korrin-sumo") -> argparse.ArgumentParser:
    return _parsers(prog)[0]


def _parsers(prog: str) -> Tuple[argparse.ArgumentParser, Dict[str, argparse.ArgumentParser]]:
    """The command line's parser, and its commands' by name."""
    from . import __version__
    top = _Parser(prog=prog, description="korrin on the SUMO road", epilog=EXIT_CODES)
    top.add_argument("--version", action="version", version="%(prog)s " + __version__)
    commands = top.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    run = commands.add_parser("run", help="one run of the road",
                              usage="%(prog)s [--config FILE] [options]", epilog=EXIT_CODES,
                              description="One run of the two-lane road with korrin in "
                                          "control, without control, or with SUMO's "
                                          "platoon manager simpla (--controller).")
    _config_flags(run, "run", "options.toml")
    add_flags(run, "run")
    plot = commands.add_parser(
        "plot", help="redraw the figures of a run or a sweep", epilog=EXIT_CODES,
        description="Redraws every figure of the run or sweep in DIR from the files "
                    "there, without running anything.")
    plot.add_argument("dir", metavar="DIR", help="the --out directory of a run or sweep")
    sweep = commands.add_parser(
        "sweep", help="a grid of runs on Dask", epilog=EXIT_CODES,
        usage="%(prog)s [--config FILE] [options]",
        description="Every connected share x seed, once per controller, on the same "
                    "traffic per seed, on a local cluster of worker processes or on an "
                    "existing Dask cluster (--scheduler).")
    _config_flags(sweep, "sweep", "sweep.toml")
    add_flags(sweep, "sweep")
    from .cluster import commands as cluster
    cluster.add_parser(commands)
    validate = commands.add_parser(
        "validate", help="the vehicle models against the literature", epilog=EXIT_CODES,
        description="A fixed battery of experiments per car-following model, with "
                    "SUMO's defaults and with the tool's, on Dask like a sweep: a "
                    "single-lane standing queue released, the fundamental diagram on a "
                    "ring and the lane drop's capacity by share, each beside its "
                    "reference value and source "
                    "(DIR/validation.md, validation.json and figures).")
    validate.add_argument("--out", default="validation", metavar="DIR",
                          help="where the outputs go (default validation)")
    validate.add_argument("--quick", action="store_true",
                          help="a few minutes' battery: fewer seeds, shares and densities, "
                               "shorter runs")
    validate.add_argument("--resume", action="store_true",
                          help="go on with the validation in DIR")
    validate.add_argument("--workers", type=int, default=None, metavar="N",
                          help="worker processes of the local cluster (default one per core)")
    validate.add_argument("--scheduler", default=None, metavar="ADDRESS",
                          help="use an existing Dask cluster instead")
    validate.add_argument("--timeout", type=float, default=10.0, metavar="S",
                          help="how long to wait for that scheduler and a first worker")
    validate.add_argument("--certs", default=None, metavar="DIR",
                          help="with a tls:// scheduler: the folder of `korrin-sumo "
                               "cluster certs`, whose client certificate the battery shows")
    validate.add_argument("--insecure", action="store_true",
                          help="allow a plain tcp:// scheduler off the loopback")
    return top, {"run": run, "sweep": sweep, "plot": plot, "validate": validate}


def _config_flags(parser: argparse.ArgumentParser, command: str, written: str) -> None:
    parser.add_argument("--config", metavar="FILE",
                        help="take every option from the TOML file FILE (DIR/%s of an "
                             "earlier %s, say); flags given beside it take the place of "
                             "its values" % (written, command))
    parser.add_argument("--save-config", metavar="FILE",
                        help="write every option, defaults included, into FILE as --config "
                             "takes it, and end without running")


# The flags given again for each option they name: NAME=...
_REPEATED = ("vary", "against")


def _replaced(kept: List[str], given: List[str]) -> List[str]:
    """The file's NAME=... entries but those of an option `given` names,
    then `given`'s."""
    def name(text: str) -> str:
        return text.partition("=")[0].strip().lstrip("-").replace("-", "_")
    named = {name(text) for text in given}
    return [text for text in kept if name(text) not in named] + list(given)


def _parse(argv: List[str], prog: str) -> Tuple[argparse.Namespace, Dict[str, str]]:
    """The command line, with the options of --config's file beneath its
    flags; and where each option that came from the file is in it
    ("FILE, line N").  ConfigError for a file that cannot be taken."""
    from . import configfile
    top, commands = _parsers(prog)
    arguments = top.parse_args(argv)
    config = getattr(arguments, "config", None)
    if config is None:
        return arguments, {}
    loaded = configfile.load(config, arguments.command)
    given = arguments
    top, commands = _parsers(prog)
    commands[arguments.command].set_defaults(**loaded.values)
    arguments = top.parse_args(argv)
    for name in _REPEATED:
        # argparse adds a repeated flag's values to the file's: one given
        # for an option takes the place of the file's for that option.
        if getattr(given, name, None) is not None and name in loaded.values:
            setattr(arguments, name, _replaced(loaded.values[name], getattr(given, name)))
    origin = {name: loaded.where(name) for name, value in loaded.values.items()
              if getattr(arguments, name, None) == value}
    return arguments, origin


def _check_simpla(controllers: List[str]) -> None:
    """ValueError where simpla is asked for and not installed."""
    import importlib.util
    if "simpla" in controllers and importlib.util.find_spec("simpla") is None:
        raise ValueError("--controller simpla needs SUMO's simpla package (Debian's "
                         "sumo package installs it)")


def main(argv: Optional[List[str]] = None) -> int:
    # The command line's start (korrin_sumo's first statement) holds the
    # signals until _main takes them inside its handling: one that comes
    # before then, here, is raised there.
    _escaping()
    from .outputs.files import StandardOutput
    stdout = sys.stdout
    sys.stdout = StandardOutput(stdout)     # type: ignore[assignment]  # a TextIO's methods
    try:
        return _main(argv)
    finally:
        sys.stdout = stdout


def _main(argv: Optional[List[str]]) -> int:
    prog = program()
    try:
        interrupts.install()
        interrupts.check()      # one that came while the command line loaded
        given = _list_values(sys.argv[1:] if argv is None else argv)
        from .configfile import ConfigError
        try:
            arguments, origin = _parse(given, prog)
        except ConfigError as exc:
            command = next((a for a in given if a in ("run", "sweep")), "")
            print("%s %s: error: %s" % (prog, command, exc), file=sys.stderr)
            return EXIT_USAGE
        prog = "%s %s" % (prog, arguments.command)
        if arguments.command == "sweep":
            status = _sweep(arguments, prog, origin)
        elif arguments.command == "plot":
            status = _plot(arguments, prog)
        elif arguments.command == "cluster":
            from .cluster import commands as cluster
            prog = "%s %s" % (prog, arguments.part)
            status = cluster.main(arguments, prog)
        elif arguments.command == "validate":
            status = _validate(arguments, prog)
        else:
            status = _run(arguments, prog, origin)
        if interrupts.received() is not None and status < 128:
            interrupts.check()     # one that was swallowed on the way
        _finishing(argv)
        return status
    except BaseException as exc:
        _finishing(argv)
        stop = _interruption(exc)
        if stop is None:
            text = failure_text(exc)
            if text is None:
                raise
            print("%s: error: %s" % (prog, text), file=sys.stderr)
            _silenced(exc)
            return EXIT_FAILED
        print("%s: %s" % (prog, interrupts.word(stop)), file=sys.stderr)
        return interrupts.exit_status(stop)


def _finishing(argv: Optional[List[str]]) -> None:
    """The command line's status is known: a signal from here to the
    process's end gives no traceback (`interrupts.finishing`).  Not for a
    caller in the same process, whose signals stay its own."""
    if argv is None:
        interrupts.finishing()
        interrupts.pause("finished")


def _silenced(exc: BaseException) -> None:
    """After standard output failed: what it still holds goes nowhere, so
    that the interpreter's last flush says nothing more."""
    from .outputs.files import OutputError
    if isinstance(exc, OutputError):
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.__stdout__.fileno())
            os.close(devnull)
        except (OSError, ValueError, AttributeError):
            pass


def _escaping() -> None:
    """Standard output and error write what their encoding lacks as
    escapes (a DIR's name in an ASCII locale), instead of failing."""
    for stream in (sys.stdout, sys.stderr):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is not None:
            try:
                reconfigure(errors="backslashreplace")
            except (ValueError, OSError):       # closed, or not a text stream
                pass


def failure_text(exc: BaseException) -> Optional[str]:
    """One line for a failure that is not a fault of korrin_sumo's (SUMO's
    errors, its programs', the binding's, a full disk); None for any
    other, which is a fault to report in full."""
    from .bridge.errors import BindingError, BridgeError, SumoError
    from .run.space import NoSpace
    if isinstance(exc, (BridgeError, SumoError, BindingError, NoSpace)):
        return str(exc)
    module = type(exc).__module__.split(".")[0]
    if module in ("libsumo", "traci"):
        message = exc.args[0] if exc.args and isinstance(exc.args[0], str) else str(exc)
        message = " ".join(message.split()) or type(exc).__name__
        if type(exc).__name__ == "FatalTraCIError":
            return ("the connection to SUMO was lost (%s): SUMO ended during the run; "
                    "see its messages above" % message)
        return "SUMO failed: %s" % message
    if isinstance(exc, OSError) and exc.filename:
        return "cannot write %s: %s" % (exc.filename, exc.strerror or exc)
    return None


# Options whose value is a list that may begin with a minus sign
# ("--shares -0.1,0.5"), which argparse would take for an option.
_LISTS = ("--shares", "--seeds")  # the grid's lists of numbers


def _list_values(argv: List[str]) -> List[str]:
    """`--shares -0.1,0.5` as `--shares=-0.1,0.5`, so that a negative value
    reaches the range check."""
    found: List[str] = []
    args = iter(argv)
    for arg in args:
        found.append(arg)
        if arg in _LISTS:
            value = next(args, None)
            if value is not None and re.match(r"-[\d.]", value):
                found[-1] += "=" + value
            elif value is not None:
                found.append(value)
    return found


def _refusal(prog: str, exc: Exception, origin: Optional[Dict[str, str]] = None) -> int:
    """One line for a refused option, naming the options file and its line
    where the value came from there (`origin`); the usage exit status."""
    text = exc.on_command_line() if isinstance(exc, OptionError) else str(exc)
    flag = re.match(r"--([\w-]+)", text)
    if flag and origin and flag.group(1).replace("-", "_") in origin:
        name = flag.group(1).replace("-", "_")
        text = "%s: %s%s" % (origin[name], name, text[flag.end():])
    print("%s: error: %s" % (prog, text), file=sys.stderr)
    return EXIT_USAGE


def _unwritable(prog: str, out: str, exc: OSError) -> int:
    print("%s: error: cannot write to %s: %s" % (prog, out, exc.strerror or exc),
          file=sys.stderr)
    return EXIT_USAGE


def _parameters(a: argparse.Namespace, **grid: Any) -> "Parameters":
    """The parameters the command line gives, the grid's from `grid` where
    it has them (a sweep's)."""
    from .run.parameters import Parameters
    return Parameters(**{o.name: grid[o.name] if o.name in grid else getattr(a, o.name)
                         for o in PARAMETERS if o.name in grid or hasattr(a, o.name)})


def _interruption(exc: BaseException) -> Optional[BaseException]:
    """The KeyboardInterrupt (Ctrl-C or SIGTERM) that ended the command,
    also where closing the simulation failed after it; None if none did."""
    seen = 0
    found: Optional[BaseException] = exc
    while found is not None and seen < 20:
        if isinstance(found, KeyboardInterrupt):
            return found
        found = found.__context__
        seen += 1
    return None


def _within_run(a: argparse.Namespace, duration: float) -> None:
    """ValueError for a view's period longer than the run."""
    for name in ("trajectory_every", "screenshot_every"):
        value = getattr(a, name, None)
        if isinstance(value, float) and value > duration:
            raise ValueError("--%s must be at most the run's duration (%g s), not %g"
                             % (name.replace("_", "-"), duration, value))


def _views(a: argparse.Namespace, step_length: float, duration: float
           ) -> Tuple[Optional["TrajectoryOptions"], Optional["LiveOptions"]]:
    """The views a run asked for: (trajectory options or None, live-view
    options or None); ValueError for a bad choice."""
    _within_run(a, duration)
    trajectories = _trajectories(a, step_length)
    live = None
    if not a.gui:
        if a.screenshots is not None or a.screenshot_every is not None \
                or a.view_width is not None or a.view_at is not None:
            raise ValueError("--screenshots, --screenshot-every, --view-width and "
                             "--view-at need --gui")
    else:
        if a.screenshot_every is not None and a.screenshots is None:
            raise ValueError("--screenshot-every needs --screenshots")
        from .bridge.gui import LiveOptions
        live = LiveOptions(a.screenshots, 10.0 if a.screenshot_every is None
                           else a.screenshot_every,
                           300.0 if a.view_width is None else a.view_width,
                           _view_at(a.view_at))
        live.check(step_length)
    return trajectories, live


def _sumo_outputs(a: argparse.Namespace) -> Tuple[str, ...]:
    """The SUMO outputs asked for; ValueError for a bad list."""
    if a.sumo_outputs is None:
        return ()
    from .bridge.sumo_outputs import parse
    return parse(a.sumo_outputs)


def _view_at(text: Optional[str]) -> Any:
    """--view-at as LiveOptions takes it: "platoon" or a number of metres
    (any other text stays text, which LiveOptions.check refuses)."""
    if text is None or text == "platoon":
        return "platoon"
    try:
        return float(text)
    except ValueError:
        return text


def _trajectories(a: argparse.Namespace, step_length: float
                  ) -> Optional["TrajectoryOptions"]:
    """ValueError for a bad choice."""
    if not (a.trajectories or a.trajectory_every):
        return None
    if not a.trajectories:
        raise ValueError("--trajectory-every needs --trajectories")
    from .run.trajectories import TrajectoryOptions
    options = TrajectoryOptions(a.trajectory_every)
    options.check(step_length)
    return options


def _options_text(a: argparse.Namespace, command: str, **values: Any) -> str:
    """The options file of the command `a` gives (`values` in the place of
    its own)."""
    from . import __version__, configfile
    given = dict(vars(a), **values)
    return configfile.dump(given, command, __version__)


def _save_config(prog: str, path: str, text: str) -> int:
    from .outputs import files
    try:
        files.write_text(path, text)
    except OSError as exc:
        return _unwritable(prog, path, exc)
    return 0


def _run(a: argparse.Namespace, prog: str, origin: Optional[Dict[str, str]] = None) -> int:
    from .outputs import files
    from .run.parameters import resolved
    p = _parameters(a)
    try:
        p.check()
        _check_simpla([p.controller])
        p = resolved(p)
        if a.gui:
            # before anything imports the bridge's binding
            from .bridge import binding_choice
            binding_choice.take_traci()
        trajectories, live = _views(a, p.step_length, p.duration)
        outputs = _sumo_outputs(a)
    except (ValueError, RuntimeError) as exc:
        return _refusal(prog, exc, origin)
    # What makes this run again: every option as the run takes it.
    options_text = _options_text(a, "run", **p.as_dict())
    if a.save_config is not None:
        return _save_config(prog, a.save_config, options_text)
    made: List[str] = []
    shots = a.screenshots
    if shots and not _inside(shots, a.out):
        # A folder of its own, made now; inside DIR, the screenshots come
        # with the run's other outputs.
        try:
            made = files.make_directory(shots)
        except OSError as exc:
            return _unwritable(prog, shots, exc)
    try:
        from .outputs.folder import Folder, FolderError
        try:
            # DIR taken before the run's modules load SUMO's binding, so that
            # a DIR that cannot be written is refused as a bad argument is
            with Folder(a.out, "run") as folder:
                from .run import simulation, summary as printed
                from .run.views import Views
                summary = simulation.execute(p, a.out, progress=True,
                                             views=Views(trajectories, live, outputs),
                                             folder=folder, options_text=options_text)
        except FolderError as exc:
            return _refusal(prog, exc)
    except BaseException:
        files.remove_if_empty(made)
        raise
    printed.print_summary(summary, a.out)
    return 0


def _inside(path: str, directory: str) -> bool:
    path, directory = os.path.realpath(path), os.path.realpath(directory)
    return path == directory or path.startswith(directory + os.sep)


def _plot(a: argparse.Namespace, prog: str) -> int:
    from .outputs.folder import Folder, FolderError
    try:
        # DIR held meanwhile; what a killed run left beside it is cleaned up
        with Folder(a.dir, "plot"):
            if not os.path.isdir(a.dir):
                raise FileNotFoundError("%s is not a directory" % a.dir)
            drawn = _redraw(a.dir)
    except (OSError, EOFError, ValueError, KeyError, TypeError, FolderError) as exc:
        print("%s: error: %s" % (prog, exc), file=sys.stderr)
        return EXIT_USAGE
    for path in drawn:
        print(path)
    return 0


def _redraw(out: str) -> List[str]:
    """Every figure of the run or sweep in `out`.  FileNotFoundError where
    `out` holds neither."""
    from .outputs.names import SUMMARY, SWEEP
    if os.path.exists(os.path.join(out, SUMMARY)):
        from .run import redraw
        return redraw.run_figures(out)
    if os.path.exists(os.path.join(out, SWEEP)):
        from .sweep import sweep_plots
        return sweep_plots.draw(out)
    from .validate.report import JSON
    if os.path.exists(os.path.join(out, JSON)):
        from .validate import figures, report
        return figures.draw(out, report.load(out))
    raise FileNotFoundError("%s holds no run (%s), no sweep (%s) and no validation (%s)"
                            % (out, SUMMARY, SWEEP, JSON))


# A local cluster's worker processes: up to this many per core (a worker
# is one SUMO at a time, so more only share the cores).
WORKERS_PER_CORE = 4
MAX_TIMEOUT_S = 3600.0
# The schemes of a Dask scheduler's address a sweep connects to.
SCHEMES = ("tcp", "tls")


def _check_engine(a: argparse.Namespace) -> None:
    """SweepError for --workers, --timeout or --scheduler out of range."""
    from .sweep.engine import cores
    from .sweep.grid import SweepError
    if a.workers is not None and not 1 <= a.workers <= WORKERS_PER_CORE * cores():
        raise SweepError("--workers must be from 1 to %d (%d per core of this machine), "
                         "not %s" % (WORKERS_PER_CORE * cores(), WORKERS_PER_CORE,
                                     shown(a.workers)))
    if not 0 < a.timeout <= MAX_TIMEOUT_S:
        raise SweepError("--timeout must be a number of seconds above 0 and at most %g, "
                         "not %s" % (MAX_TIMEOUT_S, shown(a.timeout)))
    if a.scheduler is not None:
        why = scheduler_fault(a.scheduler)
        if why:
            raise SweepError("--scheduler %s, not %s" % (why, shown(a.scheduler)))


def scheduler_fault(address: str) -> str:
    """What is wrong with a scheduler's address ("" where nothing is):
    SCHEME://HOST:PORT or HOST:PORT, the scheme one of SCHEMES."""
    scheme, found, rest = address.partition("://")
    if not found:
        scheme, rest = "tcp", address
    if scheme not in SCHEMES:
        return "must be an address of %s (SCHEME://HOST:PORT)" % " or ".join(
            s + "://" for s in SCHEMES)
    host, colon, port = rest.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not colon or not host or any(c.isspace() or c in "/?#@" for c in host) \
            or not (port.isdigit() and port.isascii() and len(port) <= 5
                    and 1 <= int(port) <= 65535):
        return "must be SCHEME://HOST:PORT with a port from 1 to 65535"
    return ""


def _validate(a: argparse.Namespace, prog: str) -> int:
    from .sweep.engine import ClusterFault, Engine
    from .sweep.grid import SweepError
    from .validate.command import validate
    from .cluster import connect
    try:
        _check_engine(a)
        # the same checks as a sweep's: TLS with the cluster's certificates,
        # plain TCP off the loopback only when asked
        security = connect.security(a.scheduler, a.certs, a.insecure, a.timeout)
    except (SweepError, ValueError, connect.Refused) as exc:
        return _refusal(prog, exc)
    try:
        return validate(a.out, Engine(a.workers, a.scheduler, a.timeout, security),
                        quick=a.quick, resume=a.resume)
    except SweepError as exc:
        return _refusal(prog, exc)
    except ClusterFault as exc:
        print("%s: error: %s" % (prog, exc), file=sys.stderr)
        return EXIT_FAILED


def _sweep(a: argparse.Namespace, prog: str, origin: Optional[Dict[str, str]] = None) -> int:
    from .sweep.engine import ClusterFault, Engine
    from .sweep.grid import Grid, SweepError, parse_against, parse_vary
    from .outputs.files import OutputError
    from .run.space import NoSpace
    from .sweep.runner import sweep
    try:
        _within_run(a, a.duration)
        trajectories = _trajectories(a, a.step_length)
        outputs = _sumo_outputs(a)
        _check_engine(a)
        # share, seed, controller and connected model: the grid's, one per run;
        # the demands, where --flows gives them, and every option --vary names
        short = {"shares": a.shares, "seeds": a.seeds, "controllers": a.controllers,
                 "connected_models": a.connected_models, "flows": a.flows}
        for name, text in short.items():
            if origin and name in origin and text is not None:
                # a list of the options file refused with its place there
                try:
                    parse_vary((), {name: text})
                except (SweepError, ValueError) as exc:
                    raise SweepError("%s: %s: %s" % (origin[name], name, exc)) from None
        dimensions = parse_vary(a.vary or (), short)
        grid = Grid(_parameters(a), dimensions)
        grid.against = parse_against(a.against or (), grid)
        _check_simpla(grid.controllers)
        grid.check()
    except (SweepError, ValueError) as exc:
        return _refusal(prog, exc, origin)
    # The road's geometry and the warm-up as every run takes them (the time
    # gap stays unset where it is: it depends on the grid's models).
    from .run.parameters import resolved
    filled = resolved(grid.road).as_dict()
    # and the grid's lists that neither their flag nor --vary gives, at
    # their defaults
    from .options import GRID
    from .sweep.grid import option_named
    varied = {option_named(text.partition("=")[0]).name for text in a.vary or ()}
    lists = {o.grid.name: o.grid.default for o in GRID if o.grid is not None
             and getattr(a, o.grid.name) is None and o.name not in varied}
    options_text = _options_text(a, "sweep", **lists, **{
        o.name: filled[o.name] for o in PARAMETERS
        if getattr(a, o.name, None) is None and o.name != "connected_gap"})
    if a.save_config is not None:
        return _save_config(prog, a.save_config, options_text)
    try:
        from .cluster import connect
        security = connect.security(a.scheduler, a.certs, a.insecure, a.timeout)
    except (ValueError, connect.Refused) as exc:
        return _refusal(prog, exc)
    try:
        return sweep(grid, a.out, Engine(a.workers, a.scheduler, a.timeout, security),
                     resume=a.resume, progress=True, trajectories=trajectories,
                     sumo_outputs=outputs, options_text=options_text)
    except SweepError as exc:
        return _refusal(prog, exc, origin)
    except ClusterFault as exc:
        print("%s: error: %s" % (prog, exc), file=sys.stderr)
        return EXIT_FAILED
    except (NoSpace, OutputError):
        raise                   # one line and exit status 1, from main() as for a run
    except OSError as exc:
        return _unwritable(prog, a.out, exc)
