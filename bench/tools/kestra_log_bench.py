#!/usr/bin/env python3
"""How long kestra-log takes, and how much memory, for a large day: writes a
log of N purchases as the module writes them (separator, start line, backup
line, transact, answer, release lines, result line; one in fifty declined),
then times kestra-log on it in each view and reports the peak resident
memory of the reader. With --tills 12 the log is one that twelve tills
share: their calls interleave, one in twenty-five loses its answer (a
reversal, an ERROR result), one in forty meets a second call for its order
refused as in progress. A benchmark, not a test: it gates on nothing.

    python3 bench/tools/kestra_log_bench.py [--purchases 100000] [--tills 12]
                                            [--keep DIR]
"""

import argparse
import datetime
import heapq
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__))))
READER = os.path.join(ROOT, "tools", "kestra-log", "kestra_log.py")
URL = "http://127.0.0.1:41069/v2/services/retailposintegrationservice"
NS = "http://v2.retailposintegration.services.kestra.co.za/"

TRANSACT = (
    "POS->KestraSwitch: " + URL + ":<soapenv:Envelope xmlns:soapenv=\"http://"
    "schemas.xmlsoap.org/soap/envelope/\"  xmlns:v2=\"" + NS + "\"> "
    "<soapenv:Header/> <soapenv:Body>  <v2:transact><sourceId>{till}"
    "</sourceId><transactionId>{tid}</transactionId><operator id=\"1\" "
    "name=\"Operator\"/><transactionType>Purchase Goods And Services"
    "</transactionType><amount>{cents}</amount><merchantOrderNumber>{order}"
    "</merchantOrderNumber><merchantId>M000123</merchantId><terminalId>T0001"
    "</terminalId><shiftId>1</shiftId><deviceId><serialNumber>SN80000001"
    "</serialNumber><uniqueId>PED0001</uniqueId></deviceId><entryMethod>Card"
    "</entryMethod></v2:transact></soapenv:Body></soapenv:Envelope>")
ANSWER = (
    "KestraSwitch->POS: <?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><soapenv:Body><ns2:transactResponse xmlns:ns2=\"" + NS +
    "\"><transactionId>{tid}</transactionId><merchantId>M000123</merchantId>"
    "<terminalId>T0001</terminalId><retrievalReferenceNumber>6359{stan}"
    "</retrievalReferenceNumber><transactionDateTime>2026-12-25T09:24:59.460"
    "+00:00</transactionDateTime><systemTraceAuditNumber>{stan}"
    "</systemTraceAuditNumber><UTI>26122500{stan}</UTI><amount>{cents}"
    "</amount><amountother>0</amountother><pan>400000******0002</pan>"
    "<authorisationCode>751831</authorisationCode><batchNumber>001"
    "</batchNumber><transactionSequenceNumber>0006</transactionSequenceNumber>"
    "<status>{status}</status><declinedMessage>{declined}</declinedMessage>"
    "<signatureRequired>false</signatureRequired><budgetPeriod>0"
    "</budgetPeriod><merchantAdditionalData><additionalData name=\"Merchant "
    "ID\">M000123</additionalData><additionalData name=\"Terminal ID\">T0001"
    "</additionalData></merchantAdditionalData><customerAdditionalData>"
    "</customerAdditionalData></ns2:transactResponse></soapenv:Body>"
    "</soapenv:Envelope>")


