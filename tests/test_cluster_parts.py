"""The cluster's certificates and the sweep's rules for its scheduler,
without a network: the hosts, TLS and Dask are in test_sumo_cluster."""

import os
import shutil
import ssl
import stat
import tempfile
import unittest

from tests.support.sumo import bridge


def setUpModule():
    bridge()


class Certificates(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korrin-certs-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_each_role_is_signed_by_the_authority_and_its_key_is_private(self):
        from korrin_sumo.cluster import certs
        folder = os.path.join(self.dir, "certs")
        certs.make(folder)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(sorted(os.listdir(folder)), sorted(
            ["ca.pem"] + ["%s%s.pem" % (role, part) for role in certs.ROLES
                          for part in ("", "-key")]))
        for role in certs.ROLES:
            found = certs.files(folder, role)
            self.assertEqual(stat.S_IMODE(os.stat(found["key"]).st_mode), 0o600)
            # a server of this role, checked as Dask checks its peers
            server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            server.load_cert_chain(found["cert"], found["key"])
            client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            client.check_hostname = False
            client.load_verify_locations(found["ca"])
            a, b = ssl.MemoryBIO(), ssl.MemoryBIO()
            c, d = ssl.MemoryBIO(), ssl.MemoryBIO()
            ours = client.wrap_bio(a, b)
            theirs = server.wrap_bio(b, a, server_side=True)
            del c, d
            for _ in range(10):
                for side in (ours, theirs):
                    try:
                        side.do_handshake()
                    except ssl.SSLWantReadError:
                        pass
            self.assertIn(role, ours.getpeercert()["subject"][1][0][1])
        self.assertFalse([name for name in os.listdir(folder) if "ca-key" in name])

    def test_no_key_is_overwritten(self):
        from korrin_sumo.cluster import certs
        folder = os.path.join(self.dir, "certs")
        certs.make(folder)
        with open(certs.key(folder, "worker"), "rb") as f:
            before = f.read()
        with self.assertRaisesRegex(certs.CertificateError, "is not empty"):
            certs.make(folder)
        with open(certs.key(folder, "worker"), "rb") as f:
            self.assertEqual(f.read(), before)
        os.unlink(certs.key(folder, "client"))
        with self.assertRaisesRegex(certs.CertificateError, "client-key.pem is missing"):
            certs.files(folder, "client")


class SchedulerAddress(unittest.TestCase):

    def test_what_a_sweep_may_connect_to(self):
        from korrin_sumo.cluster.address import check
        allowed = [(None, None, False), ("tcp://127.0.0.1:8786", None, False),
                   ("localhost:8786", None, False), ("tcp://[::1]:8786", None, False),
                   ("tcp://10.0.0.5:8786", None, True), ("tls://10.0.0.5:8786", "DIR", False)]
        for case in allowed:
            check(*case)
        refused = [
            (("tcp://10.0.0.5:8786", None, False), "is not on the loopback"),
            (("10.0.0.5:8786", None, False), "is not on the loopback"),
            (("ws://node7:8786", None, False), "is not on the loopback"),
            (("tls://10.0.0.5:8786", None, False), "needs --certs DIR"),
            (("tcp://127.0.0.1:8786", "DIR", False), "needs a tls:// scheduler"),
            ((None, "DIR", False), "--certs goes with --scheduler"),
            ((None, None, True), "--insecure goes with --scheduler"),
            (("tcp://10.0.0.5:x", None, True), "is not a number"),
        ]
        for case, words in refused:
            with self.assertRaisesRegex(ValueError, words, msg=case):
                check(*case)


if __name__ == "__main__":
    unittest.main()
