"""kestra-log on logs the module writes: the harness of each target runs a
day of payments against the switch double, then the log reader says per
payment what happened."""

import datetime
import json
import os
import subprocess
import time
import unittest

import support

# An answer the module cannot read: HTTP 200 with a body that is no XML.
UNREADABLE = b"<html><body>gateway busy</body></html"


def day_of_payments(target, sim, folder, env=None):
    """Writes one day's log: discovery, card read, an approval, a time-out
    with its reversal, a lost answer and its settling retry, an unreadable
    answer and its retry, a refund and a decline."""
    logs = os.path.join(folder, "logs")
    backup = os.path.join(folder, "backup")
    os.makedirs(logs)
    os.makedirs(backup)
    sim.reset()
    init = target.init(sim, logs, backup)
    runs = [
        ["discover", "--", "read-card", "--", "purchase", "12.50", "--order",
         "L-1", "--", "purchase", "51.02", "--order", "L-2", "--", "purchase",
         "51.09", "--order", "L-3", "--", "purchase", "51.09", "--order",
         "L-3"],
        ["purchase", "7.00", "--order", "L-4", "--till", "TILL-2", "--",
         "purchase", "7.00", "--order", "L-4", "--till", "TILL-2"],
        ["refund", "5.00", "--order", "L-5", "--", "purchase", "51.01",
         "--order", "L-6"],
    ]
    for index, words in enumerate(runs):
        if index == 1:
            sim.enqueue(UNREADABLE)
        done = target.pos(*(init + ["--"] + words), env=env)
        assert done.returncode == 0, done.stderr
    return logs


def parse(text):
    return [json.loads(line) for line in text.splitlines()]


class KestraLogOnModuleLogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.targets = support.targets()
        if not cls.targets:
            raise unittest.SkipTest("no harness built")
        cls.sim = support.Simulator()
        cls.logs = {}
        for target in cls.targets:
            folder = support.artefact_folder("kestra-log-" + target.name)
            cls.logs[target.name] = day_of_payments(target, cls.sim, folder)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def events(self, target, *options):
        rc, out, err = support.kestra_log("--json", *options,
                                          self.logs[target.name])
        self.assertEqual(rc, 0, err)
        return parse(out)

    def test_one_line_per_payment_discovery_and_card_read(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                events = self.events(target)
                self.assertEqual([e["kind"] for e in events],
                                 ["discovery", "card read"] + ["payment"] * 8)
                discovery, card = events[0], events[1]
                self.assertEqual(discovery["deviceCount"], 2)
                self.assertEqual(discovery["devices"],
                                 ["PED0001(online)", "PED0002(offline)"])
                self.assertEqual(card["tracks"], ["track1", "track2",
                                                  "track3"])
                rc, out, _ = support.kestra_log(self.logs[target.name])
                self.assertEqual(rc, 0)
                calls, _, attention = out.partition(
                    "\n\norders needing attention:\n")
                self.assertEqual(len(calls.splitlines()), 10, out)
                # The time-out's and the unreadable answer's files stay.
                self.assertEqual([l.split("  ")[0] for l in
                                  attention.splitlines()],
                                 ["order L-2", "order L-4"], out)

    def test_each_payment_as_it_happened(self):
        # (order, attempt, posted, result, reversal, file kept, settles)
        expected = [
            ("L-1", 0, "transact", "APPROVED", False, False, False),
            ("L-2", 0, "transact", "DECLINED", True, True, False),
            ("L-3", 0, "transact", "ERROR", True, True, False),
            ("L-3", 1, "status enquiry", "REVERSED", False, False, True),
            ("L-4", 0, "transact", None, None, True, False),
            ("L-4", 1, "status enquiry", None, None, None, True),
            ("L-5", 0, "transact", "APPROVED", False, False, False),
            ("L-6", 0, "transact", "DECLINED", False, False, False),
        ]
        for target in self.targets:
            payments = [e for e in self.events(target)
                        if e["kind"] == "payment"]
            attempts = {}
            for e in payments:
                attempts.setdefault(e["order"], []).append(e)
            for order, n, posted, result, reversal, kept, settles in expected:
                with self.subTest(target=target.name, order=order, attempt=n):
                    e = attempts[order][n]
                    self.assertEqual(e["posted"], posted)
                    if result is not None:
                        self.assertEqual(e["result"], result)
                    if reversal is not None:
                        self.assertEqual(e["reversalPosted"], reversal)
                    if kept is not None:
                        self.assertEqual(e["recoveryFileKept"], kept, e)
                    if settles:
                        first = attempts[order][0]
                        self.assertEqual(e["settles"], first["transactionId"])
                        self.assertEqual(e["settlesTime"], first["time"])
                        # The attempt names the call that settled it.
                        self.assertEqual(first["settledByTime"], e["time"])
                        self.assertEqual(first["settledResult"],
                                         e["switchSaid"])
                    else:
                        self.assertIsNone(e["settles"])

    def test_details_of_the_hard_cases(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                by_order = {}
                for e in self.events(target):
                    by_order.setdefault(e.get("order"), []).append(e)
                approved = by_order["L-1"][0]
                self.assertEqual(approved["amount"], 12.5)
                self.assertRegex(approved["stan"], r"^\d{6}$")
                self.assertRegex(approved["rrn"], r"^\d{12}$")
                # Card data only as the log holds it: masked.
                self.assertEqual(approved["card"], "400000******0002")
                timeout = by_order["L-2"][0]
                self.assertIn("TIMEOUT", timeout["message"])
                lost = by_order["L-3"][0]
                self.assertFalse(lost["answered"])
                self.assertTrue(lost["recoveryFileKeptSeen"])
                self.assertIn("Exception", lost["message"])
                unreadable = by_order["L-4"][0]
                self.assertEqual(unreadable["till"], "TILL-2")
                self.assertTrue(unreadable["answered"])
                self.assertNotEqual(unreadable["result"], "APPROVED")
                refund = by_order["L-5"][0]
                self.assertEqual(refund["amount"], -5.0)
                self.assertEqual(refund["type"], "Refund")

    def test_order_filter_keeps_the_settling_call(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                rc, out, _ = support.kestra_log("--order", "L-3",
                                                self.logs[target.name])
                lines = out.splitlines()
                self.assertEqual(rc, 0)
                self.assertEqual(len(lines), 2, out)
                self.assertIn("posted transact", lines[0])
                self.assertIn("reversal posted", lines[0])
                self.assertIn("recovery file kept", lines[0])
                self.assertIn("no answer to the transact in the log",
                              lines[0])
                self.assertRegex(lines[0], r"settled by the call of \S+ \S+ "
                                           r"-> REVERSED$")
                self.assertIn("posted status enquiry", lines[1])
                self.assertIn("order L-3", lines[1])
                self.assertIn("asks about the attempt of", lines[1])
                rc, out, err = support.kestra_log("--order", "NO-SUCH",
                                                  self.logs[target.name])
                self.assertEqual((rc, out), (1, ""))
                self.assertIn("no payment of order NO-SUCH", err)

    def test_since_filter(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                events = self.events(target)
                l2 = [e for e in events if e.get("order") == "L-2"][0]
                since = datetime.datetime.fromisoformat(l2["time"])
                cases = [
                    (since.strftime("%Y-%m-%d %H:%M:%S.%f")[:-3], None),
                    (l2["time"], None),
                ]
                for text, _ in cases:
                    later = self.events(target, "--since", text)
                    self.assertEqual(later[0]["order"], "L-2", text)
                    self.assertEqual(len(later), 7, text)
                # A time of day alone is taken on the newest line's day.
                day = self.events(target, "--since", "00:00")
                self.assertEqual(len(day), len(events))
                rc, _, err = support.kestra_log("--since", "soon",
                                                self.logs[target.name])
                self.assertEqual(rc, 2)
                self.assertIn("--since", err)


class KestraLogModuleAndTrafficApart(unittest.TestCase):
    """A log folder without its closing separator puts the module log
    beside the folder and the traffic log inside it; read together they
    tell the same story."""

    def test_two_files_read_as_one(self):
        targets = support.targets()
        if not targets:
            self.skipTest("no harness built")
        sim = support.Simulator()
        try:
            for target in targets:
                with self.subTest(target=target.name):
                    folder = support.artefact_folder("kestra-log-apart-" +
                                                     target.name)
                    backup = os.path.join(folder, "backup")
                    os.makedirs(backup)
                    os.makedirs(os.path.join(folder, "logs"))
                    init = target.init(sim, os.path.join(folder, "logs"),
                                       backup)
                    init[7] = init[7][:-1]  # no closing separator
                    sim.reset()
                    done = target.pos(*(init + [
                        "--", "purchase", "51.02", "--order", "S-1",
                        "--", "purchase", "51.09", "--order", "S-2",
                        "--", "purchase", "51.09", "--order", "S-2"]))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    files = sorted(
                        os.path.join(folder, n) for n in os.listdir(folder)
                        if n.endswith(".log")) + sorted(
                        os.path.join(folder, "logs", n)
                        for n in os.listdir(os.path.join(folder, "logs")))
                    self.assertEqual(len(files), 2, files)
                    for order in (files, files[::-1]):
                        rc, out, err = support.kestra_log("--json", *order)
                        self.assertEqual(rc, 0, err)
                        got = [(e["order"], e["posted"], e["result"],
                                e["reversalPosted"], e["recoveryFileKept"])
                               for e in parse(out)]
                        self.assertEqual(got, [
                            ("S-1", "transact", "DECLINED", True, True),
                            ("S-2", "transact", "ERROR", True, True),
                            ("S-2", "status enquiry", "REVERSED", False,
                             False)])
        finally:
            sim.stop()


class KestraLogTwoTillsInOneFile(unittest.TestCase):
    """Two tills share one log folder, and their calls overlap: both wait
    for a slow card holder, the first answer reaching the first till while
    the second waits; then the second runs three more. Native only:
    wine 8 does not append atomically across processes, so its lines may
    mix within a line."""

    def test_overlapping_calls_keep_their_own_lines(self):
        native = [t for t in support.targets() if t.name == "native"]
        if not native:
            self.skipTest("native harness not built")
        target = native[0]
        sim = support.Simulator("--slow-ms", "2000")
        try:
            folder = support.artefact_folder("kestra-log-two-tills")
            logs, backup = (os.path.join(folder, n) for n in ("logs",
                                                              "backup"))
            os.makedirs(logs)
            os.makedirs(backup)
            init = target.init(sim, logs, backup)
            slow = subprocess.Popen(
                [target.program] + init +
                ["--", "purchase", "51.06", "--order", "A-1", "--till",
                 "TILL-A"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            # Until the slow call has posted, the other till waits.
            for _ in range(100):
                if sim.get("/__sim/requests/count") == b"1":
                    break
                time.sleep(0.02)
            fast = target.pos(*(init + [
                "--", "purchase", "51.06", "--order", "B-0", "--till",
                "TILL-B",
                "--", "purchase", "51.09", "--order", "B-1", "--till",
                "TILL-B", "--", "purchase", "51.09", "--order", "B-1",
                "--till", "TILL-B", "--", "purchase", "12.00", "--order",
                "B-2", "--till", "TILL-B"]))
            self.assertEqual(fast.returncode, 0, fast.stderr)
            self.assertEqual(slow.wait(60), 0)
        finally:
            sim.stop()
        rc, out, err = support.kestra_log("--json", logs)
        self.assertEqual(rc, 0, err)
        got = [(e["order"], e["till"], e["posted"], e["result"], e["stan"],
                e["reversalPosted"], e["recoveryFileKept"])
               for e in parse(out)]
        # The first till posted first: the switch numbered it 000001.
        self.assertEqual(got, [
            ("A-1", "TILL-A", "transact", "APPROVED", "000001", False, False),
            ("B-0", "TILL-B", "transact", "APPROVED", "000002", False, False),
            ("B-1", "TILL-B", "transact", "ERROR", "", True, True),
            ("B-1", "TILL-B", "status enquiry", "REVERSED", "", False,
             False),
            ("B-2", "TILL-B", "transact", "APPROVED", "000004", False,
             False)])


class KestraLogRegionalSeparators(unittest.TestCase):
    """A log written under a locale with other separators (dots in the
    date, a comma before the cents) reads the same."""

    def test_german_locale(self):
        native = [t for t in support.targets() if t.name == "native"]
        if not native:
            self.skipTest("native harness not built")
        locales = subprocess.run(["locale", "-a"], capture_output=True,
                                 text=True).stdout.lower()
        if "de_de.utf8" not in locales:
            self.skipTest("de_DE.UTF-8 locale missing")
        sim = support.Simulator()
        try:
            folder = support.artefact_folder("kestra-log-de")
            logs = day_of_payments(native[0], sim, folder,
                                   env={"LC_ALL": "de_DE.UTF-8"})
        finally:
            sim.stop()
        with open(os.path.join(logs, os.listdir(logs)[0]), "rb") as f:
            first = f.readline()
        self.assertRegex(first, rb"^\d\d\.\d\d\.\d{4} ")
        rc, out, err = support.kestra_log("--json", logs)
        self.assertEqual(rc, 0, err)
        events = parse(out)
        self.assertEqual(len(events), 10)
        refund = [e for e in events if e.get("order") == "L-5"][0]
        self.assertEqual(refund["amount"], -5.0)
        self.assertEqual(refund["approvedAmount"], "5,00")


class KestraLogReading(unittest.TestCase):
    """What the reader does with files that are not a clean day's log."""

    LOG = (
        "22/12/2026 10:00:00:000: " + "*" * 129 + "\r\n"
        "22/12/2026 10:00:00:001: Starting KestraSwitch Purchase -  "
        "TillID/TranID: T1/77, Amount: 3.00\r\n"
        "22/12/2026 10:00:00:002: Creating Request Backup for FailOver "
        "Check\r\n"
        "22/12/2026 10:00:00:003: POS->KestraSwitch: http://h:1/p:"
        "<e><v2:transact><sourceId>T1</sourceId><transactionId>77"
        "</transactionId><amount>300</amount><merchantOrderNumber>A&amp;B"
        "</merchantOrderNumber></v2:transact></e>\r\n"
        "22/12/2026 10:00:00:004: KestraSwitch->POS: <e><transactResponse>"
        "<pan>411111******1111</pan><status>APPROVED</status>"
        "</transactResponse></e>\r\n"
        "a line without a time, as a crash may leave one\r\n"
        "22/12/2026 10:00:00:005: Releasing Interfaces\r\n"
        "22/12/2026 10:00:00:006: KestraSwitch Result -  Result/Response: "
        "APPROVED/a/b, STAN/RRN: 1/2, Amount: 3.00\r\n")

    def run_on(self, name, data):
        folder = support.artefact_folder("kestra-log-reading")
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        rc, out, err = support.kestra_log("--json", path)
        self.assertEqual(rc, 0, err)
        return parse(out)

    def test_line_ends_and_stray_lines(self):
        cases = [
            ("crlf", self.LOG.encode()),
            ("lf only", self.LOG.replace("\r\n", "\n").encode()),
            ("cp1252 bytes", self.LOG.replace("a/b", "caf\xe9/b")
             .encode("cp1252")),
            ("unfinished call", self.LOG.rsplit("22/12/2026 10:00:00:005",
                                                1)[0].encode()),
        ]
        for name, data in cases:
            with self.subTest(name):
                events = self.run_on("KestraSwitch-20261222.log", data)
                self.assertEqual(len(events), 1)
                e = events[0]
                self.assertEqual(e["order"], "A&B")
                self.assertEqual(e["transactionId"], "77")
                self.assertEqual(e["card"], "411111******1111")
                if name == "unfinished call":
                    self.assertIsNone(e["result"])
                else:
                    self.assertEqual(e["result"], "APPROVED")
                    # The message may hold the separator itself.
                    self.assertEqual(e["message"], "a/b" if "caf" not in
                                     e["message"] else "caf\xe9/b")
                    self.assertEqual((e["stan"], e["rrn"]), ("1", "2"))

    def test_whether_the_recovery_file_stays(self):
        def call(operation, status_line, result):
            lines = [
                "Starting KestraSwitch Purchase -  TillID/TranID: T1/9, "
                "Amount: 1.00",
                "Backup file Found. Checking Previous Transaction"
                if operation == "getTransactionStatus" else
                "Creating Request Backup for FailOver Check",
                "POS->KestraSwitch: http://h:1/p:<e><v2:%s><sourceId>T1"
                "</sourceId><transactionId>9</transactionId></v2:%s></e>"
                % (operation, operation)]
            if status_line:
                lines.append("Failed on Request (Retry: 1: " + status_line)
            lines.append("KestraSwitch Result -  Result/Response: " + result +
                         ", STAN/RRN: /, Amount: ")
            return "".join("22/12/2026 10:00:00:%03d: %s\r\n" % (i, l)
                           for i, l in enumerate(lines)).encode()
        fault = "HTTP/1.1 500 Internal Server Error"
        cases = [
            # what, operation, status line, result line, kept
            ("pending", "transact", "", "PENDING/in progress", True),
            ("approval mentioning a time-out", "transact", "",
             "APPROVED/TIMEOUT ignored", False),
            ("decline with a time-out", "transact", "",
             "DECLINED/Card read timeout", True),
            ("reversed", "getTransactionStatus", "",
             "REVERSED/Transaction reversed", False),
            ("fault answering a transact", "transact", fault,
             "ERROR/E500: host down", False),
            ("fault answering the stored enquiry", "getTransactionStatus",
             fault, "ERROR/E110: Unknown transaction", True),
            ("answer without outcome", "transact", "",
             "ERROR/The switch's answer held no outcome: it is not XML", True),
            ("unknown word", "transact", "", "ON HOLD/", True),
        ]
        for name, operation, status_line, result, kept in cases:
            with self.subTest(name):
                e = self.run_on("KestraSwitch-20261222.log",
                                call(operation, status_line, result))[0]
                self.assertEqual(e["recoveryFileKept"], kept, e)
                self.assertFalse(e["recoveryFileKeptSeen"])

    def test_missing_file_is_a_usage_error(self):
        rc, _, err = support.kestra_log("/no/such/KestraSwitch.log")
        self.assertEqual(rc, 2)
        self.assertIn("no such log", err)


if __name__ == "__main__":
    unittest.main()


class KestraLogOnTheSuitesLogs(unittest.TestCase):
    """Every log the module test suites left (fault matrix, crash points,
    settings, ...) reads without a failure, one JSON object per line. Runs
    after the suites in the test run; skipped when none ran."""

    def test_every_left_log_reads(self):
        folders = [os.path.join(support.ROOT, "build", target, "test-run",
                                "files")
                   for target in ("native", "sanitize", "windows")]
        files = []
        for folder in folders:
            for parent, _, names in os.walk(folder):
                files.extend(os.path.join(parent, n) for n in names
                             if n.endswith(".log"))
        if not files:
            self.skipTest("no suite has left its logs")
        rc, out, err = support.kestra_log("--json", *files)
        self.assertEqual(rc, 0, err)
        events = parse(out)
        payments = [e for e in events if e["kind"] == "payment"]
        self.assertTrue(payments)
        for e in payments:
            if e["posted"] == "status enquiry":
                self.assertTrue(e["settles"], e)
            if e["result"] is not None:
                self.assertIn(e["recoveryFileKept"], (True, False, None))
