#!/usr/bin/env python3
"""Prints the module's version, reads a card and pays through the module
(12.50 unless AMOUNT is given).

    example.py HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER_NUMBER [AMOUNT]

Finds the module by KESTRA_MODULE or the system loader; exits 0 when the
purchase is approved.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mavon_kestra_switch import KestraSwitch, mask_track  # noqa: E402


def main(argv):
    if len(argv) not in (6, 7):
        print(__doc__.strip())
        return 2
    host, port, log_folder, recovery_folder, order = argv[1:6]
    amount = float(argv[6]) if len(argv) == 7 else 12.50
    module = KestraSwitch()
    print("Module=" + module.version())
    module.init_setup_ex(host, port, "M000123", "T0001", "PED0001",
                         "SN80000001", log_folder, recovery_folder)
    # Options last until DeInit. E110 is the simulator's code for "no such
    # transaction": a real switch's comes from the bank.
    if not module.set_option("UnknownTransactionFaults", "E110"):
        print("option refused (see the module log)")
        return 3
    tracks = module.read_card()
    # Card data never goes to a screen or a log whole.
    print("Track2=" + mask_track(tracks.track2))
    # TillID travels as the switch's sourceId, which it requires.
    result = module.purchase(amount, order_number=order, shift_id="1",
                             till_id="1", tran_id="", operator_id="7",
                             operator_name="Operator")
    print("Result=%d ResultText=%s ApprovedAmount=%s RRN=%s" % (
        result.approved, result.result_text, result.approved_amount,
        result.rrn))
    module.deinit()
    ok = result.approved and result.result_text == "APPROVED" and tracks.track2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
