"""The switch double's installations and cards: what it answers on the wire,
and what the module makes of it through the harness of each target."""

import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest

import support

SOAP = ('<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/'
        'envelope/" xmlns:v2="http://v2.retailposintegration.services.kestra.'
        'co.za/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>')
SERVICE = "/v2/services/retailposintegrationservice"


def post_soap(sim, operation):
    return sim.post(SERVICE, (SOAP % operation).encode(),
                    {"Content-Type": "text/xml"})


def read_media(sim, serial="SN80000001", unique="PED0001"):
    return post_soap(sim, "<v2:readMedia><deviceId><serialNumber>%s"
                          "</serialNumber><uniqueId>%s</uniqueId></deviceId>"
                          "</v2:readMedia>" % (serial, unique))


def transact(sim, cents, transaction_id="T-1"):
    return post_soap(sim, "<v2:transact><sourceId>TILL-1</sourceId>"
                          "<transactionId>%s</transactionId>"
                          "<transactionType>Purchase Goods And Services"
                          "</transactionType><amount>%d</amount>"
                          "<merchantOrderNumber>O-%s</merchantOrderNumber>"
                          "<merchantId>M000123</merchantId><terminalId>T0001"
                          "</terminalId></v2:transact>"
                          % (transaction_id, cents, transaction_id))


def text_of(body, name):
    m = re.search(rb"<%s>([^<]*)</%s>" % (name.encode(), name.encode()),
                  body)
    return m.group(1).decode() if m else None


