"""`korrin-sumo cluster certs|scheduler|worker`: the certificates, and
Dask's own `dask scheduler` and `dask worker` with them, TLS required.

    korrin-sumo cluster certs DIR
    korrin-sumo cluster scheduler --certs DIR --listen 10.0.0.5:8786
    korrin-sumo cluster worker tls://10.0.0.5:8786 --certs DIR --nworkers 8
    korrin-sumo sweep --scheduler tls://10.0.0.5:8786 --certs DIR ...

The scheduler listens at the address it is given; a worker's processes
and their nannies listen at the worker machine's address towards the
scheduler (or --listen), on ports of their own; Dask's HTTP servers serve
nothing, on the loopback.  Each worker process runs one task at a time
(libsumo holds one simulation per process)."""

from __future__ import annotations

import argparse
import sys
from typing import Any, Callable, List, Tuple

from . import certs, security

DEFAULT_PORT = 8786
EXIT_FAILED = 1
EXIT_USAGE = 2


def add_parser(commands: Any) -> None:
    """`cluster` and its three commands on the command line's subparsers."""
    cluster = commands.add_parser(
        "cluster", help="a sweep's Dask cluster across machines, over TLS",
        description="Dask's own scheduler and workers across machines, with TLS and "
                    "certificates that only the cluster holds (see "
                    "docs/cluster.md).")
    parts = cluster.add_subparsers(dest="part", metavar="PART",
                                   parser_class=type(cluster))
    parts.required = True
    made = parts.add_parser("certs", help="make the cluster's certificates into DIR",
                            description="A certificate authority and, signed by it, the "
                                        "certificates and keys of the scheduler, the "
                                        "workers and the clients, into DIR (new or "
                                        "empty). The authority's key is not kept. Copy "
                                        "DIR to every machine of the cluster; each key "
                                        "is readable by its owner only.")
    made.add_argument("dir", metavar="DIR", help="a new folder")
    made.add_argument("--days", type=int, default=certs.DAYS, metavar="N",
                      help="how long the certificates are valid (default %d)" % certs.DAYS)
    scheduler = parts.add_parser("scheduler", help="run Dask's scheduler, TLS required",
                                 description="`dask scheduler` on tls://ADDR:PORT, with "
                                             "the scheduler's certificate of DIR; it "
                                             "accepts workers and clients with a "
                                             "certificate of DIR's authority only.")
    scheduler.add_argument("--certs", required=True, metavar="DIR",
                           help="the folder of `cluster certs`")
    scheduler.add_argument("--listen", required=True, metavar="ADDR[:PORT]",
                           help="this machine's address for the workers and clients "
                                "(port %d unless given)" % DEFAULT_PORT)
    worker = parts.add_parser("worker", help="run Dask's workers, TLS required",
                              description="`dask worker` with N processes of one thread "
                                          "each, connected to the scheduler over TLS "
                                          "with the workers' certificate of DIR.")
    worker.add_argument("scheduler", metavar="tls://ADDR:PORT", help="the scheduler")
    worker.add_argument("--certs", required=True, metavar="DIR",
                        help="the folder of `cluster certs`")
    worker.add_argument("--nworkers", type=int, default=None, metavar="N",
                        help="worker processes (default: one per core)")
    worker.add_argument("--listen", default=None, metavar="ADDR",
                        help="this machine's address for the scheduler and the other "
                             "workers (default: the one it reaches the scheduler from)")
    worker.add_argument("--timeout", type=float, default=10.0, metavar="S",
                        help="how long to wait for the scheduler's handshake (default 10)")


def main(a: argparse.Namespace, prog: str) -> int:
    from . import handshake     # with ssl: loaded by the cluster's commands only
    try:
        if a.part == "certs":
            for path in certs.make(a.dir, a.days):
                print(path)
            return 0
        if a.part == "scheduler":
            host, port = listen_address(a.listen)
            flags = security.flags(a.certs, "scheduler")
            return _dask("scheduler", ["--host", host, "--port", str(port),
                                       "--protocol", "tls"] + flags)
        return _worker(a)
    except (certs.CertificateError, handshake.Refused, ValueError) as exc:
        print("%s: error: %s" % (prog, exc), file=sys.stderr)
        return EXIT_USAGE
    except OSError as exc:          # an address that is not this machine's, a port taken
        where = a.listen or "this machine's address"
        print("%s: error: cannot listen at %s: %s" % (prog, where, exc.strerror or exc),
              file=sys.stderr)
        return EXIT_FAILED


def _worker(a: argparse.Namespace) -> int:
    from . import handshake
    from .address import split
    scheme, host, port = split(a.scheduler)
    if scheme != "tls" or not host or port is None:
        raise ValueError("the scheduler is tls://ADDR:PORT, not %s" % a.scheduler)
    if a.nworkers is not None and a.nworkers < 1:
        raise ValueError("--nworkers must be at least 1")
    if not 0 < a.timeout < float("inf"):
        raise ValueError("--timeout must be a positive number of seconds")
    flags = security.flags(a.certs, "worker")
    handshake.check(a.scheduler, certs.files(a.certs, "worker"), "worker", a.timeout)
    if a.listen is None:
        from distributed.utils import get_ip
        listen = get_ip(host)
    else:
        listen = listen_address(a.listen, None)[0]
    from ..sweep.engine import cores
    nworkers = a.nworkers if a.nworkers is not None else cores()
    return _dask("worker", [a.scheduler, "--host", listen, "--nthreads", "1",
                            "--nworkers", str(nworkers)] + flags)


def listen_address(text: str, default_port: Any = DEFAULT_PORT) -> Tuple[str, int]:
    """(host, port) of ADDR[:PORT]; ValueError for a bad one."""
    from .address import split
    scheme, host, port = split(text if "://" in text else "tls://" + text)
    if scheme != "tls" or not host:
        raise ValueError("--listen takes ADDR or ADDR:PORT, not %r" % text)
    if port is None:
        port = default_port
    elif not 0 < port < 65536:
        raise ValueError("--listen %s: the port must be 1 to 65535" % text)
    return host, port


def _dask(program: str, arguments: List[str]) -> int:
    """Dask's own `dask scheduler` or `dask worker` in this process, with
    the cluster's settings; its exit status."""
    security.apply_settings()
    if program == "scheduler":
        from distributed.cli.dask_scheduler import main as command
    else:
        from distributed.cli.dask_worker import main as command
    arguments = arguments + ["--no-dashboard", "--dashboard-address",
                             security.LOOPBACK_ANY_PORT]
    return _exit_status(command.main, arguments, "dask " + program)


def _exit_status(command: Callable[..., Any], arguments: List[str], name: str) -> int:
    try:
        command(args=arguments, prog_name=name, standalone_mode=True)
    except RuntimeError as exc:     # "Scheduler failed to start.", from the OSError
        cause = exc.__cause__
        if isinstance(cause, OSError):
            raise cause from None
        raise
    except SystemExit as exc:
        code = exc.code
        return code if isinstance(code, int) else (0 if code is None else 1)
    return 0