def write_log(path, purchases):
    start = datetime.datetime(2026, 12, 25, 8, 0, 0)
    with open(path, "w", newline="") as f:
        for n in range(purchases):
            when = start + datetime.timedelta(milliseconds=n * 300)
            stamp = when.strftime("%d/%m/%Y %H:%M:%S:") + "%03d: " % (
                when.microsecond // 1000)
            till = "TILL-%d" % (n % 4 + 1)
            tid = "%s%03d" % (when.strftime("%y%m%d%H%M%S"), n % 1000)
            cents = 100 + n % 9000
            declined = n % 50 == 49
            stan = "%08d" % (n % 100000000)
            amount = "%d.%02d" % (cents // 100, cents % 100)
            lines = [
                "*" * 129,
                "Starting KestraSwitch Purchase -  TillID/TranID: %s/, "
                "Amount: %s" % (till, amount),
                "Creating Request Backup for FailOver Check",
                TRANSACT.format(till=till, tid=tid, cents=cents,
                                order="B-%d" % n),
                ANSWER.format(tid=tid, stan=stan, cents=cents,
                              status="DECLINED" if declined else "APPROVED",
                              declined="Do not honour" if declined else ""),
                "Releasing Interfaces",
                "Interfaces Successfully Released",
                "KestraSwitch Result -  Result/Response: %s, STAN/RRN: %s, "
                "Amount: %s" % ("DECLINED/Do not honour" if declined
                                else "APPROVED/",
                                "/" if declined else "%s/6359%s" % (stan,
                                                                    stan),
                                "" if declined else amount)]
            f.write("".join(stamp + l + "\r\n" for l in lines))


REVERSAL = (
    "POS->KestraSwitch: " + URL + ":<soapenv:Envelope xmlns:soapenv=\"http://"
    "schemas.xmlsoap.org/soap/envelope/\"  xmlns:v2=\"" + NS + "\"> "
    "<soapenv:Header/> <soapenv:Body>  <v2:reversal><sourceId>{till}"
    "</sourceId><transactionId>{rid}</transactionId><originalTransactionId>"
    "{tid}</originalTransactionId><merchantId>M000123</merchantId>"
    "<terminalId>T0001</terminalId></v2:reversal></soapenv:Body>"
    "</soapenv:Envelope>")
REVERSAL_ANSWER = (
    "KestraSwitch->POS: <?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><soapenv:Body><ns2:reversalResponse xmlns:ns2=\"" + NS +
    "\"><transactionId>{rid}</transactionId><originalTransactionId>{tid}"
    "</originalTransactionId><status>APPROVED</status><declinedMessage>"
    "</declinedMessage></ns2:reversalResponse></soapenv:Body>"
    "</soapenv:Envelope>")
LOST = "<error><message>Exception 2 -Timeout was reached</message></error>"
IN_PROGRESS = "A purchase for this order is in progress; nothing was posted"


def till_calls(till, numbers, start):
    """(time, line) of one till's calls, one after the other."""
    name = "TILL-%02d" % till
    at = start + datetime.timedelta(milliseconds=till * 23)
    for n in numbers:
        tid = "%s%02d%06d" % (at.strftime("%y%m%d%H%M%S"), till, n % 10**6)
        cents = 100 + n % 9000
        amount = "%d.%02d" % (cents // 100, cents % 100)
        stan = "%08d" % (n % 100000000)
        declined = n % 50 == 49
        lost = n % 25 == 12
        ms = [0]

        def line(text, after=1):
            ms[0] += after
            return at + datetime.timedelta(milliseconds=ms[0]), text

        yield line("*" * 129, 0)
        yield line("Starting KestraSwitch Purchase -  TillID/TranID: %s/%s, "
                   "Amount: %s" % (name, tid, amount))
        yield line("Creating Request Backup for FailOver Check")
        yield line(TRANSACT.format(till=name, tid=tid, cents=cents,
                                   order="B-%d" % n))
        if n % 40 == 7:
            # A second call for the order, refused while this one waits.
            yield line("*" * 129, 40)
            yield line("Starting KestraSwitch Purchase -  TillID/TranID: "
                       "%s/%s, Amount: %s" % (name, tid, amount))
            yield line("Releasing Interfaces")
            yield line("Interfaces Successfully Released")
            yield line("KestraSwitch Result -  Result/Response: ERROR/%s, "
                       "STAN/RRN: /, Amount: " % IN_PROGRESS)
        if lost:
            rid = "%s%02d99" % (tid[:12], till)
            yield line(REVERSAL.format(till=name, rid=rid, tid=tid), 2000)
            yield line(REVERSAL_ANSWER.format(rid=rid, tid=tid), 30)
            result = "ERROR/%s, STAN/RRN: /, Amount: " % LOST
        else:
            yield line(ANSWER.format(
                tid=tid, stan=stan, cents=cents,
                status="DECLINED" if declined else "APPROVED",
                declined="Do not honour" if declined else ""), 150 + n % 400)
            result = "%s, STAN/RRN: %s, Amount: %s" % (
                "DECLINED/Do not honour" if declined else "APPROVED/",
                "/" if declined else "%s/6359%s" % (stan, stan),
                "" if declined else amount)
        yield line("Releasing Interfaces")
        yield line("Interfaces Successfully Released")
        yield line("KestraSwitch Result -  Result/Response: " + result)
        at += datetime.timedelta(milliseconds=ms[0] + 700 + n % 500)


def write_shared_log(path, purchases, tills):
    """The calls of several tills in one file, interleaved by time."""
    start = datetime.datetime(2026, 12, 25, 8, 0, 0)
    streams = [till_calls(t, range(t, purchases, tills), start)
               for t in range(tills)]
    with open(path, "w", newline="") as f:
        lines = []
        for when, text in heapq.merge(*streams, key=lambda l: l[0]):
            lines.append(when.strftime("%d/%m/%Y %H:%M:%S:") + "%03d: " % (
                when.microsecond // 1000) + text + "\r\n")
            if len(lines) >= 4096:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))


def timed(args):
    t0 = time.perf_counter()
    child = subprocess.Popen([sys.executable, READER] + args,
                             stdout=subprocess.DEVNULL)
    # wait4 gives this child's own peak resident size (KiB on Linux).
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - t0
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("kestra-log failed with %d" % child.returncode)
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--purchases", type=int, default=100000)
    parser.add_argument("--tills", type=int, default=1,
                        help="tills sharing the log (1: one till's log as "
                        "before)")
    parser.add_argument("--keep", help="write the log into this folder and "
                        "leave it there")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="kestra-log-bench-")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "KestraSwitch-20261225.log")
    try:
        if args.tills > 1:
            write_shared_log(path, args.purchases, args.tills)
        else:
            write_log(path, args.purchases)
        size = os.path.getsize(path) / 1e6
        print("log: %d purchases, %d till(s), %.0f MB (%s)" % (
            args.purchases, args.tills, size, path))
        print("%-12s %8s %10s" % ("view", "seconds", "peak MB"))
        for name, view in (("calls", []), ("--attention", ["--attention"]),
                           ("--totals", ["--totals"]),
                           ("--csv", ["--csv"])):
            seconds, peak = timed(view + [path])
            print("%-12s %8.2f %10.0f" % (name, seconds, peak))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
