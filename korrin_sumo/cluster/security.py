"""The cluster's certificates as Dask's TLS settings.

Every process of the cluster requires TLS (Dask's
`distributed.comm.require-encryption`): a plain `tcp://` connection to or
from any of them fails.  Each side of every connection shows its
certificate and checks the other's against the cluster's authority
(Dask's contexts ask for the peer's certificate, CERT_REQUIRED, and do
not check host names).  The HTTP servers that Dask starts beside the
scheduler and each worker serve nothing (no routes) and listen on the
loopback only."""

from __future__ import annotations

import os
from typing import Any, Dict, List

from . import certs

LOOPBACK_ANY_PORT = "127.0.0.1:0"

# Dask's settings for every process of the cluster, as environment
# variables (which Dask reads when it is imported, and which the worker
# processes that a nanny starts inherit).
SETTINGS: Dict[str, str] = {
    "DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True",
    "DASK_DISTRIBUTED__SCHEDULER__HTTP__ROUTES": "[]",
    "DASK_DISTRIBUTED__WORKER__HTTP__ROUTES": "[]",
}


def apply_settings() -> None:
    """SETTINGS in this process's environment and in Dask's configuration,
    before a Dask scheduler or worker starts here."""
    os.environ.update(SETTINGS)
    import dask
    dask.config.refresh()


def flags(directory: str, role: str) -> List[str]:
    """`dask scheduler`'s and `dask worker`'s TLS flags for `role`."""
    found = certs.files(directory, role)
    return ["--tls-ca-file", found["ca"], "--tls-cert", found["cert"],
            "--tls-key", found["key"]]


def client(directory: str) -> Any:
    """A sweep's distributed.Security: the client's certificate, TLS
    required."""
    from distributed import Security
    found = certs.files(directory, "client")
    return Security(tls_ca_file=found["ca"], tls_client_cert=found["cert"],
                    tls_client_key=found["key"], require_encryption=True)
