"""`cluster certs DIR`: a certificate authority and, signed by it, the
certificates of the scheduler, of the workers and of the clients.

The authority's key is used once, here, and never written: nobody can
sign another certificate this cluster would accept, and a new set means
a new DIR, given to every machine again.  Each private key is readable by
its owner only, and DIR itself is the owner's alone.  Dask checks the
peer's certificate against the authority, not its host name, so one
certificate serves every worker machine."""

from __future__ import annotations

import datetime
import os
from typing import Dict, List, Tuple

ROLES = ("scheduler", "worker", "client")
CA = "ca.pem"
DAYS = 365


class CertificateError(Exception):
    """A DIR that cannot hold, or does not hold, the cluster's files."""


def certificate(directory: str, role: str) -> str:
    return os.path.join(directory, "%s.pem" % role)


def key(directory: str, role: str) -> str:
    return os.path.join(directory, "%s-key.pem" % role)


def authority(directory: str) -> str:
    return os.path.join(directory, CA)


def make(directory: str, days: int = DAYS, name: str = "korrin-sumo cluster") -> List[str]:
    """Writes the authority's certificate and each role's certificate and
    key into `directory`, a new or empty folder; the files written."""
    if not 0 < days <= 36500:
        raise CertificateError("--days must be 1 to 36500")
    if os.path.lexists(directory) and (not os.path.isdir(directory) or os.listdir(directory)):
        raise CertificateError("%s exists and is not empty: certificates go into a new "
                               "folder, so that no key is ever overwritten" % directory)
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5)
    until = now + datetime.timedelta(days=days)

    def subject(common: str) -> "x509.Name":
        return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, name),
                          x509.NameAttribute(NameOID.COMMON_NAME, common)])

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = subject("%s authority" % name)
    ca_cert = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
               .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now).not_valid_after(until)
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
               .add_extension(x509.KeyUsage(False, False, False, False, False, True, True,
                                            False, False), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                              critical=False)
               .sign(ca_key, hashes.SHA256()))
    made: List[Tuple[str, bytes, int]] = [
        (authority(directory), ca_cert.public_bytes(serialization.Encoding.PEM), 0o644)]
    for role in ROLES:
        private = ec.generate_private_key(ec.SECP256R1())
        # Every role both connects and is connected to (the scheduler
        # reaches its workers, and they each other), so each may do both.
        cert = (x509.CertificateBuilder().subject_name(subject("%s %s" % (name, role)))
                .issuer_name(ca_name).public_key(private.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now).not_valid_after(until)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None),
                               critical=True)
                .add_extension(x509.KeyUsage(True, False, True, False, False, False, False,
                                             False, False), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH,
                                                      ExtendedKeyUsageOID.CLIENT_AUTH]),
                               critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                    ca_key.public_key()), critical=False)
                .sign(ca_key, hashes.SHA256()))
        made.append((certificate(directory, role),
                     cert.public_bytes(serialization.Encoding.PEM), 0o644))
        made.append((key(directory, role), private.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption()), 0o600))
    os.makedirs(directory, mode=0o700, exist_ok=True)
    os.chmod(directory, 0o700)
    for path, data, mode in made:
        _write_new(path, data, mode)
    return [path for path, _, _ in made]


def _write_new(path: str, data: bytes, mode: int) -> None:
    """`path`, a new file of `mode` from its first byte (a key is never
    readable by others, not even while it is written)."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    fd = os.open(path, flags, mode)
    with os.fdopen(fd, "wb") as f:
        os.chmod(path, mode)    # whatever the umask
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def files(directory: str, role: str) -> Dict[str, str]:
    """The authority's certificate and the role's certificate and key in
    `directory`; CertificateError, one line, where one is missing."""
    found = {"ca": authority(directory), "cert": certificate(directory, role),
             "key": key(directory, role)}
    for path in found.values():
        if not os.path.isfile(path):
            raise CertificateError("%s is missing: --certs takes the folder that "
                                   "`korrin-sumo cluster certs` made" % path)
        try:
            with open(path, "rb"):
                pass
        except OSError as exc:
            raise CertificateError("cannot read %s: %s" % (path, exc.strerror or exc)) \
                from None
    return found
