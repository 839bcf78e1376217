"""What a sweep connects to its scheduler with."""

from __future__ import annotations

from typing import Any, Optional

from . import address, certs, handshake
from .handshake import Refused

__all__ = ["Refused", "security"]


def security(scheduler: Optional[str], certificates: Optional[str], insecure: bool,
             timeout: float) -> Any:
    """The distributed.Security of a sweep's client, None for plain TCP;
    ValueError for a scheduler the sweep must not use as given, Refused
    where a tls:// scheduler and the client's certificate do not accept
    each other (one line each)."""
    address.check(scheduler, certificates, insecure)
    if scheduler is None or certificates is None:
        return None
    try:
        found = certs.files(certificates, "client")
    except certs.CertificateError as exc:
        raise ValueError(str(exc)) from None
    handshake.check(scheduler, found, "client", timeout)
    from . import security as settings
    return settings.client(certificates)
