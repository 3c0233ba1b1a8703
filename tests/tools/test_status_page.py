"""The switch double's status page, loaded in headless Chromium after a
scripted purchase; the screenshot stays as a test artefact."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import support


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(url, *extra):
    """Runs headless Chromium on url with a fresh profile; its stdout."""
    profile = tempfile.mkdtemp(prefix="kestra-chromium-")
    argv = [chromium(), "--headless", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile,
            # Lets the page's script fetch and draw before the dump.
            "--virtual-time-budget=5000"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # Chromium refuses root otherwise
    try:
        done = subprocess.run(argv + list(extra) + [url],
                              capture_output=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if done.returncode != 0:
        raise AssertionError("chromium failed: %s"
                             % done.stderr.decode("utf-8", "replace")[-2000:])
    return done.stdout.decode("utf-8", "replace")


def rows(dom, table):
    m = re.search(r'<table id="%s">.*?<tbody>(.*?)</tbody>' % table, dom,
                  re.S)
    assert m, "no table %s in the page" % table
    return [re.findall(r"<td[^>]*>(.*?)</td>", row)
            for row in re.findall(r"<tr>(.*?)</tr>", m.group(1), re.S)]


class StatusPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if chromium() is None:
            if os.environ.get("KESTRA_REQUIRE_CHROMIUM") == "1":
                raise AssertionError("chromium is not installed")
            raise unittest.SkipTest("chromium is not installed")
        cls.target = support.native_target()
        cls.sim = support.Simulator()
        cls.folder = support.artefact_folder("status-page")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_journal_orders_enquiries_peds_and_requests(self):
        logs = os.path.join(self.folder, "logs")
        backup = os.path.join(self.folder, "backup")
        os.makedirs(logs)
        os.makedirs(backup)
        script = os.path.join(self.folder, "purchase.txt")
        with open(script, "w") as f:
            f.write(" ".join(self.target.init(self.sim, logs, backup)) + "\n"
                    "purchase 12.50 --order WEB-1\n"
                    "purchase 51.02 --order WEB-2   # time-out, reversed\n"
                    "purchase 51.09 --order WEB-3   # lost answer\n"
                    "purchase 51.09 --order WEB-3   # settled by enquiry\n"
                    "purchase 3.00 --order WEB-4 --tran DUP-1\n"
                    "purchase 3.00 --order WEB-4 --tran DUP-2  # again\n"
                    "purchase 4.00 --order WEB-5 --tran DUP-1  # refused\n"
                    "purchase 8.00 --order WEB-6 --till TILL-LONG-NAME-7\n")
        done = self.target.pos("script", script)
        self.assertEqual(done.returncode, 0, done.stderr)

        dom = browse(self.sim.url + "/__sim/", "--dump-dom",
                     "--window-size=800,1000")
        # It refreshes by itself: five seconds of the page's time ask the
        # double more than once.
        self.assertGreaterEqual(
            self.sim.output().count("GET /__sim/status.json"), 2)
        # The summary per till comes first.
        self.assertLess(dom.index('<table id="tills">'),
                        dom.index('<table id="orders">'))
        tills = {r[0]: r for r in rows(dom, "tills")}
        self.assertEqual(tills["TILL-1"][1:], ["6", "1", "2", "18.50", "1"])
        self.assertEqual(tills["TILL-LONG-NAME-7"][1:],
                         ["1", "0", "0", "8.00", "0"])
        journal = rows(dom, "journal")
        # Newest first: till, order, status, reversal, answer of each
        # transact.
        self.assertEqual([(r[1], r[3], r[5], r[7] != "-") for r in journal],
                         [("TILL-LONG-NAME-7", "WEB-6", "APPROVED", False),
                          ("TILL-1", "WEB-5", "REFUSED", False),
                          ("TILL-1", "WEB-4", "APPROVED", False),
                          ("TILL-1", "WEB-4", "APPROVED", False),
                          ("TILL-1", "WEB-3", "APPROVED (reversed)", True),
                          ("TILL-1", "WEB-2", "DECLINED (reversed)", True),
                          ("TILL-1", "WEB-1", "APPROVED", False)])
        self.assertIn("E112", journal[1][8])
        self.assertIn("connection closed", journal[4][8])
        self.assertEqual(journal[6][4], "12.50")
        self.assertEqual(journal[6][8], "APPROVED; card 400000******0002")
        self.assertIn("TIMEOUT", journal[5][8])

        # The order whose money is wrong first; a refused repeat is noted,
        # not flagged.
        listed = rows(dom, "orders")
        self.assertEqual(listed[0][0], "WEB-4")
        orders = {r[0]: r for r in listed}
        self.assertEqual(orders["WEB-1"][3:5], ["1", "12.50"])
        self.assertEqual(orders["WEB-3"][3:5], ["0", "0.00"])
        self.assertEqual(orders["WEB-4"][3:5], ["2", "6.00"])
        self.assertIn("2 standing approvals", orders["WEB-4"][5])
        self.assertEqual(orders["WEB-5"][5], "")
        self.assertIn("repeated transactionId DUP-1 refused",
                      orders["WEB-5"][6])
        self.assertEqual(orders["WEB-1"][5:], ["", ""])
        self.assertEqual(len(re.findall(r'<td class="flagged">', dom)), 2,
                         "only WEB-4 and its till are flagged")

        events = rows(dom, "events")
        self.assertEqual([(e[1], e[2], e[5]) for e in events[:3]],
                         [("TILL-1", "status enquiry", "REVERSED"),
                          ("TILL-1", "reversal", "APPROVED"),
                          ("TILL-1", "reversal", "APPROVED")])

        # One till's view: its orders, transacts and requests only.
        mine = browse(self.sim.url + "/__sim/?till=TILL-LONG-NAME-7",
                      "--dump-dom", "--window-size=800,1000")
        self.assertEqual([r[3] for r in rows(mine, "journal")], ["WEB-6"])
        self.assertEqual([r[0] for r in rows(mine, "orders")], ["WEB-6"])
        self.assertEqual([r[2] for r in rows(mine, "requests")],
                         ["TILL-LONG-NAME-7"])
        self.assertEqual(len(rows(mine, "tills")), 2)

        peds = rows(dom, "peds")
        self.assertEqual([(p[0], p[4]) for p in peds],
                         [("PED0001", "online"), ("PED0002", "offline")])

        requests = rows(dom, "requests")
        # Per request: its till, order, operation, what it was answered;
        # the bodies behind a click.
        self.assertEqual([(r[2], r[3], r[4], r[5]) for r in requests[:4]],
                         [("TILL-LONG-NAME-7", "WEB-6", "transact", "200 OK"),
                          ("TILL-1", "WEB-5", "transact",
                           "500 Internal Server Error"),
                          ("TILL-1", "WEB-4", "transact", "200 OK"),
                          ("TILL-1", "WEB-4", "transact", "200 OK")])
        lost = [r for r in requests if r[3] == "WEB-3" and
                r[4] == "transact"][0]
        self.assertEqual(lost[5], "dropped: no answer")
        self.assertIn("<details", lost[6])
        self.assertIn("merchantOrderNumber&gt;WEB-3", lost[6])
        self.assertNotIn("<details open", lost[6])
        self.assertRegex(dom, r'<div id="refreshed">merchant M000123, 10 '
                              r'request\(s\) received; refreshed ')
        # Loading the page asked the double for nothing it records.
        self.assertEqual(self.sim.get("/__sim/requests/count"), b"10")

        for width in (800, 1400):
            with self.subTest(width=width):
                dom = browse(self.sim.url + "/__sim/", "--dump-dom",
                             "--window-size=%d,1000" % width)
                m = re.search(r'<div id="layout" hidden="">(\d+) (\d+) '
                              r'(\d+)<', dom)
                self.assertTrue(m, dom[:2000])
                # Nothing wider than the window: no column cut off; every
                # id on one line.
                self.assertLessEqual(int(m.group(1)), int(m.group(2)))
                self.assertEqual(int(m.group(3)), 0, "ids wrapped")
                shot = os.path.join(self.folder,
                                    "status-page-%d.png" % width)
                browse(self.sim.url + "/__sim/", "--screenshot=" + shot,
                       "--window-size=%d,1400" % width, "--hide-scrollbars")
                with open(shot, "rb") as f:
                    png = f.read()
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                self.assertGreater(len(png), 10000)


if __name__ == "__main__":
    unittest.main()