class Installations(unittest.TestCase):
    """PED list variants from --config and --ped, on the wire."""

    def ped_list(self, *args, config=None):
        sim = support.Simulator(*args, config=config)
        try:
            status, body = post_soap(sim, "<v2:getPedDeviceList/>")
            self.assertEqual(status, 200)
            return body.decode()
        finally:
            sim.stop()

    def test_ped_variants(self):
        peds = [
            {"uniqueId": "P1", "serialNumber": "S1", "terminalId": "T0001",
             "deviceName": "Full", "online": True},
            {"uniqueId": "P2", "serialNumber": "S2", "terminalId": "T0002",
             "terminalParameters": False},
            {"uniqueId": "P3", "serialNumber": "S3", "terminalId": "T0003",
             "merchantId": False},
            {"uniqueId": "P4", "serialNumber": "S4", "terminalId": "T0004",
             "deviceDetails": False, "online": "false"},
        ]
        body = self.ped_list(config={"peds": peds})
        entries = re.findall(r"<pedDevices[^>]*>.*?</pedDevices>", body)
        self.assertEqual(len(entries), 4)
        cases = [
            # entry, holds, lacks
            (0, ["<merchantId>M000123</merchantId>", "<deviceName>Full<",
                 'isOnline="true"'], []),
            (1, ["<deviceName>"], ["pedHasTerminalParameters", "merchantId"]),
            (2, ["<pedHasTerminalParameters><terminalId>T0003</terminalId>"
                 "</pedHasTerminalParameters>"], ["merchantId"]),
            (3, ["<merchantId>", 'isOnline="false"'], ["pedDeviceDetails"]),
        ]
        for index, holds, lacks in cases:
            with self.subTest(ped=index + 1):
                for h in holds:
                    self.assertIn(h, entries[index])
                for l in lacks:
                    self.assertNotIn(l, entries[index])

    def test_ped_option_flags(self):
        body = self.ped_list("--ped", "P1:S1:T1:One:true:noparams,nodetails",
                             "--ped", "P2:S2:T2:Two:no:nomerchant")
        entries = re.findall(r"<pedDevices[^>]*>.*?</pedDevices>", body)
        self.assertEqual(len(entries), 2)
        self.assertNotIn("pedHasTerminalParameters", entries[0])
        self.assertNotIn("pedDeviceDetails", entries[0])
        self.assertIn("<terminalId>T2</terminalId></pedHas", entries[1])
        self.assertIn('isOnline="false"', entries[1])

    def test_bad_settings_stop_the_start(self):
        cases = [
            ("online neither true nor false",
             [], {"peds": [{"uniqueId": "P", "serialNumber": "S",
                            "online": "maybe"}]}, "online"),
            ("unknown PED key", [],
             {"peds": [{"uniqueId": "P", "serialNumber": "S", "colour": 1}]},
             "colour"),
            ("track number", ["--tracks", "4"], None, "tracks"),
            ("unknown flag", ["--ped", "P:S:T:N:true:shiny"], None, "shiny"),
            ("unknown card", [], {"card": "amex"}, "card"),
        ]
        for name, args, config, word in cases:
            with self.subTest(name):
                argv = [sys.executable, support.SIMULATOR, "--port", "0"] + \
                    args
                folder = support.artefact_folder("sim-bad-config")
                if config is not None:
                    path = os.path.join(folder, "config.json")
                    with open(path, "w") as f:
                        json.dump(config, f)
                    argv += ["--config", path]
                done = subprocess.run(argv, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(word, done.stderr)


class CardsAndCardReads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = support.Simulator("--card-wait-ms", "300")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.reset()

    def change(self, **settings):
        query = "&".join("%s=%s" % kv for kv in settings.items())
        status, body = self.sim.post("/__sim/ped?uniqueId=PED0001&" + query)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_cards_masked_as_a_switch_masks_them(self):
        cases = [
            # card, cents, status, message, pan
            ("visa", 1000, "APPROVED", "", "400000******0002"),
            ("mastercard", 1000, "APPROVED", "", "555555******4444"),
            ("declined", 1000, "DECLINED", "Insufficient funds",
             "400000******0069"),
            ("declined", 5102, "DECLINED", "Insufficient funds",
             "400000******0069"),
        ]
        for n, (card, cents, status, message, pan) in enumerate(cases):
            with self.subTest(card=card, cents=cents):
                self.change(card=card)
                code, body = transact(self.sim, cents, "C-%d" % n)
                self.assertEqual(code, 200)
                self.assertEqual(text_of(body, "status"), status)
                self.assertEqual(text_of(body, "declinedMessage"), message)
                self.assertEqual(text_of(body, "pan"), pan)

    def test_full_pan_when_asked(self):
        sim = support.Simulator("--full-pan", "--card", "mastercard")
        try:
            _, body = transact(sim, 1000)
            self.assertEqual(text_of(body, "pan"), "5555555555554444")
        finally:
            sim.stop()

    def test_card_reads(self):
        cases = [
            # settings, tracks present, fault code
            ({}, ["track1", "track2", "track3"], None),
            ({"tracks": "2"}, ["track2"], None),
            ({"tracks": "1,3"}, ["track1", "track3"], None),
            ({"card": "mastercard", "tracks": "12"}, ["track1", "track2"],
             None),
            ({"cardRead": "timeout"}, [], "E111"),
        ]
        for settings, tracks, fault in cases:
            with self.subTest(settings=settings):
                self.sim.reset()
                if settings:
                    self.change(**settings)
                started = time.monotonic()
                status, body = read_media(self.sim)
                present = [t for t in ("track1", "track2", "track3")
                           if text_of(body, t) is not None]
                self.assertEqual(present, tracks)
                if fault:
                    self.assertEqual(status, 500)
                    self.assertIn(b"<code>%s</code>" % fault.encode(), body)
                    self.assertIn(b"TIMEOUT", body)
                    self.assertGreaterEqual(time.monotonic() - started, 0.3)
                else:
                    self.assertEqual(status, 200)
        # Mastercard tracks name its own number and expiry.
        self.sim.reset()
        self.change(card="mastercard")
        _, body = read_media(self.sim)
        self.assertEqual(text_of(body, "track2"),
                         ";5555555555554444=29111010000000000000?")

    def test_reset_brings_back_the_configured_peds(self):
        self.change(online="false", card="declined")
        self.assertFalse(self.sim.status()["peds"][0]["online"])
        self.sim.reset()
        ped = self.sim.status()["peds"][0]
        self.assertEqual((ped["online"], ped["card"]), (True, "visa"))
        status, body = self.sim.post("/__sim/ped?uniqueId=NOPE&online=1")
        self.assertEqual(status, 400)
        self.assertIn(b"NOPE", body)


class BadRequests(unittest.TestCase):
    def test_request_lines_that_are_not_http(self):
        sim = support.Simulator()
        try:
            for line in (b"GARBAGE", b"GET", b"\x16\x03\x01 TLS"):
                with self.subTest(line=line):
                    with socket.create_connection(("127.0.0.1", sim.port),
                                                  timeout=10) as s:
                        s.sendall(line + b"\r\n\r\n")
                        answer = b""
                        while True:
                            chunk = s.recv(4096)
                            if not chunk:
                                break
                            answer += chunk
                    head, _, body = answer.partition(b"\r\n\r\n")
                    self.assertTrue(head.startswith(b"HTTP/1.1 400 "), answer)
                    length = re.search(rb"\r\nContent-Length: (\d+)", head)
                    self.assertIsNotNone(length, head)
                    self.assertEqual(int(length.group(1)), len(body))
            # The double still serves.
            self.assertEqual(sim.get("/__sim/requests/count"), b"0")
        finally:
            sim.stop()


class ThroughTheModule(unittest.TestCase):
    """What a POS sees of the variants, on each target."""

    @classmethod
    def setUpClass(cls):
        cls.targets = support.targets()
        if not cls.targets:
            raise unittest.SkipTest("no harness built")
        cls.sim = support.Simulator(
            "--card-wait-ms", "200",
            config={"peds": [
                {"uniqueId": "PED0001", "serialNumber": "SN80000001",
                 "terminalId": "T0001", "deviceName": "Counter 1",
                 "merchantId": False},
                {"uniqueId": "PED0002", "serialNumber": "SN80000002",
                 "terminalId": "T0002", "deviceName": "Counter 2",
                 "online": "false", "deviceDetails": False}]})

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def run_pos(self, target, *words):
        folder = support.artefact_folder("sim-module-" + target.name)
        logs, backup = os.path.join(folder, "logs"), os.path.join(folder,
                                                                  "backup")
        os.makedirs(logs)
        os.makedirs(backup)
        done = target.pos("--json", *(target.init(self.sim, logs, backup) +
                                      ["--"] + list(words)))
        self.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(l) for l in done.stdout.decode().splitlines()][1:]

    def test_discovery_of_a_ped_without_merchant(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                self.sim.reset()
                calls = self.run_pos(target, "discover")
                buffers = calls[0]["buffers"]
                # The merchant-less PED empties the merchant (the terminal
                # list named one); one without details gets the reader's
                # stand-in name.
                self.assertEqual(buffers["MerchantText"], "")
                self.assertEqual(
                    buffers["DeviceListText"],
                    "@@PED0001=T0001|SN80000001|Counter 1||true"
                    "@@PED0002=T0002|SN80000002|Unknown or Offline|M000123|false")

    def test_card_reads_and_cards(self):
        cases = [
            ({"tracks": "1,2"}, ["track", "track", ""], None),
            ({"cardRead": "timeout"}, ["", "", ""], "no track came back"),
        ]
        for target in self.targets:
            for settings, tracks, note in cases:
                with self.subTest(target=target.name, settings=settings):
                    self.sim.reset()
                    query = "&".join("%s=%s" % kv for kv in settings.items())
                    self.sim.post("/__sim/ped?uniqueId=PED0001&" + query)
                    buffers = self.run_pos(target, "read-card")[0]["buffers"]
                    got = [buffers["Track%d" % n] for n in (1, 2, 3)]
                    self.assertEqual([("track" if t else "") for t in got],
                                     tracks)
                    if note:
                        self.assertIn(note, self.run_pos(
                            target, "read-card")[0]["notes"][0])
            with self.subTest(target=target.name, card="declined"):
                self.sim.reset()
                self.sim.post("/__sim/ped?uniqueId=PED0001&card=declined")
                call = self.run_pos(target, "purchase", "10.00")[0]
                self.assertEqual(call["buffers"]["ResultText"], "DECLINED")
                self.assertEqual(call["buffers"]["ResponseText"],
                                 "Insufficient funds")
                self.assertIn("PAN=400000******0069",
                              call["buffers"]["ResultFields"])


if __name__ == "__main__":
    unittest.main()


def reversal(sim, original, reversal_id="R-1"):
    return post_soap(sim, "<v2:reversal><sourceId>TILL-1</sourceId>"
                          "<transactionId>%s</transactionId>"
                          "<originalTransactionId>%s</originalTransactionId>"
                          "<merchantId>M000123</merchantId><terminalId>T0001"
                          "</terminalId></v2:reversal>"
                          % (reversal_id, original))


def status_enquiry(sim, transaction_id):
    return post_soap(sim, "<v2:getTransactionStatus><sourceId>TILL-1"
                          "</sourceId><transactionId>%s</transactionId>"
                          "<merchantId>M000123</merchantId><terminalId>T0001"
                          "</terminalId></v2:getTransactionStatus>"
                          % transaction_id)


def journal(sim):
    lines = sim.get("/__sim/journal").decode().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


class LikeASwitch(unittest.TestCase):
    """A transactionId is taken once, every transact is journaled with its
    answer, a reversal is taken once per transaction; outcomes by the last
    two digits of any amount."""

    @classmethod
    def setUpClass(cls):
        cls.sim = support.Simulator("--ped-wait-ms", "400")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.reset()

    def test_a_repeated_transaction_id_is_refused_and_journaled(self):
        self.assertEqual(transact(self.sim, 1250, "T-1")[0], 200)
        status, body = transact(self.sim, 5100, "T-1")
        self.assertEqual(status, 500)
        self.assertEqual(text_of(body, "code"), "E112")
        # The first transaction stays what it was.
        status, body = status_enquiry(self.sim, "T-1")
        self.assertEqual((text_of(body, "status"), text_of(body, "amount")),
                         ("APPROVED", "1250"))
        rows = journal(self.sim)
        self.assertEqual([(r["transactionId"], r["amount"], r["status"])
                          for r in rows],
                         [("T-1", "1250", "APPROVED"),
                          ("T-1", "5100", "REFUSED")])
        self.assertIn("E112", rows[1]["answer"])
        orders = self.sim.status()["orders"]
        # Nothing of it was charged: noted, not flagged.
        self.assertIn("repeated transactionId T-1 refused",
                      orders[0]["notes"])
        self.assertEqual(orders[0]["flags"], [])

    def test_every_transact_is_journaled_with_its_answer(self):
        cases = [
            # cents, HTTP status (None: no answer), journal status, answer
            (5103, 500, "FAULT", "fault E500"),
            (5104, 503, "UNAVAILABLE", "HTTP 503"),
            (5105, None, "DROPPED", "connection closed"),
            (5109, None, "APPROVED", "then the connection closed"),
            (0, 500, "FAULT", "fault E107"),
        ]
        for n, (cents, http, status, answer) in enumerate(cases):
            with self.subTest(cents=cents):
                try:
                    got = transact(self.sim, cents, "J-%d" % n)[0]
                except Exception:  # the double closed the connection
                    got = None
                self.assertEqual(got, http)
                row = journal(self.sim)[-1]
                self.assertEqual((row["transactionId"], row["status"]),
                                 ("J-%d" % n, status))
                self.assertIn(answer, row["answer"])

    def test_reversals(self):
        transact(self.sim, 1250, "T-1")
        transact(self.sim, 1300, "T-2")
        cases = [
            # original, reversal id, HTTP status, fault code
            ("T-9", "R-1", 500, "E110"),  # unknown
            ("T-1", "R-1", 200, None),
            ("T-1", "R-2", 500, "E113"),  # already reversed
            ("T-2", "R-1", 200, None),    # the same reversal id again
        ]
        for original, rid, http, code in cases:
            with self.subTest(original=original, reversal=rid):
                status, body = reversal(self.sim, original, rid)
                self.assertEqual(status, http)
                self.assertEqual(text_of(body, "code"), code)
        orders = {o["order"]: o for o in self.sim.status()["orders"]}
        # The money is right: each reversal reversed what it named.
        self.assertIn("T-1 reversed 2 times", orders["O-T-1"]["notes"])
        self.assertIn("reversal id R-1 also reversed 1 other transaction(s)",
                      orders["O-T-2"]["notes"])
        self.assertEqual([o["flags"] for o in orders.values()], [[], []])

    def test_outcomes_by_the_last_two_digits(self):
        cases = [
            # cents, status, declinedMessage or fault code
            (791, "DECLINED", "Do not honour"),
            (12392, "DECLINED", "Cancelled by card holder"),
            (93, "DECLINED", "Incorrect PIN"),
            (1094, None, "E109"),
            (595, "DECLINED", "Insufficient funds"),
            (498, "DECLINED", "Expired card"),
            (299, "DECLINED", "TIMEOUT - no card presented at the PED"),
            (1290, "APPROVED", ""),
            (5101, "DECLINED", "Do not honour"),  # the exact amounts win
        ]
        for n, (cents, status, text) in enumerate(cases):
            with self.subTest(cents=cents):
                code, body = transact(self.sim, cents, "C-%d" % n)
                if status is None:
                    self.assertEqual((code, text_of(body, "code")),
                                     (500, text))
                else:
                    self.assertEqual(text_of(body, "status"), status)
                    self.assertEqual(text_of(body, "declinedMessage"), text)

    def test_refused_reversal_and_ped_wait(self):
        with self.assertRaises(Exception):
            transact(self.sim, 796, "L-1")  # approved, the answer lost
        status, body = reversal(self.sim, "L-1")
        self.assertEqual((status, text_of(body, "code")), (500, "E115"))
        self.assertEqual(text_of(status_enquiry(self.sim, "L-1")[1],
                                 "status"), "APPROVED")
        # .97: approved once the card holder is done; PENDING meanwhile.
        import threading
        answer = {}
        worker = threading.Thread(target=lambda: answer.update(
            result=transact(self.sim, 1997, "W-1")))
        started = time.time()
        worker.start()
        time.sleep(0.15)
        self.assertEqual(text_of(status_enquiry(self.sim, "W-1")[1],
                                 "status"), "PENDING")
        worker.join()
        self.assertGreaterEqual(time.time() - started, 0.4)
        self.assertEqual(text_of(answer["result"][1], "status"), "APPROVED")


class ModuleAgainstTheScenarios(unittest.TestCase):
    """What the module makes of the new outcomes, through the harness of
    each target: a till's view of each scenario."""

    def test_scenarios_through_the_module(self):
        targets = support.targets()
        if not targets:
            self.skipTest("no harness built")
        sim = support.Simulator("--ped-wait-ms", "300")
        try:
            for target in targets:
                folder = support.artefact_folder("sim-scenarios-" +
                                                 target.name)
                logs, backup = (os.path.join(folder, n)
                                for n in ("logs", "backup"))
                os.makedirs(logs)
                os.makedirs(backup)
                sim.reset()
                cases = [
                    # amount, order, ResultText, ResponseText holds
                    ("7.92", "S-1", "DECLINED", "Cancelled by card holder"),
                    ("7.93", "S-2", "DECLINED", "Incorrect PIN"),
                    ("7.94", "S-3", "ERROR", "E109"),
                    ("7.96", "S-4", "ERROR", "Exception"),
                    ("7.96", "S-4", "APPROVED", ""),  # the charge stood
                    ("7.97", "S-5", "APPROVED", ""),
                ]
                words = []
                for amount, order, _, _ in cases:
                    words += ["--", "purchase", amount, "--order", order]
                done = target.pos("--json", *(target.init(sim, logs, backup)
                                              + words))
                self.assertEqual(done.returncode, 0, done.stderr)
                calls = [json.loads(l) for l in
                         done.stdout.decode().splitlines()][1:]
                for call, (amount, order, result, text) in zip(calls, cases):
                    with self.subTest(target=target.name, amount=amount,
                                      order=order):
                        self.assertEqual(call["buffers"]["ResultText"],
                                         result)
                        self.assertIn(text, call["buffers"]["ResponseText"])
        finally:
            sim.stop()
