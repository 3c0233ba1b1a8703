"""kestra-pos on a terminal: while a purchase waits on the switch, one line
on stderr counts the seconds and is cleared when the call returns. Native
only: wine gives its programs no terminal of a pseudo-terminal."""

import os
import pty
import re
import select
import signal
import subprocess
import time
import unittest

import support


# Long enough that the whole line would wrap on an 80-column terminal.
ORDER = "SLOW-" + "0123456789" * 4


class WaitOnATerminal(unittest.TestCase):
    def test_seconds_counted_in_place(self):
        target = support.native_target()
        sim = support.Simulator("--slow-ms", "2600")
        try:
            folder, logs, backup = support.log_folders("pos-wait")
            primary, secondary = pty.openpty()
            out = open(os.path.join(folder, "out.txt"), "wb")
            process = subprocess.Popen(
                [target.program] + target.init(sim, logs, backup) +
                ["--", "purchase", "51.06", "--order", ORDER],
                stdout=out, stderr=secondary, stdin=subprocess.DEVNULL)
            os.close(secondary)
            seen = b""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                ready, _, _ = select.select([primary], [], [], 0.5)
                if ready:
                    try:
                        chunk = os.read(primary, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    seen += chunk
                elif process.poll() is not None:
                    break
            process.wait(30)
            os.close(primary)
            out.close()
        finally:
            sim.stop()
        self.assertEqual(process.returncode, 0)
        text = seen.decode("utf-8", "replace")
        self.assertNotIn("\n", text)
        # Each count rewrites the line from its start; the last write
        # blanks it.
        self.assertRegex(text, r"^\r.*\r +\r$")
        shown = [part.rstrip() for part in text.split("\r")[1:-2]]
        self.assertGreaterEqual(len(shown), 3, text)
        counts = []
        for line in shown:
            self.assertLessEqual(len(line), 79, line)
            self.assertTrue(line.startswith("purchase 51.06 (order SLOW-"),
                            line)
            counts.append(int(re.search(r": (\d+) s$", line).group(1)))
        self.assertEqual(counts, list(range(len(counts))), text)
        with open(os.path.join(folder, "out.txt")) as f:
            self.assertIn("DoPurchase: 1 (approved)", f.read())


class CtrlCDuringAPurchase(unittest.TestCase):
    """Ctrl-C while a purchase waits: one line says what it means for the
    order, the harness ends with 130, and the order's recovery file stays
    for the retry (kestra-pos pending lists it). Native only: wine sends no
    SIGINT to a Windows program run this way."""

    def test_interrupt_says_what_it_means(self):
        target = support.native_target()
        sim = support.Simulator("--slow-ms", "5000")
        try:
            folder, logs, backup = support.log_folders("pos-interrupt")
            process = subprocess.Popen(
                [target.program] + target.init(sim, logs, backup) +
                ["--", "purchase", "51.06", "--order", "C-1"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            sim.wait_for_requests(1, seconds=4)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 130, err)
            err = err.decode()
            self.assertIn("kestra-pos: interrupted during purchase 51.06 "
                          "(order C-1): the module may have posted it", err)
            self.assertIn("retry the same order (purchase 51.06 --order C-1)"
                          " within 30 minutes", err)
            listed = target.pos(*(target.init(sim, logs, backup) +
                                  ["--", "pending"]))
            self.assertIn(b"  order C-1  age 0 min", listed.stdout)
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main()
