"""The module to an https switch: TLS in front of the switch double, with
certificate authorities and server certificates made here by openssl. A
server whose certificate fails verification gets no request, and no client
ever speaks clear text to the TLS port."""

import contextlib
import hashlib
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import unittest

import support


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True,
                   capture_output=True)


CA_CONFIG = """[ca]
default_ca = test
[test]
dir = .
database = index-{name}.txt
new_certs_dir = .
serial = serial-{name}
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
"""


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            name + ".key", "-out", name + ".pem", "-days", "30", "-subj",
            "/CN=Test authority " + name, "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    with open(os.path.join(folder, "index-%s.txt" % name), "w"):
        pass
    with open(os.path.join(folder, "serial-%s" % name), "w") as f:
        f.write("1000\n")
    with open(os.path.join(folder, "ca-%s.cnf" % name), "w") as f:
        f.write(CA_CONFIG.format(name=name))


def make_server_cert(folder, name, ca, names, dates=None):
    """A key and a certificate for names (DNS or IP entries), signed by ca;
    dates: (start, end) as openssl's YYYYMMDDHHMMSSZ, else 30 days from
    now."""
    san = ",".join(("IP:" if re.match(r"^[0-9.]+$", n) else "DNS:") + n
                   for n in names)
    openssl("req", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            name + ".key", "-out", name + ".csr", "-subj", "/CN=" + names[0],
            "-addext", "subjectAltName=" + san, cwd=folder)
    validity = (["-startdate", dates[0], "-enddate", dates[1]] if dates
                else ["-days", "30"])
    openssl("ca", "-batch", "-config", "ca-%s.cnf" % ca, "-cert",
            ca + ".pem", "-keyfile", ca + ".key", "-in", name + ".csr",
            "-out", name + ".pem", "-notext", *validity, cwd=folder)


class TlsFront:
    """TLS on a free loopback port, each request passed on to the switch
    double in clear and its answer back. Counts what arrives: connections
    that did not start with a TLS handshake, those that did, and the
    requests passed on."""

    def __init__(self, cert, key, backend_port):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(cert, key)
        self.backend_port = backend_port
        self.clear_text = 0
        self.hellos = 0
        self.requests = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(raw,),
                             daemon=True).start()

    def _one(self, raw):
        raw.settimeout(30)
        try:
            first = raw.recv(1, socket.MSG_PEEK)
            if first and first != b"\x16":  # not a TLS handshake record
                self.clear_text += 1
                return
            self.hellos += 1
            try:
                tls = self.context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                return
            with tls:
                request = self._read_message(tls)
                if request:
                    self.requests.append(request)
                    tls.sendall(self._pass_on(request))
        except OSError:
            pass
        finally:
            raw.close()

    @staticmethod
    def _read_message(sock):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        wanted = int(length.group(1)) if length else 0
        while len(body) < wanted:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body

    def _pass_on(self, request):
        head, _, body = request.partition(b"\r\n\r\n")
        head = re.sub(rb"(?im)^connection:.*\r\n", b"", head + b"\r\n")
        with socket.create_connection(("127.0.0.1", self.backend_port)) as s:
            s.sendall(head + b"Connection: close\r\n\r\n" + body)
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return answer
                answer += chunk

    def close(self):
        self.listener.close()


# WinHTTP's TLS failures: wine 8 reports each refused certificate as 12157
# (the TLS channel could not be set up); Windows names the reason.
WINE_REFUSAL = r"error 121(57|69|75|77|79|81|85) \("


