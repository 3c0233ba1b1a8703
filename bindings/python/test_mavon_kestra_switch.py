"""The Python binding against the switch double: what each export hands back
arrives converted, and texts survive the trip in both directions.

    KESTRA_SIM_URL=http://127.0.0.1:PORT KESTRA_MODULE=.../libMavonKestraSwitch.so \
        python3 -m unittest bindings/python/test_mavon_kestra_switch.py
"""
import os
import sys
import tempfile
import unittest
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mavon_kestra_switch import KestraSwitch, mask_track  # noqa: E402

# Amounts and receipts follow the locale: pin the plain one.
os.environ["LC_ALL"] = "C.UTF-8"


class MaskTrackTest(unittest.TestCase):
    def test_only_six_and_four_digits_of_the_card_number_show(self):
        cases = [
            # track, as shown
            (";4000000000000002=30121010000000000000?",
             ";400000******0002**********************"),
            ("%B4000000000000002^TEST/CARD^3012101?",
             "%B400000******0002*******************"),
            (";5413330089604111=2512?", ";541333******4111******"),
            # too short to be a card number: no digit shows
            (";123456789012=25?", ";****************"),
            ("", ""),
            # not a track: nothing shows
            ("garbage 4000000000000002", "************************"),
        ]
        for track, shown in cases:
            with self.subTest(track=track):
                self.assertEqual(mask_track(track), shown)
                self.assertEqual(len(mask_track(track)), len(track))


class BindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        url = urlsplit(os.environ["KESTRA_SIM_URL"])
        cls.module = KestraSwitch()
        cls.folder = tempfile.mkdtemp(prefix="kestra-python-")
        cls.address = (url.hostname, str(url.port))

    def setUp(self):
        self.module.init_setup_ex(*self.address, "M000123", "T0001", "PED0001",
                                  "SN80000001", self.folder + "/",
                                  self.folder + "/")
        self.order = 0

    def pay(self, amount):
        self.order += 1
        return self.module.purchase(amount, "PY-%s-%d" % (self.id(), self.order),
                                    till_id="1", tran_id="")

    def test_setup_lists_the_merchant_and_the_peds(self):
        setup = self.module.get_setup()
        self.assertTrue(setup.ok)
        self.assertEqual(setup.merchant_text, "M000123")
        self.assertIn("@@PED0001=T0001|SN80000001|Counter 1|", setup.device_list_text)

    def test_card_read_hands_back_all_three_tracks(self):
        tracks = self.module.read_card()
        self.assertIn("4000000000000002", tracks.track2)
        self.assertIsInstance(tracks.track1, str)
        self.assertIsInstance(tracks.track3, str)

    def test_purchase_outcomes(self):
        cases = [
            # amount, approved, result text, approved amount, receipt word
            (12.50, True, "APPROVED", "12.50", "PURCHASE"),
            (-5.00, True, "APPROVED", "5.00", "REFUND"),
            (51.01, False, "DECLINED", "", "DECLINED"),
        ]
        for amount, approved, text, approved_amount, word in cases:
            with self.subTest(amount=amount):
                result = self.pay(amount)
                self.assertIs(result.approved, approved)
                self.assertEqual(result.result_text, text)
                self.assertEqual(result.approved_amount, approved_amount)
                self.assertIn(word, result.merchant_receipt.upper())
                self.assertIn(word, result.customer_receipt.upper())
                if approved:
                    self.assertEqual(result.fields()["RRN"], result.rrn)
                    self.assertEqual(result.fields()["STAN"], result.stan)
                    self.assertTrue(result.rrn)

    def test_version_is_the_release_or_a_build_of_it(self):
        self.assertRegex(self.module.version(),
                         r"^\d+\.\d+\.\d+(-dev(\+g[0-9a-f]{7,})?)?$")

    def test_options_taken_or_refused_and_a_bad_one_changes_nothing(self):
        cases = [
            # name, value, taken
            ("UnknownTransactionFaults", "E404, E410", True),
            ("unknowntransactionfaults", "E404", True),
            ("SettledRecordDays", "x", False),
            ("NoSuchOption", "1", False),
            ("TlsCaFile", os.path.join(self.folder, "missing.pem"), False),
        ]
        for name, value, taken in cases:
            with self.subTest(name=name, value=value):
                self.assertIs(self.module.set_option(name, value), taken)
        # The refused ones left the module as it was: a sale still goes.
        self.assertTrue(self.pay(12.50).approved)

    def test_non_ascii_translation_reaches_the_receipt_and_is_cleared(self):
        self.module.add_translation("Card", "Kärtchen")
        try:
            # 51.08: an approval with additional data labelled "Card".
            self.assertIn("Kärtchen", self.pay(51.08).merchant_receipt)
        finally:
            self.module.clear_translations()
        self.assertNotIn("Kärtchen", self.pay(51.08).merchant_receipt)


if __name__ == "__main__":
    unittest.main()
