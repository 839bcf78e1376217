"""One TLS handshake with a scheduler before Dask connects: Dask retries a
refused handshake until its timeout and then reports a timeout, which
does not tell a refused certificate from a scheduler that is down."""

from __future__ import annotations

import socket
import ssl
from typing import Dict, Optional

from .address import split

# What a refusal looks like from this side, by the OpenSSL reason.
_REFUSED_US = ("UNKNOWN_CA", "BAD_CERTIFICATE", "CERTIFICATE_UNKNOWN", "HANDSHAKE_FAILURE",
               "CERTIFICATE_REQUIRED", "ACCESS_DENIED", "DECRYPT_ERROR")


class Refused(Exception):
    """The scheduler and this process do not accept each other's
    certificates, or the scheduler does not speak TLS."""


def check(address: str, found: Dict[str, str], role: str, timeout: float) -> None:
    """Refused, one line, where the scheduler at `address` and the
    certificates `found` (certs.files) do not accept each other; nothing
    where they do, or where nothing answers (Dask reports that)."""
    _, host, port = split(address)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False            # as Dask: the authority decides
    context.load_verify_locations(found["ca"])
    context.load_cert_chain(found["cert"], found["key"])
    # Under TLS 1.3 a server refuses a client's certificate after the
    # client's side of the handshake has ended; under 1.2, within it.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    try:
        raw = socket.create_connection((host, port or 8786), timeout=timeout)
    except OSError:
        return
    try:
        with context.wrap_socket(raw) as tls:
            tls.version()
    except ssl.SSLCertVerificationError as exc:
        raise Refused("the scheduler at %s has a certificate that %s did not sign (%s): "
                      "it is another cluster's" % (address, found["ca"],
                                                   exc.verify_message)) from None
    except ssl.SSLError as exc:
        reason = _reason(exc)
        if "PROTOCOL_VERSION" in reason or "UNSUPPORTED_PROTOCOL" in reason:
            return                  # a scheduler that takes TLS 1.3 only: Dask tells
        if any(word in reason for word in _REFUSED_US):
            raise Refused("the scheduler at %s refused this %s's certificate (%s): it is "
                          "not of the cluster's authority" % (address, role, found["cert"])
                          ) from None
        raise Refused("no TLS handshake with the scheduler at %s (%s): is it a tls:// "
                      "scheduler?" % (address, reason.lower().replace("_", " ")
                                      or exc)) from None
    except OSError:
        return
    finally:
        raw.close()


def _reason(exc: ssl.SSLError) -> str:
    found: Optional[str] = getattr(exc, "reason", None)
    return (found or str(exc)).upper()
