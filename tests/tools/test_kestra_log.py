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
                # The unreadable answer's file stays; the time-out's
                # confirmed reversal settled its order.
                lines = attention.splitlines()
                self.assertEqual([l.split("  ")[0] for l in lines],
                                 ["order L-4"], out)
                self.assertIn("!! needs a person: outcome unknown", lines[0])

    def test_each_payment_as_it_happened(self):
        # (order, attempt, posted, result, reversal, file kept, settles)
        expected = [
            ("L-1", 0, "transact", "APPROVED", False, False, False),
            # The time-out's reversal confirmed: its file settled.
            ("L-2", 0, "transact", "DECLINED", True, False, False),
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
                self.assertEqual(len(lines), 5, out)
                # The order's verdict, also when nothing needs a person.
                self.assertEqual(lines[2:4], ["", "verdict:"])
                self.assertRegex(lines[4], r"^order L-3  nothing stands  "
                                           r"2 call\(s\) from ")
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
                            ("S-1", "transact", "DECLINED", True, False),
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
        target = support.native_target()
        sim = support.Simulator("--slow-ms", "2000")
        try:
            folder, logs, backup = support.log_folders("kestra-log-two-tills")
            init = target.init(sim, logs, backup)
            slow = subprocess.Popen(
                [target.program] + init +
                ["--", "purchase", "51.06", "--order", "A-1", "--till",
                 "TILL-A"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            # Until the slow call has posted, the other till waits.
            sim.wait_for_requests(1, seconds=2)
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
        target = support.native_target()
        locales = subprocess.run(["locale", "-a"], capture_output=True,
                                 text=True).stdout.lower()
        if "de_de.utf8" not in locales:
            self.skipTest("de_DE.UTF-8 locale missing")
        sim = support.Simulator()
        try:
            folder = support.artefact_folder("kestra-log-de")
            logs = day_of_payments(target, sim, folder,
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

    def test_a_log_that_starts_in_the_middle_of_a_call(self):
        # Only the result line of the first call survived: still a payment.
        tail = self.LOG[self.LOG.index("22/12/2026 10:00:00:006"):]
        events = self.run_on("KestraSwitch-20261222.log",
                             (tail + self.LOG).encode())
        self.assertEqual([(e["result"], e["order"]) for e in events],
                         [("APPROVED", None), ("APPROVED", "A&B")])
        self.assertEqual(events[0]["notes"],
                         ["only its result line is in the log"])

    def test_result_lines_the_log_cannot_place(self):
        def call(till, tran, ms):
            return [
                (ms, "Starting KestraSwitch Purchase -  TillID/TranID: "
                     "%s/%s, Amount: 1.00" % (till, tran)),
                (ms + 1, "POS->KestraSwitch: http://h:1/p:<e><v2:transact>"
                         "<sourceId>%s</sourceId><transactionId>%s"
                         "</transactionId><amount>100</amount>"
                         "<merchantOrderNumber>O-%s</merchantOrderNumber>"
                         "</v2:transact></e>" % (till, tran, tran))]
        lost = "ERROR/<error><message>Exception 2 -nothing</message></error>"
        other = "ERROR/<error><message>Exception 7 -timed out</message>" \
            "</error>"
        result = "KestraSwitch Result -  Result/Response: %s, STAN/RRN: /, " \
            "Amount: "
        cases = [
            # what, second result, notes expected on both calls
            ("both say the same", lost, "say the same"),
            ("they differ", other, "the log cannot tell"),
        ]
        for name, second, note in cases:
            with self.subTest(name):
                lines = call("A", "1", 0) + call("B", "2", 10) + [
                    (20, result % lost), (21, result % second)]
                text = "".join("22/12/2026 10:00:00:%03d: %s\r\n" % l
                               for l in lines)
                events = self.run_on("KestraSwitch-20261222.log",
                                     text.encode())
                self.assertEqual(len(events), 2)
                for e in events:
                    self.assertTrue(any(note in n for n in e["notes"]), e)
                if name == "both say the same":
                    self.assertEqual([e["result"] for e in events],
                                     ["ERROR", "ERROR"])
                else:
                    self.assertEqual([e["result"] for e in events],
                                     [None, None])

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


def module_path(target, faults=False):
    """The shipped module or the crash-test build, as the harness there
    names it."""
    if target.windows:
        return "MavonKestraSwitch_faults.dll" if faults else \
            "MavonKestraSwitch.dll"
    folder = os.path.join(support.ROOT, "build", "native")
    return os.path.join(folder, "tests", "libMavonKestraSwitch_faults.so") \
        if faults else os.path.join(folder, "libMavonKestraSwitch.so")


def host_path(target, path):
    return "Z:" + os.path.abspath(path).replace("/", "\\") if target.windows \
        else os.path.abspath(path)


def fault_point(target, init, words, folder, before, last=True):
    """The number of the fault point named before (the last one that comes
    before the first point named `until`, see below) in a run of words."""
    points = os.path.join(folder, "points.txt")
    done = target.pos("--module", module_path(target, True),
                      *(init + ["--"] + words),
                      env={"KESTRA_FAULT_POINT_LOG": host_path(target,
                                                               points)})
    assert done.returncode == 0, done.stderr
    with open(points) as f:
        names = [line.split(" ", 1) for line in f.read().splitlines()]
    os.unlink(points)
    return before(names)


def last_log_append_before_delete(names):
    delete = [int(n) for n, what in names if what == "before file delete"][0]
    return max(int(n) for n, what in names
               if what == "before log append" and int(n) < delete)


def after_first_send(names):
    return [int(n) for n, what in names if what == "after http send"][0]


class KestraLogHardCases(unittest.TestCase):
    """The cases support meets after a crash, a retry or a damaged file, on
    logs both targets write: a till killed after its approval's answer was
    logged but before its result line (the crash-test build of the module
    ends the process there), a result line cut, a start line damaged, a start
    line cut at the log's longest line, a reversal answered by a fault, a
    retry that settles another amount than it asks."""

    @classmethod
    def setUpClass(cls):
        cls.targets = support.targets()
        if not cls.targets:
            raise unittest.SkipTest("no harness built")
        cls.sim = support.Simulator("--slow-ms", "300")
        cls.logs = {}
        try:
            for target in cls.targets:
                cls.logs[target.name] = cls.write_day(target)
        finally:
            cls.sim.stop()

    @classmethod
    def write_day(cls, target):
        folder = support.artefact_folder("kestra-log-hard-" + target.name)
        logs, backup = (os.path.join(folder, n) for n in ("logs", "backup"))
        os.makedirs(logs)
        os.makedirs(backup)
        cls.sim.reset()
        init = target.init(cls.sim, logs, backup)
        scratch = os.path.join(folder, "scratch")
        os.makedirs(scratch)
        # Where the kill points lie, counted on a throw-away folder.
        probe = target.init(cls.sim, scratch, scratch)
        before_result = fault_point(
            target, probe, ["purchase", "3.00", "--order", "P-1"], scratch,
            last_log_append_before_delete)
        after_send = fault_point(
            target, probe, ["purchase", "3.00", "--order", "P-2"], scratch,
            after_first_send)
        cls.sim.reset()

        def killed(point, words):
            done = target.pos("--module", module_path(target, True),
                              *(init + ["--"] + words),
                              env={"KESTRA_FAULT_POINT": str(point)})
            assert done.returncode == 86, (done.returncode, done.stderr)

        def run(*groups):
            words = []
            for g in groups:
                words += ["--"] + list(g)
            done = target.pos(*(init + words))
            assert done.returncode == 0, done.stderr

        killed(before_result, ["purchase", "12.50", "--order", "RK-1"])
        run(["refund", "5.00", "--order", "RK-2"],
            ["purchase", "51.01", "--order", "RK-3"],
            ["purchase", "20.00", "--order", "RK-4"],
            # approved, the answer lost, its reversal refused by a fault
            ["purchase", "7.96", "--order", "RK-5"],
            ["purchase", "12.50", "--order", "RK-1"])
        killed(after_send, ["purchase", "51.06", "--order", "RK-6"])
        time.sleep(0.5)  # the slow approval is done
        run(["purchase", "20.00", "--order", "RK-6"])
        # A transaction id longer than the log's longest line: the start
        # line is cut (a script: wine's command lines are shorter).
        script = os.path.join(folder, "long.txt")
        with open(script, "w") as f:
            f.write(" ".join("'%s'" % w for w in init) + "\n"
                    "purchase 7.00 --order RK-7 --tran " + "T" * 70000 + "\n")
        done = target.pos("script", host_path(target, script))
        assert done.returncode == 0, done.stderr
        return logs

    def read(self, path, *options):
        rc, out, err = support.kestra_log("--json", *options, path)
        self.assertEqual(rc, 0, err)
        return parse(out)

    def damaged_copy(self, target, name, damage):
        """The day's log with one damage done, in a folder of its own."""
        source = self.logs[target.name]
        folder = support.artefact_folder("kestra-log-%s-%s" % (name,
                                                               target.name))
        for n in os.listdir(source):
            with open(os.path.join(source, n), "rb") as f:
                data = f.read()
            with open(os.path.join(folder, n), "wb") as f:
                f.write(damage(data))
        return folder

    @staticmethod
    def cut_result_of(order_amount):
        def damage(data):
            # The result line after the transact of that amount, cut in its
            # middle with its line end lost: the next line is glued to it.
            at = data.index(b"<amount>%s</amount>" % order_amount)
            start = data.index(b"KestraSwitch Result", at)
            end = data.index(b"\r\n", start)
            return data[:start + 30] + data[end + 2:]
        return damage

    @staticmethod
    def damage_start_of(amount_text):
        def damage(data):
            at = data.index(b"Amount: %s\r\n" % amount_text)
            start = data.rindex(b"Starting KestraSwitch", 0, at)
            return data[:start] + b"Starting KestraSw\x00\xff#" + \
                data[at + len(b"Amount: %s" % amount_text):]
        return damage

    def calls(self, events):
        by = {}
        for e in events:
            if e["kind"] == "payment":
                by.setdefault(e["order"], []).append(e)
        return by

    def test_each_call_keeps_its_own_outcome(self):
        for target in self.targets:
            logs = {
                "intact": self.logs[target.name],
                "cut result line": self.damaged_copy(
                    target, "cut", self.cut_result_of(b"500")),
                "damaged start line": self.damaged_copy(
                    target, "start", self.damage_start_of(b"51.01")),
            }
            for name, path in logs.items():
                with self.subTest(target=target.name, log=name):
                    by = self.calls(self.read(path))
                    killed, retry = by["RK-1"]
                    # The killed till: its answer stands, its call ended
                    # with the till's next start.
                    self.assertEqual(killed["end"], "the till stopped")
                    self.assertIsNone(killed["result"])
                    self.assertEqual(killed["switchSaid"], "APPROVED")
                    self.assertTrue(killed["recoveryFileKept"])
                    self.assertEqual(retry["posted"], "status enquiry")
                    self.assertEqual(retry["result"], "APPROVED")
                    self.assertEqual(retry["stan"], killed["stan"])
                    refund = by["RK-2"][0]
                    self.assertEqual(refund["amount"], -5.0)
                    self.assertEqual(refund["switchSaid"], "APPROVED")
                    if name == "cut result line":
                        self.assertIsNone(refund["result"])
                        self.assertEqual(refund["end"], "the till stopped")
                    else:
                        self.assertEqual(refund["result"], "APPROVED")
                    declined = by["RK-3"][0]
                    self.assertEqual(declined["result"], "DECLINED")
                    self.assertEqual(declined["startLineDamaged"],
                                     name == "damaged start line")
                    approved = by["RK-4"][0]
                    self.assertEqual(approved["result"], "APPROVED")
                    stans = [killed["stan"], refund["stan"], approved["stan"]]
                    self.assertEqual(len(set(stans)), 3, stans)
                    # The 500 answered the reversal, not the transact: the
                    # file stays, the outcome is not known.
                    unknown = by["RK-5"][0]
                    self.assertEqual(unknown["result"], "ERROR")
                    self.assertFalse(unknown["answered"])
                    self.assertTrue(unknown["reversalPosted"])
                    self.assertTrue(unknown["recoveryFileKept"])
                    self.assertIsNone(unknown["switchSaid"])
                    self.assertEqual(unknown["reversalAnswer"], "fault")
                    long_call = [e for e in by[None] if e["transactionId"]
                                 .startswith("TTTT")][0]
                    self.assertEqual(long_call["result"], "APPROVED")
                    self.assertTrue(long_call["startLineDamaged"])

    def test_verdicts_per_order(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                orders = {o["order"]: o for o in
                          self.read(self.logs[target.name], "--orders")}
                self.assertEqual(len(orders["RK-1"]["standing"]), 1)
                self.assertEqual(orders["RK-1"]["flags"], [])
                self.assertEqual([s["amount"] for s in
                                  orders["RK-2"]["standing"]], [5.0])
                self.assertEqual(orders["RK-3"]["standing"], [])
                flags = " ".join(orders["RK-5"]["flags"])
                self.assertIn("outcome unknown", flags)
                # The folder the module's initialisation line names is
                # read without being given.
                self.assertIn("the recovery file", flags)
                self.assertRegex(orders["RK-5"]["recoveryFileStaleAt"],
                                 r"^\d{4}-\d\d-\d\d \d\d:\d\d$")
                # The file is claimed where the recovery folder shows it.
                backup = os.path.join(os.path.dirname(
                    self.logs[target.name]), "backup")
                read = {o["order"]: o for o in self.read(
                    self.logs[target.name], "--orders", "--recovery",
                    backup)}
                kept = read["RK-5"]["recoveryFile"]
                # (On Windows an upper-case order's name ends in a hash.)
                self.assertRegex(os.path.basename(kept["path"]),
                                 r"^AOOLLP18723_RK-5(%~[0-9A-F]+)?\.cfx$")
                self.assertIn("the recovery file %s is kept" % kept["path"],
                              " ".join(read["RK-5"]["flags"]))
                self.assertIn("asked 20.00, the switch approved 51.06",
                              " ".join(orders["RK-6"]["flags"]))
                attention = [o["order"] for o in
                             self.read(self.logs[target.name],
                                       "--attention")]
                # The long call's order number was cut from its transact.
                self.assertEqual(sorted(attention)[1:], ["RK-5", "RK-6"])
                self.assertTrue(attention and sorted(attention)[0]
                                .startswith("? (tran TTTT"), attention)
                rc, out, err = support.kestra_log("--csv", "--totals",
                                                  self.logs[target.name])
                self.assertEqual(rc, 0, err)
                head, row = out.splitlines()[:2]
                self.assertTrue(head.startswith("day,till,calls,"), head)
                totals = dict(zip(head.split(","), row.split(",")))
                # 12.50 + 20.00 + 51.06 + 7.00 charged, 5.00 refunded.
                self.assertEqual(totals["charged"], "90.56")
                self.assertEqual(totals["refunded"], "5.00")


class KestraLogTwoTillsWithARetry(unittest.TestCase):
    """Two tills overlap in one log, one of them retrying an HTTP 503 while
    the other waits for a slow card holder: each keeps its own outcome.
    Native only (wine 8 does not append atomically across processes)."""

    def test_the_retry_does_not_swap_outcomes(self):
        target = support.native_target()
        sim = support.Simulator()
        try:
            folder, logs, backup = support.log_folders("kestra-log-two-tills-retry")
            init = target.init(sim, logs, backup)
            # Till A meets HTTP 503 and waits a second before its retry;
            # till B is approved meanwhile.
            retrying = subprocess.Popen(
                [target.program] + init +
                ["--", "purchase", "51.04", "--order", "A-1", "--till",
                 "TILL-A"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            sim.wait_for_requests(1, seconds=2)
            quick = target.pos(*(init + [
                "--", "purchase", "12.00", "--order", "B-1", "--till",
                "TILL-B"]))
            self.assertEqual(quick.returncode, 0, quick.stderr)
            self.assertEqual(retrying.wait(60), 0)
        finally:
            sim.stop()
        rc, out, err = support.kestra_log("--json", logs)
        self.assertEqual(rc, 0, err)
        got = sorted((e["order"], e["till"], e["result"], e["stan"])
                     for e in parse(out))
        self.assertEqual(got, [("A-1", "TILL-A", "ERROR", ""),
                               ("B-1", "TILL-B", "APPROVED", "000001")])


class KestraLogOptions(unittest.TestCase):
    """--since and --until as printed and as logged, an unknown order."""

    LOG = "".join(
        "22/12/2026 10:00:%02d:%03d: %s\r\n" % (n, ms, text)
        for n in range(3) for ms, text in (
            (0, "Starting KestraSwitch Purchase -  TillID/TranID: T1/%d, "
                "Amount: 1.00" % n),
            (5, "POS->KestraSwitch: http://h:1/p:<e><v2:transact><sourceId>"
                "T1</sourceId><transactionId>%d</transactionId><amount>100"
                "</amount><merchantOrderNumber>O-%d</merchantOrderNumber>"
                "</v2:transact></e>" % (n, n)),
            (9, "KestraSwitch Result -  Result/Response: DECLINED/no, "
                "STAN/RRN: /, Amount: ")))

    def test_time_window_and_order(self):
        folder = support.artefact_folder("kestra-log-options")
        path = os.path.join(folder, "KestraSwitch-20261222.log")
        with open(path, "w", newline="") as f:
            f.write(self.LOG)
        cases = [
            (["--since", "2026-12-22 10:00:01.000"], ["O-1", "O-2"]),
            (["--since", "2026-12-22 10:00:00.001"], ["O-1", "O-2"]),
            (["--until", "2026-12-22 10:00:01.000"], ["O-0"]),
            (["--since", "22/12/2026 10:00:01:000",
              "--until", "22/12/2026 10:00:02:000"], ["O-1"]),
            (["--since", "10:00:02"], ["O-2"]),
            (["--order", "O-1"], ["O-1"]),
        ]
        for options, orders in cases:
            with self.subTest(options=options):
                rc, out, err = support.kestra_log("--json", *options, path)
                self.assertEqual(rc, 0, err)
                self.assertEqual([e["order"] for e in parse(out)
                                  if e["kind"] == "payment"], orders)
        rc, out, err = support.kestra_log("--order", "O-9", path)
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("no payment of order O-9", err)
