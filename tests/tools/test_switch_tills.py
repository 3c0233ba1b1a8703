"""The switch double as one switch of many tills: transaction ids keyed by
terminal (one namespace for all as an option), an enquiry or reversal of
another terminal's transaction refused, every request attributed to its
sender, the amounts for the harder outcomes, and red flags only where the
money is wrong."""

import re
import unittest

import support
from test_switch_sim import SERVICE, SOAP, text_of

TWO_TERMINALS = ("--ped", "PED0001:SN80000001:T0001:Counter 1:true",
                 "--ped", "PED0002:SN80000002:T0002:Counter 2:true",
                 "--slow-ms", "200")


def post(sim, operation, till="TILL-1", terminal="T0001", **fields):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields.items())
    body = ("<v2:%s><sourceId>%s</sourceId>%s<merchantId>M000123"
            "</merchantId><terminalId>%s</terminalId></v2:%s>"
            % (operation, till, inner, terminal, operation))
    try:
        return sim.post(SERVICE, (SOAP % body).encode(),
                        {"Content-Type": "text/xml"})
    except Exception:  # the double closed the connection
        return None, b""


def transact(sim, tid, cents=1250, **sender):
    return post(sim, "transact", transactionId=tid,
                transactionType="Purchase Goods And Services",
                amount=cents, merchantOrderNumber="O-%s-%s" % (
                    sender.get("terminal", "T0001"), tid), **sender)


def enquiry(sim, tid, **sender):
    return post(sim, "getTransactionStatus", transactionId=tid, **sender)


def reversal(sim, original, rid="R-1", **sender):
    return post(sim, "reversal", transactionId=rid,
                originalTransactionId=original, **sender)


def journal(sim):
    lines = sim.get("/__sim/journal").decode().splitlines()
    header = lines[0].split("\t")
    return header, [dict(zip(header, l.split("\t"))) for l in lines[1:]]


class ManyTills(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keyed = support.Simulator(*TWO_TERMINALS)
        cls.shared = support.Simulator(*(TWO_TERMINALS + ("--global-ids",)))

    @classmethod
    def tearDownClass(cls):
        cls.keyed.stop()
        cls.shared.stop()

    def setUp(self):
        self.keyed.reset()
        self.shared.reset()

    def test_ids_keyed_by_terminal_or_one_namespace(self):
        b = {"till": "TILL-B", "terminal": "T0002"}
        cases = [
            # simulator, the second terminal's transact: HTTP, fault code
            (self.keyed, 200, None),
            (self.shared, 500, "E112"),
        ]
        for sim, http, code in cases:
            with self.subTest(global_ids=sim is self.shared):
                self.assertEqual(transact(sim, "T-1")[0], 200)
                status, body = transact(sim, "T-1", 700, **b)
                self.assertEqual((status, text_of(body, "code")),
                                 (http, code))
                # Each terminal is told of its own transaction.
                status, body = enquiry(sim, "T-1")
                self.assertEqual(text_of(body, "amount"), "1250")

    def test_another_terminals_transaction_is_refused(self):
        b = {"till": "TILL-B", "terminal": "T0002"}
        for sim in (self.keyed, self.shared):
            with self.subTest(global_ids=sim is self.shared):
                transact(sim, "T-1")
                for ask in (lambda: enquiry(sim, "T-1", **b),
                            lambda: reversal(sim, "T-1", "R-9", **b)):
                    status, body = ask()
                    self.assertEqual((status, text_of(body, "code")),
                                     (500, "E116"))
                # Its own terminal's transaction stands as it was.
                self.assertEqual(text_of(enquiry(sim, "T-1")[1], "status"),
                                 "APPROVED")
                events = sim.status()["events"]
                self.assertEqual([(e["till"], e["terminal"]) for e in events],
                                 [("TILL-B", "T0002")] * 2 +
                                 [("TILL-1", "T0001")])

    def test_every_request_attributed_to_its_sender(self):
        sim = self.keyed
        transact(sim, "T-1", till="TILL-A")
        transact(sim, "T-1", 700, till="TILL-B", terminal="T0002")
        header, rows = journal(sim)
        # Columns are appended, never moved: readers take them by name or
        # by position.
        self.assertEqual(header[:8], [
            "transactionId", "type", "amount", "status", "STAN", "reversedBy",
            "merchantOrderNumber", "answer"])
        self.assertEqual([(r["sourceId"], r["terminalId"]) for r in rows],
                         [("TILL-A", "T0001"), ("TILL-B", "T0002")])
        page = sim.status()
        self.assertEqual([(j["till"], j["terminal"]) for j in page["journal"]],
                         [("TILL-A", "T0001"), ("TILL-B", "T0002")])
        tills = {t["till"]: t for t in page["tills"]}
        self.assertEqual((tills["TILL-A"]["transacts"],
                          tills["TILL-A"]["standingTotal"],
                          tills["TILL-B"]["standingTotal"]),
                         (1, "12.50", "7.00"))

    def test_amounts_for_the_harder_outcomes(self):
        sim = self.keyed
        cases = [
            # cents, transact HTTP (None: no answer), status, amount,
            # enquiry status or fault code, reversal HTTP, enquiry after it
            (5114, 200, "APPROVED", "2557", "APPROVED", 200, "REVERSED"),
            (5115, 200, "PENDING", "5115", "PENDING", 200, "REVERSED"),
            (5116, None, None, None, "E500", 200, "E500"),
            (5117, None, None, None, "APPROVED", None, "APPROVED"),
            (5118, 500, None, None, "E110", 500, "E110"),
        ]
        for n, (cents, http, status, amount, asked, rev_http, after) in \
                enumerate(cases):
            with self.subTest(cents=cents):
                tid = "H-%d" % n
                code, body = transact(sim, tid, cents)
                self.assertEqual(code, http)
                self.assertEqual(text_of(body, "status"), status)
                self.assertEqual(text_of(body, "amount"), amount)
                if cents == 5118:
                    self.assertEqual(text_of(body, "code"), "E503")
                    self.assertEqual(journal(sim)[1][-1]["status"], "FAULT")

                def word(answer):
                    return text_of(answer[1], "status") or \
                        text_of(answer[1], "code")
                self.assertEqual(word(enquiry(sim, tid)), asked)
                self.assertEqual(reversal(sim, tid, "R-%d" % n)[0], rev_http)
                self.assertEqual(word(enquiry(sim, tid)), after)

    def test_red_flags_only_where_money_is_wrong(self):
        sim = self.keyed
        # Two tills' reversals share an id; each reverses its own charge.
        for tid in ("T-1", "T-2"):
            transact(sim, tid)
            self.assertEqual(reversal(sim, tid, "R-SAME")[0], 200)
        # An order charged twice.
        for tid in ("T-3", "T-4"):
            post(sim, "transact", transactionId=tid,
                 transactionType="Purchase Goods And Services", amount=500,
                 merchantOrderNumber="TWICE")
        orders = {o["order"]: o for o in sim.status()["orders"]}
        for number in ("O-T0001-T-1", "O-T0001-T-2"):
            self.assertEqual(orders[number]["flags"], [])
            self.assertTrue(any(re.match(r"reversal id R-SAME also reversed",
                                         n) for n in orders[number]["notes"]))
        self.assertEqual(orders["TWICE"]["flags"], ["2 standing approvals"])
        tills = {t["till"]: t for t in sim.status()["tills"]}
        self.assertEqual(tills["TILL-1"]["flagged"], 1)


if __name__ == "__main__":
    unittest.main()
