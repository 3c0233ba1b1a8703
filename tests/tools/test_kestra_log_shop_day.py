"""kestra-log on the cases a shop's day brings: a second call for an order
refused while the first waits, tills of two folders failing at once, two
tills sending one transaction id, an order whose retry sent only its stored
enquiry, a till killed after its approval, and many tills sharing one log."""

import contextlib
import io
import json
import os
import subprocess
import sys
import unittest

import support
import test_kestra_log as logs_of

sys.path.insert(0, os.path.join(support.ROOT, "bench", "tools"))
import kestra_log_bench  # noqa: E402  (the benchmark's log writer)


def parse(text):
    return [json.loads(line) for line in text.splitlines()]


def read(*args):
    rc, out, err = support.kestra_log("--json", *args)
    assert rc == 0, err
    return parse(out)


def payments(events):
    return sorted((e for e in events if e["kind"] == "payment"),
                  key=lambda e: e["time"])


class Till:
    """The harness of one target, on a log and a recovery folder."""

    def __init__(self, target, sim, logs, backup):
        self.target = target
        self.init = target.init(sim, logs, backup)

    def argv(self, words):
        return self.target.prefix + [self.target.program] + self.init + \
            ["--"] + list(words)

    def start(self, *words):
        return subprocess.Popen(self.argv(words), cwd=self.target.cwd,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def run(self, *words):
        done = self.target.pos(*(self.init + ["--"] + list(words)))
        assert done.returncode == 0, done.stderr
        return done


class ShopDay(unittest.TestCase):
    """Tills run side by side as processes. Calls that share one file run
    natively only: wine 8 does not append atomically across processes."""

    @classmethod
    def setUpClass(cls):
        cls.targets = support.targets()
        if not cls.targets:
            raise unittest.SkipTest("no harness built")
        cls.sim = support.Simulator("--slow-ms", "1500")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def folders(self, name, target):
        return support.log_folders("kestra-log-day-%s-%s" % (name,
                                                             target.name))

    def test_a_call_refused_as_in_progress_ends_no_other(self):
        target = support.native_target()
        self.sim.reset()
        _, logs, backup = self.folders("in-progress", target)
        till = Till(target, self.sim, logs, backup)
        slow = till.start("purchase", "51.06", "--order", "O-1", "--till",
                          "TILL-A")
        self.sim.wait_for_requests(1, seconds=5)
        till.run("purchase", "51.06", "--order", "O-1", "--till", "TILL-A")
        self.assertEqual(slow.wait(60), 0)
        first, second = payments(read(logs))
        self.assertEqual((first["posted"], first["result"], first["end"]),
                         ("transact", "APPROVED", "result line"), first)
        self.assertEqual((second["posted"], second["result"]),
                         (None, "ERROR"), second)
        self.assertIn("in progress", second["message"])
        order, = read(logs, "--orders")
        self.assertEqual([s["amount"] for s in order["standing"]], [51.06])
        self.assertEqual(order["flags"], [])

    def test_tills_of_two_folders_failing_at_once(self):
        # Both transacts wait, then lose their connection: each result
        # line is its own folder's.
        for target in self.targets:
            with self.subTest(target=target.name):
                self.sim.reset()
                tills = []
                for name in ("A", "B"):
                    _, logs, backup = self.folders("two-folders-" + name,
                                                   target)
                    tills.append((logs, Till(target, self.sim, logs,
                                             backup)))
                for _ in tills:
                    self.sim.enqueue(b"", delay_ms=1500, close=1)
                running = []
                for n, (_, till) in enumerate(tills):
                    running.append(till.start(
                        "purchase", "12.0%d" % n, "--order", "F-%d" % n,
                        "--till", "TILL-%d" % n))
                    self.sim.wait_for_requests(n + 1, seconds=10)
                for p in running:
                    self.assertEqual(p.wait(60), 0)
                calls = payments(read(*[logs for logs, _ in tills]))
                self.assertEqual([(e["order"], e["result"], e["posted"],
                                   e["reversalPosted"], e["notes"])
                                  for e in calls],
                                 [("F-0", "ERROR", "transact", True, []),
                                  ("F-1", "ERROR", "transact", True, [])])

    def test_two_tills_sending_one_transaction_id(self):
        target = support.native_target()
        self.sim.reset()
        _, logs, backup = self.folders("shared-id", target)
        till = Till(target, self.sim, logs, backup)
        slow = till.start("purchase", "51.06", "--order", "S-1", "--till",
                          "TILL-A", "--tran", "260101000000001")
        self.sim.wait_for_requests(1, seconds=5)
        till.run("purchase", "12.00", "--order", "S-2", "--till", "TILL-B",
                 "--tran", "260101000000001")
        self.assertEqual(slow.wait(60), 0)
        by = {e["order"]: e for e in payments(read(logs))}
        self.assertEqual((by["S-1"]["till"], by["S-1"]["result"],
                          by["S-1"]["stan"]), ("TILL-A", "APPROVED",
                                               "000001"))
        self.assertEqual((by["S-2"]["till"], by["S-2"]["result"],
                          by["S-2"]["stan"]), ("TILL-B", "ERROR", ""))
        self.assertRegex(by["S-2"]["message"], r"^E112: ")
        orders = {o["order"]: o for o in read(logs, "--orders")}
        self.assertEqual([s["amount"] for s in orders["S-1"]["standing"]],
                         [51.06])
        self.assertEqual(orders["S-2"]["standing"], [])

    def test_an_order_whose_retry_sent_only_its_stored_enquiry(self):
        for target in self.targets:
            with self.subTest(target=target.name):
                self.sim.reset()
                folder, first_logs, backup = self.folders("enquiry-only",
                                                          target)
                later_logs = os.path.join(folder, "later")
                os.makedirs(later_logs)
                # Approved, the answer lost, its reversal refused: the file
                # stays.
                Till(target, self.sim, first_logs, backup).run(
                    "purchase", "51.96", "--order", "E-1")
                attempt, = payments(read(first_logs))
                # The retry's enquiry loses its answer too.
                self.sim.enqueue(b"", close=1)
                Till(target, self.sim, later_logs, backup).run(
                    "purchase", "51.96", "--order", "E-1")
                tid = attempt["transactionId"]
                cases = [
                    # --order, more options, found, order of the verdict
                    ("E-1", [], False, None),
                    ("E-1", ["--recovery", backup], True, "E-1"),
                    (tid, [], True, None),
                    (tid, ["--recovery", backup], True, "E-1"),
                ]
                for number, more, found, verdict in cases:
                    with self.subTest(order=number, options=more):
                        rc, out, err = support.kestra_log(
                            "--json", "--order", number, *more, later_logs)
                        if not found:
                            self.assertEqual(rc, 1, out)
                            self.assertIn("no payment of order", err)
                            continue
                        self.assertEqual(rc, 0, err)
                        events = parse(out)
                        call, = payments(events)
                        self.assertEqual(call["posted"], "status enquiry")
                        # One line may show the id masked like a card
                        # number, another whole.
                        settles = call["settles"]
                        self.assertEqual((settles[:6], settles[-4:],
                                          len(settles)),
                                         (tid[:6], tid[-4:], len(tid)))
                        order, = [e for e in events if e["kind"] == "order"]
                        if verdict is None:
                            # Named by the attempt, as the log shows it.
                            self.assertRegex(order["order"],
                                             r"^\? \(tran %s\S*%s, no order "
                                             r"number in the log\)$"
                                             % (tid[:6], tid[-4:]))
                        else:
                            self.assertEqual(order["order"], verdict)
                        self.assertIn("outcome unknown",
                                      " ".join(order["flags"]))
                        if more:
                            # The log may show the id masked like a card
                            # number; the file holds it whole.
                            stored = order["recoveryFile"]["transactionId"]
                            self.assertEqual((stored[:6], stored[-4:]),
                                             (tid[:6], tid[-4:]))
                            self.assertNotIn("*", stored)

    def test_a_till_killed_after_its_approval(self):
        # Approved, the till gone before its result line, no retry: the
        # money stands and the till was never told.
        for target in self.targets:
            with self.subTest(target=target.name):
                self.sim.reset()
                folder, logs, backup = self.folders("killed", target)
                scratch = os.path.join(folder, "scratch")
                os.makedirs(scratch)
                probe = target.init(self.sim, scratch, scratch)
                point = logs_of.fault_point(
                    target, probe, ["purchase", "3.00", "--order", "P-1"],
                    scratch, logs_of.last_log_append_before_delete)
                init = target.init(self.sim, logs, backup)
                killed = target.pos("--module",
                                    logs_of.module_path(target, True),
                                    *(init + ["--", "purchase", "12.50",
                                              "--order", "K-1"]),
                                    env={"KESTRA_FAULT_POINT": str(point)})
                self.assertEqual(killed.returncode, 86, killed.stderr)
                Till(target, self.sim, logs, backup).run(
                    "purchase", "51.02", "--order", "K-2")
                rc, out, err = support.kestra_log("--attention",
                                                  "--recovery", backup, logs)
                self.assertEqual(rc, 0, err)
                first, *others = out.splitlines()
                self.assertTrue(first.startswith("order K-1  stands: charge "
                                                 "12.50"), out)
                self.assertIn("!! needs a person: the switch approved 12.50",
                              first)
                self.assertIn("no result line told the till", first)
                self.assertIn("AOOLLP18723_K-1", first)
                # The declined time-out: its file, where the module keeps
                # it, is a harmless leftover after the one that needs a
                # person.
                for line in others:
                    self.assertTrue(line.startswith("order K-2  nothing "
                                                    "stands"), out)
                    self.assertIn("harmless:", line)
                    self.assertNotIn("!!", line)


class SettledRecordsAsEvidence(unittest.TestCase):
    """A till stopped after its approval's answer; the module's settled
    record says what the till was then told (a query, or the call itself
    before it was stopped)."""

    LOG = "".join(
        "04/01/2027 10:00:00:%03d: %s\r\n" % (ms, text) for ms, text in (
            (1, "Starting KestraSwitch Purchase -  TillID/TranID: T1/77, "
                "Amount: 3,00"),
            (2, "Creating Request Backup for FailOver Check"),
            (3, "POS->KestraSwitch: http://h:1/p:<e><v2:transact><sourceId>"
                "T1</sourceId><transactionId>77</transactionId><amount>300"
                "</amount><merchantOrderNumber>R-1</merchantOrderNumber>"
                "</v2:transact></e>"),
            (4, "KestraSwitch->POS: <e><transactResponse><transactionId>77"
                "</transactionId><status>APPROVED</status><amount>300"
                "</amount><systemTraceAuditNumber>000042"
                "</systemTraceAuditNumber><retrievalReferenceNumber>7000042"
                "</retrievalReferenceNumber></transactResponse></e>")))
    RECORD = ("KestraSettledRecord 1\r\nTime=20270104100000005\r\n"
              "Order=R-1\r\nTill=T1\r\nTransactionId=77\r\n"
              "Status=APPROVED\r\nResponseText=\r\nSTAN=000042\r\n"
              "RRN=7000042\r\nAmount=3%2C00\r\nApprovedAmount=3,00\r\n"
              "End=\r\n")

    def test_a_record_tells_what_the_till_was_told(self):
        folder = support.artefact_folder("kestra-log-settled-record")
        log = os.path.join(folder, "KestraSwitch-20270104.log")
        backup = os.path.join(folder, "backup")
        os.makedirs(backup)
        with open(log, "w", newline="") as f:
            f.write(self.LOG)
        cases = [
            # record written, what the verdict says
            (None, "needs a person: the switch approved 3.00"),
            (self.RECORD, None),
            (self.RECORD.replace("End=\r\n", ""), "needs a person"),
        ]
        for record, flag in cases:
            with self.subTest(record=record and record[-20:]):
                for name in os.listdir(backup):
                    os.unlink(os.path.join(backup, name))
                if record is not None:
                    with open(os.path.join(
                            backup, "KestraSettled_20270104100000005_R-1.rec"),
                            "w", newline="") as f:
                        f.write(record)
                rc, out, err = support.kestra_log("--orders", "--recovery",
                                                  backup, log)
                self.assertEqual(rc, 0, err)
                self.assertTrue(out.startswith("order R-1  stands: charge "
                                               "3.00 STAN/RRN 000042/7000042"),
                                out)
                if flag is None:
                    self.assertNotIn("!!", out)
                else:
                    self.assertIn(flag, out)


class RecoveryFolderNamedInTheLog(unittest.TestCase):
    """The module's count of kept files at initialisation names the folder:
    the reader looks there without being told."""

    def test_the_named_folder_is_read(self):
        folder = support.artefact_folder("kestra-log-named-folder")
        backup = os.path.join(folder, "backup") + os.sep
        os.makedirs(backup)
        log = os.path.join(folder, "KestraSwitch-20270104.log")
        head = "04/01/2027 09:59:59:000: Recovery files kept in %s: %d%s\r\n"
        for kept in (True, False):
            with self.subTest(kept=kept):
                path = os.path.join(backup, "AOOLLP18723_R-1.cfx")
                if kept:
                    with open(path, "w") as f:
                        f.write("<e><transactionId>77</transactionId></e>")
                elif os.path.exists(path):
                    os.unlink(path)
                with open(log, "w", newline="") as f:
                    f.write(head % (backup, int(kept), ", the oldest written "
                                    "2027-01-04" if kept else ""))
                    f.write(SettledRecordsAsEvidence.LOG)
                rc, out, err = support.kestra_log("--orders", log)
                self.assertEqual(rc, 0, err)
                self.assertEqual("recovery file %s kept" % path in out, kept,
                                 out)
                self.assertNotIn("not checked", out)
                self.assertNotIn("harmless", out)


class HarmlessLeftover(unittest.TestCase):
    """A PED time-out declined and reversed, its file left by a module that
    does not settle on a confirmed reversal: listed last, and why it is
    harmless."""

    LOG = "".join(
        "04/01/2027 11:00:00:%03d: %s\r\n" % (ms, text) for ms, text in (
            (1, "Starting KestraSwitch Purchase -  TillID/TranID: T1/88, "
                "Amount: 5.00"),
            (2, "Creating Request Backup for FailOver Check"),
            (3, "POS->KestraSwitch: http://h:1/p:<e><v2:transact><sourceId>"
                "T1</sourceId><transactionId>88</transactionId><amount>500"
                "</amount><merchantOrderNumber>H-1</merchantOrderNumber>"
                "</v2:transact></e>"),
            (4, "KestraSwitch->POS: <e><transactResponse><transactionId>88"
                "</transactionId><status>DECLINED</status><declinedMessage>"
                "TIMEOUT - no card</declinedMessage></transactResponse></e>"),
            (5, "POS->KestraSwitch: http://h:1/p:<e><v2:reversal><sourceId>"
                "T1</sourceId><transactionId>8899</transactionId>"
                "<originalTransactionId>88</originalTransactionId>"
                "</v2:reversal></e>"),
            (6, "KestraSwitch->POS: <e><reversalResponse><transactionId>8899"
                "</transactionId><status>APPROVED</status>"
                "</reversalResponse></e>"),
            (7, "KestraSwitch Result -  Result/Response: DECLINED/TIMEOUT - "
                "no card, STAN/RRN: /, Amount: ")))

    def test_a_leftover_says_why_it_is_harmless(self):
        folder = support.artefact_folder("kestra-log-harmless")
        backup = os.path.join(folder, "backup")
        os.makedirs(backup)
        log = os.path.join(folder, "KestraSwitch-20270104.log")
        with open(log, "w", newline="") as f:
            f.write(self.LOG)
        with open(os.path.join(backup, "AOOLLP18723_H-1.cfx"), "w") as f:
            f.write("<e><transactionId>88</transactionId></e>")
        rc, out, err = support.kestra_log("--attention", "--recovery",
                                          backup, log)
        self.assertEqual(rc, 0, err)
        line, = out.splitlines()
        self.assertTrue(line.startswith("order H-1  nothing stands"), out)
        self.assertNotIn("!!", line)
        self.assertIn("harmless: the switch's last word on it was REVERSED",
                      line)


class ManyTillsInOneLog(unittest.TestCase):
    """Twelve tills' calls interleaved in one log, as the benchmark writes
    it: approvals, declines, lost answers with their reversals, and second
    calls refused as in progress while the first waits."""

    def test_every_call_keeps_its_own_result_line(self):
        folder = support.artefact_folder("kestra-log-many-tills")
        path = os.path.join(folder, "KestraSwitch-20261225.log")
        purchases = 1200
        kestra_log_bench.write_shared_log(path, purchases, 12)
        calls = payments(read(path))
        refused = [e for e in calls if e["posted"] is None]
        posted = [e for e in calls if e["posted"] is not None]
        self.assertEqual(len(posted), purchases)
        self.assertEqual(len(refused), purchases // 40)
        for e in refused:
            self.assertEqual(e["result"], "ERROR")
            self.assertIn("in progress", e["message"])
        for e in posted:
            n = int(e["order"][2:])
            lost, declined = n % 25 == 12, n % 50 == 49
            want = "ERROR" if lost else "DECLINED" if declined else \
                "APPROVED"
            self.assertEqual((e["result"], e["end"], e["notes"]),
                             (want, "result line", []), e)
            self.assertEqual(e["reversalPosted"], lost, e)
            if want == "APPROVED":
                self.assertEqual(e["stan"], "%08d" % n, e)


class ReadInChunks(unittest.TestCase):
    """A large log is read in chunks by other processes, and by the reader
    itself when the next chunk is late, and many orders' records are made by
    forked processes: what it says of the log is what it says of the log
    read whole in one process, wherever the chunks end. The chunks are made
    small here, so that their ends fall inside calls, glued lines and
    single-byte text. The output goes to a file, as a machine's records
    of many calls are then written by a forked process."""

    # Lines a crash or another writer leaves: no time, a line glued to a
    # cut one, Windows text, a damaged start.
    ODD = (b"a line without a time, as a crash may leave one\r\n"
           b"25/12/2026 08:03:00:000: Starting KestraSwitch Purchase -  "
           b"TillID/TranID: TILL-77/123, Amount: 1.00\r\n"
           b"25/12/2026 08:03:00:001: Creating Request Backup for Fail"
           b"25/12/2026 08:03:00:002: POS->KestraSwitch: http://h:1/p:<e>"
           b"<v2:transact><sourceId>TILL-77</sourceId><transactionId>123"
           b"</transactionId><amount>100</amount><merchantOrderNumber>"
           b"Caf\xe9 &amp; co</merchantOrderNumber></v2:transact></e>\r\n"
           b"25/12/2026 08:03:00:003: Starting KestraSwitch Purchase -  "
           b"TillID/TranID: TILL-7\r\n")

    def test_the_chunks_say_what_the_whole_says(self):
        sys.path.insert(0, os.path.dirname(support.KESTRA_LOG))
        import kestra_log
        folder = support.artefact_folder("kestra-log-chunks")
        path = os.path.join(folder, "KestraSwitch-20261225.log")
        kestra_log_bench.write_shared_log(path, 600, 12)
        with open(path, "rb") as f:
            data = f.read()
        middle = data.index(b"\r\n", len(data) // 2) + 2
        with open(path, "wb") as f:
            f.write(data[:middle] + self.ODD + data[middle:])

        def run(view):
            said = os.path.join(folder, "said")
            with open(said, "w", encoding="utf-8") as out, \
                    contextlib.redirect_stdout(out):
                rc = kestra_log.main(view + [path])
            self.assertEqual(rc, 0)
            with open(said, encoding="utf-8") as f:
                return f.read()

        views = [[], ["--json"], ["--orders"], ["--orders", "--json"],
                 ["--orders", "--csv"], ["--csv"], ["--totals"],
                 ["--attention"]]
        whole = [run(view) for view in views]
        started = []
        made = kestra_log.ChunkReaders

        def counted(*args):
            started.append(args)
            return made(*args)

        saved = (kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES,
                 kestra_log.PARALLEL_RECORDS, kestra_log.processors,
                 kestra_log.ChunkReaders)
        try:
            kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES = 3000, 0
            kestra_log.PARALLEL_RECORDS = 10
            kestra_log.processors = lambda: 3
            kestra_log.ChunkReaders = counted
            for view, said in zip(views, whole):
                with self.subTest(view=view):
                    self.assertEqual(run(view), said)
        finally:
            (kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES,
             kestra_log.PARALLEL_RECORDS, kestra_log.processors,
             kestra_log.ChunkReaders) = saved
        self.assertEqual(len(started), len(views))
        self.assertIn("TILL-77", whole[1])

    def test_records_that_cannot_be_written_end_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        sys.path.insert(0, os.path.dirname(support.KESTRA_LOG))
        import kestra_log
        folder = support.artefact_folder("kestra-log-chunks-full")
        path = os.path.join(folder, "KestraSwitch-20261225.log")
        kestra_log_bench.write_shared_log(path, 300, 12)
        saved = (kestra_log.PARALLEL_BYTES, kestra_log.processors)
        # The writer says why on the standard error it was given.
        said = os.path.join(folder, "said")
        try:
            kestra_log.PARALLEL_BYTES = 0
            kestra_log.processors = lambda: 3
            for view in (["--json"], ["--csv"]):
                with self.subTest(view=view):
                    with open("/dev/full", "w") as full, \
                            open(said, "w") as err, \
                            contextlib.redirect_stdout(full), \
                            contextlib.redirect_stderr(err):
                        rc = kestra_log.main(view + [path])
                    self.assertEqual(rc, 1)
                    with open(said) as err:
                        self.assertIn("No space left on device", err.read())
        finally:
            kestra_log.PARALLEL_BYTES, kestra_log.processors = saved

    def test_a_chunk_that_cannot_be_read_ends_the_run(self):
        # A reading process meets the error: the run says so and ends.
        sys.path.insert(0, os.path.dirname(support.KESTRA_LOG))
        import kestra_log
        folder = support.artefact_folder("kestra-log-chunks-error")
        path = os.path.join(folder, "KestraSwitch-20261225.log")
        kestra_log_bench.write_shared_log(path, 300, 12)
        parse = kestra_log.parse_chunk
        reader = os.getpid()

        def failing(log, start, end):
            if start > 100000 and os.getpid() != reader:
                raise OSError(5, "Input/output error")
            return parse(log, start, end)

        saved = (kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES,
                 kestra_log.processors, kestra_log.parse_chunk)
        out, err = io.StringIO(), io.StringIO()
        try:
            kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES = 3000, 0
            kestra_log.processors = lambda: 3
            kestra_log.parse_chunk = failing
            with contextlib.redirect_stdout(out), \
                    contextlib.redirect_stderr(err):
                rc = kestra_log.main([path])
        finally:
            (kestra_log.CHUNK_BYTES, kestra_log.PARALLEL_BYTES,
             kestra_log.processors, kestra_log.parse_chunk) = saved
        self.assertEqual(rc, 1)
        self.assertIn("Input/output error", err.getvalue())


class LookUps(unittest.TestCase):
    """A support desk's look-ups on a shared log, and the spreadsheet's
    numbers."""

    @classmethod
    def setUpClass(cls):
        folder = support.artefact_folder("kestra-log-look-ups")
        cls.log = os.path.join(folder, "KestraSwitch-20261225.log")
        kestra_log_bench.write_shared_log(cls.log, 1200, 12)

    def test_each_look_up_finds_its_payments(self):
        cases = [
            # options, orders of the calls found
            (["--stan", "00000100"], ["B-100"]),
            (["--rrn", "635900000100"], ["B-100"]),
            (["--amount", "2.00"], ["B-100"]),
            (["--amount", "2,00", "--till", "TILL-04"], ["B-100"]),
            (["--amount", "2.00", "--till", "TILL-05"], []),
            (["--stan", "00000100", "--last4", "0002"], ["B-100"]),
            (["--stan", "00000100", "--last4", "1111"], []),
            (["--till", "TILL-04"], ["B-%d" % n for n in range(4, 1200, 12)]),
        ]
        number = lambda o: (len(o), o)  # noqa: E731
        for options, orders in cases:
            with self.subTest(options=options):
                calls = payments(read(*(options + [self.log])))
                self.assertEqual(sorted((e["order"] for e in calls),
                                        key=number), orders)
                verdicts = read("--orders", *(options + [self.log]))
                self.assertEqual(sorted({v["order"] for v in verdicts}),
                                 sorted(set(orders)))
        rc, _, err = support.kestra_log("--last4", "12", self.log)
        self.assertEqual(rc, 2)
        self.assertIn("--last4", err)

    def test_csv_amounts_are_numbers(self):
        rc, out, err = support.kestra_log("--csv", "--orders", "--stan",
                                          "00000100", self.log)
        self.assertEqual(rc, 0, err)
        head, row = out.splitlines()
        order = dict(zip(head.split(","), row.split(",")))
        self.assertEqual((order["order"], order["charged"],
                          order["refunded"], order["standing"],
                          order["stan"]),
                         ("B-100", "2.00", "0.00", "1", "00000100"))
        rc, out, err = support.kestra_log("--csv", "--stan", "00000100",
                                          self.log)
        head, row = out.splitlines()
        call = dict(zip(head.split(","), row.split(",")))
        self.assertEqual((call["amount"], call["approvedAmount"]),
                         ("2.0", "2.0"))


if __name__ == "__main__":
    unittest.main()
