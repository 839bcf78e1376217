"""Which scheduler a sweep may use, and with what: `tls://` with the
cluster's certificates; plain `tcp://` on the loopback, or elsewhere with
--insecure only, since a Dask scheduler runs whatever any client that
reaches it sends, and plain TCP has neither encryption nor
authentication."""

from __future__ import annotations

import ipaddress
from typing import Optional, Tuple


def split(address: str) -> Tuple[str, str, Optional[int]]:
    """(scheme, host, port) of a Dask address; tcp where it names none.
    ValueError for a port that is not a number."""
    scheme, found, rest = address.partition("://")
    if not found:
        scheme, rest = "tcp", address
    rest = rest.split("/", 1)[0]
    if rest.startswith("["):                   # [IPv6]:port
        host, _, tail = rest[1:].partition("]")
        port = tail[1:] if tail.startswith(":") else ""
    elif rest.count(":") == 1:
        host, _, port = rest.partition(":")
    else:
        host, port = rest, ""
    if port and not port.isdigit():
        raise ValueError("%s: the port %r is not a number" % (address, port))
    return scheme.lower(), host, int(port) if port else None


def on_loopback(host: str) -> bool:
    """Whether `host` is this machine's loopback (an address, or the name
    localhost: other names are not looked up)."""
    if host.lower() in ("localhost", "localhost.localdomain"):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def check(scheduler: Optional[str], certificates: Optional[str], insecure: bool) -> None:
    """ValueError, one line, for a scheduler the sweep must not use as
    given."""
    if scheduler is None:
        if certificates is not None:
            raise ValueError("--certs goes with --scheduler tls://ADDR:PORT")
        if insecure:
            raise ValueError("--insecure goes with --scheduler tcp://ADDR:PORT")
        return
    scheme, host, _ = split(scheduler)
    if scheme == "tls":
        if certificates is None:
            raise ValueError("--scheduler %s needs --certs DIR, the folder that "
                             "`korrin-sumo cluster certs` made" % scheduler)
        return
    if certificates is not None:
        raise ValueError("--certs needs a tls:// scheduler, not %s" % scheduler)
    if not on_loopback(host) and not insecure:
        raise ValueError("--scheduler %s is not on the loopback: plain %s:// has neither "
                         "encryption nor authentication, and a Dask scheduler runs what "
                         "any client that reaches it sends; use tls:// with --certs DIR "
                         "(korrin-sumo cluster), or --insecure on a network of your own"
                         % (scheduler, scheme))