class HttpsSwitch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("openssl"):
            raise unittest.SkipTest("openssl not installed")
        cls.folder = tempfile.mkdtemp(prefix="kestra-tls-")
        f = cls.folder
        make_ca(f, "private")
        make_ca(f, "stranger")
        hosts = ["localhost", "127.0.0.1"]
        make_server_cert(f, "good", "private", hosts)
        make_server_cert(f, "strange", "stranger", hosts)
        make_server_cert(f, "elsewhere", "private", ["switch.elsewhere.test"])
        make_server_cert(f, "expired", "private", hosts,
                         ("20200101000000Z", "20200201000000Z"))
        cls.sim = support.Simulator()
        cls.fronts = {
            name: TlsFront(os.path.join(f, name + ".pem"),
                           os.path.join(f, name + ".key"), cls.sim.port)
            for name in ("good", "strange", "elsewhere", "expired")}

    @classmethod
    def tearDownClass(cls):
        for front in cls.fronts.values():
            front.close()
        cls.sim.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def purchase(self, target, front, order, ca_file=True):
        """One purchase through kestra-pos with settings from an INI file:
        https://localhost on the front's port, the private authority added
        by TlsCaFile. Returns the harness's output and the module log."""
        folder, logs, backup = support.log_folders(
            "tls-%s-%s" % (target.name, order))
        ini = os.path.join(folder, "kestra.ini")
        ca = os.path.join(self.folder, "private.pem")
        with open(ini, "w") as f:
            f.write("[Merchant]\nPath=https://localhost\nPort=%d\n"
                    "MerchantID=M000123\nTerminalId=T0001\nDeviceID=PED0001\n"
                    "DeviceSerial=SN80000001\n"
                    % self.fronts[front].port)
            if ca_file:
                f.write("TlsCaFile=%s\n" % target.folder(ca).rstrip("\\/"))
        args = target.init(self.sim, logs, backup) + [
            "--", "init-ini", target.folder(ini).rstrip("\\/"), "--",
            "purchase", "12.50", "--order", order]
        result = target.pos(*args, timeout=120)
        out = result.stdout.decode("utf-8", "replace")
        log = ""
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), "rb") as f:
                log += f.read().decode("latin-1")
        return out, log

    def test_refused_certificates_get_no_request(self):
        cases = [
            ("strange", "not from a trusted authority",
             r"unable to get local issuer|not from a trusted authority"),
            ("elsewhere", "another host name",
             r"subject name|names another host|not valid|trusted authority"),
            ("expired", "expired",
             r"expired|not yet valid|not valid|trusted authority"),
        ]
        for target in support.targets():
            for front, why, reason in cases:
                with self.subTest(target=target.name, certificate=why):
                    before = len(self.fronts[front].requests)
                    hellos = self.fronts[front].hellos
                    out, log = self.purchase(target, front,
                                             "TLS-%s-%s" % (front, target.name))
                    self.assertIn("ERROR", out, out)
                    self.assertNotIn("APPROVED", out, out)
                    self.assertIn("Exception 2", out, out)
                    # wine's WinHTTP gives one code for every refusal.
                    self.assertRegex(out, WINE_REFUSAL if target.windows
                                     else reason)
                    self.assertEqual(len(self.fronts[front].requests), before)
                    self.assertEqual(self.fronts[front].clear_text, 0)
                    # It was reached, and spoke TLS only.
                    self.assertGreater(self.fronts[front].hellos, hellos)

    def test_private_authority_approves_on_linux_refused_on_windows(self):
        for target in support.targets():
            with self.subTest(target=target.name):
                good = self.fronts["good"]
                before = len(good.requests)
                out, log = self.purchase(target, "good",
                                         "TLS-good-" + target.name)
                self.assertEqual(good.clear_text, 0)
                if not target.windows:
                    self.assertIn("APPROVED", out)
                    self.assertEqual(len(good.requests), before + 1)
                    self.assertIn(b"POST /v2/services/", good.requests[-1])
                    self.assertIn("Option TlsCaFile set", log)
                    self.assertIn("Server: https://localhost:", log)
                else:
                    # WinHTTP verifies by the Windows store alone: the file
                    # is refused, and the switch stays untrusted.
                    self.assertIn("Option TlsCaFile refused", log)
                    self.assertIn("Windows certificate store", log)
                    self.assertIn("ERROR", out)
                    self.assertEqual(len(good.requests), before)

    @contextlib.contextmanager
    def in_the_windows_store(self, target):
        """The private authority trusted by the target's wine prefix, as an
        administrator adds it to the Local Computer's Root store; taken out
        again afterwards."""
        der = subprocess.run(
            ["openssl", "x509", "-in", os.path.join(self.folder, "private.pem"),
             "-outform", "DER"], capture_output=True, check=True).stdout
        key = ("HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\"
               "Certificates\\" + hashlib.sha1(der).hexdigest().upper())
        # A stored certificate: its property 32 (the encoded certificate).
        blob = struct.pack("<III", 32, 1, len(der)) + der
        subprocess.run(target.prefix + ["reg", "add", key, "/v", "Blob", "/t",
                                        "REG_BINARY", "/d", blob.hex(), "/f"],
                       capture_output=True, check=True)
        try:
            yield
        finally:
            subprocess.run(target.prefix + ["reg", "delete", key, "/f"],
                           capture_output=True)

    def test_authority_in_the_windows_store_is_trusted(self):
        targets = [t for t in support.targets() if t.windows]
        if not targets:
            self.skipTest("no Windows build under wine")
        for target in targets:
            with self.in_the_windows_store(target):
                for front, approved in [("good", True), ("elsewhere", False),
                                        ("expired", False)]:
                    with self.subTest(target=target.name, certificate=front):
                        sent = len(self.fronts[front].requests)
                        order = "TLS-store-%s-%s" % (front, target.name)
                        out, _ = self.purchase(target, front, order,
                                               ca_file=False)
                        # Under load wine now and then refuses the first
                        # handshake after the store changed; a refusal
                        # sends nothing, so the same order may go again.
                        for _ in range(2):
                            if not approved or "APPROVED" in out:
                                break
                            self.assertRegex(out, WINE_REFUSAL)
                            out, _ = self.purchase(target, front, order,
                                                   ca_file=False)
                        self.assertEqual(self.fronts[front].clear_text, 0)
                        if approved:
                            self.assertIn("APPROVED", out, out)
                            self.assertEqual(len(self.fronts[front].requests),
                                             sent + 1)
                        else:
                            self.assertIn("ERROR", out, out)
                            self.assertRegex(out, WINE_REFUSAL)
                            self.assertEqual(len(self.fronts[front].requests),
                                             sent)

    def test_without_the_private_authority_the_switch_is_untrusted(self):
        for target in support.targets():
            with self.subTest(target=target.name):
                good = self.fronts["good"]
                before = len(good.requests)
                out, _ = self.purchase(target, "good",
                                       "TLS-noca-" + target.name,
                                       ca_file=False)
                self.assertIn("ERROR", out)
                self.assertIn("Exception 2", out)
                self.assertEqual(len(good.requests), before)
                self.assertEqual(good.clear_text, 0)


if __name__ == "__main__":
    unittest.main()
