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
        native = [t for t in support.targets() if t.name == "native"]
        if not native:
            raise unittest.SkipTest("native harness not built")
        cls.target = native[0]
        cls.sim = support.Simulator()
        cls.folder = support.artefact_folder("status-page")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_journal_enquiries_peds_and_requests_after_a_purchase(self):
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
                    "purchase 51.09 --order WEB-3   # settled by enquiry\n")
        done = self.target.pos("script", script)
        self.assertEqual(done.returncode, 0, done.stderr)

        dom = browse(self.sim.url + "/__sim/", "--dump-dom")
        # It refreshes by itself: five seconds of the page's time ask the
        # double more than once.
        self.assertGreaterEqual(
            self.sim.output().count("GET /__sim/status.json"), 2)
        journal = rows(dom, "journal")
        # Newest first: order, status, reversal of each transaction.
        self.assertEqual([(r[2], r[5], r[9] != "-") for r in journal],
                         [("WEB-3", "APPROVED (reversed)", True),
                          ("WEB-2", "DECLINED (reversed)", True),
                          ("WEB-1", "APPROVED", False)])
        self.assertEqual(journal[2][4], "12.50")
        self.assertEqual(journal[2][8], "400000******0002")
        self.assertIn("TIMEOUT", journal[1][6])

        events = rows(dom, "events")
        self.assertEqual([(e[1], e[4]) for e in events],
                         [("status enquiry", "REVERSED"),
                          ("reversal", "APPROVED"),
                          ("reversal", "APPROVED")])
        self.assertEqual(events[0][2], journal[0][1])

        peds = rows(dom, "peds")
        self.assertEqual([(p[0], p[4]) for p in peds],
                         [("PED0001", "online"), ("PED0002", "offline")])

        requests = rows(dom, "requests")
        self.assertEqual([r[4] for r in requests],
                         ["getTransactionStatus", "reversal", "transact",
                          "reversal", "transact", "transact"])
        # The script drew the page: its line says when.
        self.assertRegex(dom, r'<div id="refreshed">merchant M000123, 6 '
                              r'request\(s\) received; refreshed ')
        # Loading the page asked the double for nothing it records.
        self.assertEqual(self.sim.get("/__sim/requests/count"), b"6")

        shot = os.path.join(self.folder, "status-page.png")
        browse(self.sim.url + "/__sim/", "--screenshot=" + shot,
               "--window-size=1400,1000", "--hide-scrollbars")
        with open(shot, "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(png), 10000)


if __name__ == "__main__":
    unittest.main()
