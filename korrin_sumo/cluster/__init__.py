"""A sweep's own Dask cluster across machines, over TLS.

- `certs`: a certificate authority and the certificates of the scheduler,
  the workers and the clients, made once into one folder;
- `security`: those files as Dask's TLS settings, TLS required and the
  peer's certificate checked on both sides;
- `address`: which scheduler addresses a sweep may use, and with what;
- `handshake`: one TLS handshake with a scheduler, which tells a refused
  certificate from a scheduler that is not there;
- `commands`: `korrin-sumo cluster certs|scheduler|worker`, Dask's own
  `dask scheduler` and `dask worker` with those settings.

The sweep's engine knows nothing of this package: the command line gives
it the Dask security object made here.
"""
