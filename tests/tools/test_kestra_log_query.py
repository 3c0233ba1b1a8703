"""kestra-log reads QueryPurchase's calls: a query answered from the records
(nothing posted), one that settles another till's kept file by its stored
enquiry, and one for an order never paid, each a call of its own with its
result, none mistaken for the purchases around it."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402


class QueryLinesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = support.native_target()
        cls.sim = support.Simulator()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_each_query_is_a_call_with_its_own_result(self):
        _, logs, backup = support.log_folders("kestra-log-query")
        # 51.96: an approval whose answer is lost and whose reversal the
        # switch refuses: the file stays, and a query settles it.
        words = self.target.init(self.sim, logs, backup) + [
            "--", "purchase", "12.50", "--order", "Q-PAID", "--till", "TILL1",
            "--", "query", "Q-PAID",
            "--", "purchase", "51.96", "--order", "Q-KEPT", "--till", "TILL1",
            "--", "query", "Q-KEPT",
            "--", "query", "Q-NEVER"]
        done = self.target.pos(*words)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        rc, out, err = support.kestra_log(logs)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        queries = [line for line in lines if "  query  " in line]
        self.assertEqual(len(queries), 3, out)
        paid, kept, never = queries
        self.assertIn("order Q-PAID  posted nothing  -> APPROVED", paid)
        self.assertIn("order Q-KEPT  posted status enquiry  -> APPROVED",
                      kept)
        self.assertIn("order Q-NEVER  posted nothing  -> NO ATTEMPT KNOWN",
                      never)
        # No call made of a stray line: two purchases and the three queries.
        self.assertEqual(len(lines), 5, out)


if __name__ == "__main__":
    unittest.main()
