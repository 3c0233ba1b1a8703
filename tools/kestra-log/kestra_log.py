#!/usr/bin/env python3
"""kestra-log: what happened to each payment, read from the module's daily logs.

Reads one or more daily log files (or folders holding KestraSwitch-*.log),
module and traffic lines alike, and prints one line per payment, discovery and
card read. Python 3 standard library only, so it runs wherever the POS runs.
"""

import argparse
import datetime
import glob
import heapq
import html
import json
import os
import re
import sys

VERSION = "1.0"

# "dd/mm/yyyy HH:NN:SS:zzz: text" with the writer's regional separators,
# which may be any text between the numbers.
LINE = re.compile(r"^(\d{2})(\D+?)(\d{2})\2(\d{4}) (\d{2})(\D+?)(\d{2})\6(\d{2})"
                  r"\6(\d{3}): (.*)$", re.S)
START = re.compile(r"^Starting \w+ Purchase -  TillID/TranID: (.*)/(.*), "
                   r"Amount: (.*)$")
RESULT = re.compile(r"^\w+ Result -  Result/Response: (.*?)/(.*), "
                    r"STAN/RRN: (.*?)/(.*?), Amount: (.*)$", re.S)
REQUEST = re.compile(r"^POS->(\w+): ([^<]*?):?(<.*)$", re.S)
ANSWER = re.compile(r"^(\w+)->POS: (.*)$", re.S)
RETRY = re.compile(r"^Failed on Request \(Retry: (\d+): (.*)$")
COMMS = re.compile(r"^Error on Comms: (.*)$")
DEVICE_COUNT = re.compile(r"^Device Count: (\d+)")
OPERATION = re.compile(r"<(?:[\w.-]+:)?(transact|getTransactionStatus|reversal|"
                       r"readMedia|getTerminalList|getPedDeviceList)[\s/>]")
ANSWER_ELEMENT = re.compile(r"<(?:[\w.-]+:)?(\w+Response)[\s/>]")
FAULT = re.compile(r"<(?:[\w.-]+:)?Fault[\s/>]", re.I)

FINAL = ("APPROVED", "DECLINED", "REVERSED")


def field(xml, name):
    """Text of the first element of that name, prefix ignored; None if none."""
    m = re.search(r"<(?:[\w.-]+:)?%s(?:\s[^>]*)?>([^<]*)<" % re.escape(name),
                  xml)
    if m:
        return html.unescape(m.group(1))
    if re.search(r"<(?:[\w.-]+:)?%s(?:\s[^>]*)?/>" % re.escape(name), xml):
        return ""
    return None


def decode(raw):
    # Single-byte text on Windows; UTF-8 where the POS wrote that.
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp1252", "replace")


class Line:
    def __init__(self, when, text, source, number):
        self.when = when
        self.text = text
        self.source = source
        self.number = number


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for number, raw in enumerate(re.split(rb"\r?\n", data), 1):
        if not raw:
            continue
        text = decode(raw)
        m = LINE.match(text)
        if not m:
            continue  # a line cut by a crash or not of the module
        try:
            when = datetime.datetime(int(m.group(4)), int(m.group(3)),
                                     int(m.group(1)), int(m.group(5)),
                                     int(m.group(7)), int(m.group(8)),
                                     int(m.group(9)) * 1000)
        except ValueError:
            continue
        out.append(Line(when, m.group(10), path, number))
    return out


def log_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            files.extend(sorted(glob.glob(os.path.join(path, "*.log"))))
        else:
            files.append(path)
    return files


def regional_amount(text):
    """'-12,50' or '1.234,50' (the writer's separators) as a float."""
    text = text.strip()
    m = re.match(r"^(-?)([\d.,' \u00a0]*?)(?:[.,](\d{2}))?$", text)
    if not m or not (m.group(2) or m.group(3)):
        return None
    whole = re.sub(r"\D", "", m.group(2)) or "0"
    value = int(whole) + int(m.group(3) or "0") / 100.0
    return -value if m.group(1) else value


class Event:
    """One payment, discovery or card read."""

    def __init__(self, kind, line):
        self.kind = kind
        self.when = line.when
        self.source = line.source
        self.till = ""
        self.transaction_id = ""
        self.order = ""
        self.amount = None
        self.transaction_type = ""
        self.posted = ""          # "transact", "status enquiry" or ""
        self.outcome = ""
        self.message = ""
        self.stan = ""
        self.rrn = ""
        self.approved_amount = ""
        self.pan = ""
        self.reversal = False
        self.reversal_of = ""
        self.file_found = False
        self.file_state = ""      # "written", "found", "too old", "corrupt"
        self.file_kept = None
        self.file_kept_seen = False  # proved by the next call of the order
        self.settles = None       # the earlier attempt's Event
        self.settled_by = None    # the later call that asked for this one
        self.settles_id = ""
        self.answered = False
        self.http_statuses = []
        self.comms_errors = []
        self.ended = False
        # discovery and card read
        self.requests = 0
        self.answers = 0
        self.device_count = None
        self.devices = []
        self.tracks = []
        self.device = ""
        self.fault = ""

    # -- what a person reads ---------------------------------------------

    def time_text(self):
        return self.when.strftime("%Y-%m-%d %H:%M:%S.") + \
            "%03d" % (self.when.microsecond // 1000)

    def human(self):
        words = [self.time_text()]
        if self.kind == "payment":
            kind = "refund" if self.transaction_type == "Refund" or \
                (self.amount is not None and self.amount < 0) else "purchase"
            words.append(kind)
            words.append("%.2f" % abs(self.amount) if self.amount is not None
                         else "?")
            words.append("till %s" % (self.till or "-"))
            words.append("tran %s" % (self.transaction_id or "-"))
            words.append("order %s" % (self.order or "?"))
            words.append("posted %s" % (self.posted or "nothing"))
            outcome = self.outcome or ("(no result line)" if not self.ended
                                       else "(empty)")
            words.append("-> %s" % outcome)
            if self.message:
                # The communicator's own error text, without its wrapping.
                inner = re.match(r"^<error><message>(.*)</message></error>$",
                                 self.message, re.S)
                words.append('"%s"' % (inner.group(1).strip() if inner
                                       else self.message))
            if self.stan or self.rrn:
                words.append("STAN/RRN %s/%s" % (self.stan or "-",
                                                 self.rrn or "-"))
            if self.pan:
                words.append("card %s" % self.pan)
            if self.reversal:
                words.append("reversal posted")
            if self.file_kept is not None:
                words.append("recovery file %s" %
                             ("kept" if self.file_kept else "deleted"))
            if self.posted == "status enquiry":
                if self.settles is not None:
                    words.append("settles the attempt of %s" %
                                 self.settles.time_text())
                elif self.settles_id:
                    words.append("settles transaction %s (not in these logs)"
                                 % self.settles_id)
            if not self.answered and self.posted:
                words.append("(the switch did not answer)")
            if self.settled_by is not None:
                later = self.settled_by
                words.append("settled by the call of %s%s" % (
                    later.time_text(),
                    " -> %s" % later.outcome if later.outcome else ""))
        elif self.kind == "discovery":
            words.append("discovery")
            if self.answers == 0:
                words.append("-> the switch did not answer")
            words.append("%s PED(s)" % (self.device_count
                                        if self.device_count is not None
                                        else "?"))
            words.extend(self.devices)
            if self.device_count is None:
                words.append("(an answer could not be read)")
        else:
            words.append("card read")
            words.append("PED %s" % (self.device or "-"))
            if not self.answered:
                words.append("-> the switch did not answer")
            elif self.fault:
                words.append("-> fault %s" % self.fault)
            elif self.tracks:
                words.append("-> tracks %s" % ", ".join(self.tracks))
            else:
                words.append("-> no track")
        return "  ".join(words)

    def as_json(self):
        base = {"time": self.when.isoformat(timespec="milliseconds"),
                "kind": self.kind, "log": self.source}
        if self.kind == "payment":
            base.update({
                "till": self.till, "transactionId": self.transaction_id,
                "order": self.order or None,
                "amount": self.amount,
                "type": self.transaction_type or None,
                "posted": self.posted or None,
                "result": self.outcome if self.ended else None,
                "message": self.message,
                "stan": self.stan, "rrn": self.rrn,
                "approvedAmount": self.approved_amount,
                "card": self.pan or None,
                "reversalPosted": self.reversal,
                "recoveryFileKept": self.file_kept,
                "recoveryFileKeptSeen": self.file_kept_seen,
                "recoveryFileAtStart": self.file_state or None,
                "answered": self.answered,
                "settles": (self.settles.transaction_id if self.settles
                            else self.settles_id or None),
                "settlesTime": (self.settles.when.isoformat(
                    timespec="milliseconds") if self.settles else None),
                "settledByTime": (self.settled_by.when.isoformat(
                    timespec="milliseconds") if self.settled_by else None),
                "settledResult": (self.settled_by.outcome or None
                                  if self.settled_by else None),
            })
        elif self.kind == "discovery":
            base.update({"answers": self.answers, "requests": self.requests,
                         "deviceCount": self.device_count,
                         "devices": self.devices})
        else:
            base.update({"device": self.device, "answered": self.answered,
                         "fault": self.fault or None, "tracks": self.tracks})
        return base


def folder_of(event):
    """Calls logged in one folder share their recovery files; the logs of
    other folders (other tills, other tests) do not."""
    return os.path.dirname(os.path.abspath(event.source))


class Reader:
    """Walks the lines in order and ties each to its event."""

    def __init__(self):
        self.events = []
        self.open_payments = []   # started, no result line yet
        self.current = None       # the discovery or card read under way
        self.by_transaction = {}  # transactionId -> the attempt that sent it

    def feed(self, line):
        text = line.text
        if text.startswith("*" * 20) and not text.strip("*"):
            return
        m = START.match(text)
        if m:
            self.close_current()
            e = Event("payment", line)
            e.till, e.transaction_id = m.group(1), m.group(2)
            e.amount = regional_amount(m.group(3))
            self.open_payments.append(e)
            self.events.append(e)
            return
        m = RESULT.match(text)
        if m:
            e = self.finishing_payment()
            if e is None:
                return
            e.outcome, e.message = m.group(1).strip(), m.group(2).strip()
            e.stan, e.rrn = m.group(3).strip(), m.group(4).strip()
            e.approved_amount = m.group(5).strip()
            e.ended = True
            self.open_payments.remove(e)
            self.settle_file(e)
            return
        if text.startswith("Backup file Found"):
            e = self.starting_payment()
            if e:
                e.file_found, e.file_state = True, "found"
            return
        if text.startswith("Backup file is too old"):
            e = self.starting_payment()
            if e:
                e.file_state = "too old"
            return
        if text.startswith("Backup file seems corrupt"):
            e = self.starting_payment()
            if e:
                e.file_state = "corrupt"
            return
        if text.startswith("Creating Request Backup"):
            e = self.starting_payment()
            if e and not e.file_state:
                e.file_state = "written"
            return
        if text == "Building Communicators":
            self.close_current()
            self.current = Event("discovery", line)
            self.events.append(self.current)
            return
        if self.current is not None and self.current.kind == "discovery":
            d = self.current
            if text.startswith("Sending Request"):
                d.requests += 1
                return
            if text.startswith("Reading Request"):
                d.answers += 1
                return
            m = DEVICE_COUNT.match(text)
            if m:
                d.device_count = int(m.group(1))
                return
        m = REQUEST.match(text)
        if m:
            self.request(line, m.group(3))
            return
        m = ANSWER.match(text)
        if m:
            self.answer(m.group(2))
            return
        m = RETRY.match(text)
        if m:
            target = self.exchange_target()
            if target is not None:
                target.http_statuses.append(m.group(2).strip())
                if re.search(r"\s500(\s|$)", m.group(2)) and \
                        target.kind != "discovery":
                    # A fault arrives with status 500 and is read as an
                    # answer; its body is not in the log.
                    target.answered = True
                    target.fault = target.fault or m.group(2).strip()
            return
        m = COMMS.match(text)
        if m:
            target = self.exchange_target()
            if target is not None:
                target.comms_errors.append(m.group(1))

    # -- ties -------------------------------------------------------------

    def payment_for(self, till):
        if not self.open_payments:
            return None
        if till:
            for e in reversed(self.open_payments):
                if e.till == till:
                    return e
        return self.open_payments[-1]

    # Calls of several tills may overlap in one file. Module lines carry no
    # till: a backup line belongs to a call that has posted nothing yet, a
    # result line to one whose exchange is over.

    def starting_payment(self):
        for e in reversed(self.open_payments):
            if not e.posted:
                return e
        return self.open_payments[-1] if self.open_payments else None

    def finishing_payment(self):
        for e in self.open_payments:
            if e.answered or e.reversal or e.comms_errors or \
                    e.http_statuses:
                return e
        return self.open_payments[-1] if self.open_payments else None

    def answered_payment(self, transaction_id):
        for e in reversed(self.open_payments):
            if transaction_id and transaction_id in (e.transaction_id,
                                                     e.settles_id):
                return e
        for e in reversed(self.open_payments):
            if e.posted and not e.answered:
                return e
        return self.open_payments[-1] if self.open_payments else None

    def exchange_target(self):
        if self.current is not None:
            return self.current
        return self.answered_payment("")

    def close_current(self):
        self.current = None

    def request(self, line, xml):
        m = OPERATION.search(xml)
        operation = m.group(1) if m else ""
        if operation in ("getTerminalList", "getPedDeviceList"):
            return  # counted by the discovery's own lines
        if operation == "readMedia":
            self.close_current()
            e = Event("card read", line)
            e.device = "%s/%s" % (field(xml, "uniqueId") or "",
                                  field(xml, "serialNumber") or "")
            self.current = e
            self.events.append(e)
            return
        till = field(xml, "sourceId")
        e = self.payment_for(till)
        if e is None:
            return
        self.close_current()
        if operation == "transact":
            e.posted = "transact"
            e.transaction_id = field(xml, "transactionId") or e.transaction_id
            e.order = field(xml, "merchantOrderNumber") or ""
            e.transaction_type = field(xml, "transactionType") or ""
            cents = (field(xml, "amount") or "").strip()
            if e.amount is None and cents.isdigit():
                e.amount = int(cents) / 100.0
            self.by_transaction[(folder_of(e), e.transaction_id)] = e
        elif operation == "getTransactionStatus":
            e.posted = "status enquiry"
            e.settles_id = field(xml, "transactionId") or ""
            earlier = self.by_transaction.get((folder_of(e), e.settles_id))
            if earlier is not None and earlier is not e:
                e.settles = earlier
                earlier.settled_by = e
                e.order = e.order or earlier.order
                e.transaction_type = e.transaction_type or \
                    earlier.transaction_type
                # The retry found the file: the earlier attempt kept it.
                earlier.file_kept, earlier.file_kept_seen = True, True
        elif operation == "reversal":
            e.reversal = True
            e.reversal_of = field(xml, "originalTransactionId") or ""

    def answer(self, xml):
        element = ANSWER_ELEMENT.search(xml)
        name = element.group(1) if element else ""
        if self.current is not None and self.current.kind == "card read":
            c = self.current
            c.answered = True
            if FAULT.search(xml):
                c.fault = field(xml, "faultstring") or "SOAP fault"
            for track in ("track1", "track2", "track3"):
                value = field(xml, track)
                if value:
                    c.tracks.append(track)
            self.close_current()
            return
        if self.current is not None:
            if name == "getPedDeviceListResponse":
                for m in re.finditer(r"<(?:[\w.-]+:)?pedDevices\b([^>]*)>(.*?)"
                                     r"</(?:[\w.-]+:)?pedDevices>", xml, re.S):
                    online = re.search(r'isOnline="([^"]*)"', m.group(1))
                    self.current.devices.append("%s(%s)" % (
                        field(m.group(2), "uniqueId") or "?",
                        "online" if online and online.group(1).lower() ==
                        "true" else "offline"))
            return  # a discovery's answers are counted by its own lines
        if name == "reversalResponse":
            return
        e = self.answered_payment(field(xml, "transactionId"))
        if e is None:
            return
        e.answered = True
        pan = field(xml, "pan")
        if pan:
            e.pan = pan

    def settle_file(self, e):
        """Whether the call left its recovery file, from what it logged."""
        if not e.posted:
            # Ended before posting (its file could not be kept, or an
            # amount was refused): nothing to say about a file.
            e.file_kept = None
            return
        outcome = e.outcome.upper()
        timed_out = "TIMEOUT" in e.message.upper()
        fault = any(re.search(r"\s500(\s|$)", s) for s in e.http_statuses)
        if outcome == "APPROVED":
            e.file_kept = False
        elif outcome in FINAL:
            e.file_kept = timed_out
        elif outcome == "ERROR" and fault and e.posted == "transact" and \
                e.answered:
            e.file_kept = False
        else:
            e.file_kept = True

    def finish(self):
        # A later call that found no file for the same order proves the
        # file gone; one that found it proves it kept (tied above).
        by_order = {}
        for e in self.events:
            if e.kind != "payment" or not e.order:
                continue
            # Only a call that shares the folder shares the recovery file.
            key = (folder_of(e), e.order)
            earlier = by_order.get(key)
            if earlier is not None and not earlier.file_kept_seen and \
                    e.file_state and (e.when - earlier.when).total_seconds() \
                    < 30 * 60:
                if e.file_state == "written":
                    earlier.file_kept, earlier.file_kept_seen = False, True
                elif e.file_state in ("found", "too old", "corrupt"):
                    earlier.file_kept, earlier.file_kept_seen = True, True
            by_order[key] = e
        return self.events


def parse_since(text, newest):
    text = text.strip()
    if re.match(r"^\d{4}-\d{2}-\d{2}", text):
        try:
            # Also what this tool prints: "2026-12-22 19:00:01.097".
            return datetime.datetime.fromisoformat(text)
        except ValueError:
            pass
    for pattern in ("%d/%m/%Y %H:%M:%S", "%d/%m/%Y %H:%M", "%d/%m/%Y"):
        try:
            return datetime.datetime.strptime(text, pattern)
        except ValueError:
            pass
    for pattern in ("%H:%M:%S", "%H:%M"):
        try:
            t = datetime.datetime.strptime(text, pattern).time()
        except ValueError:
            continue
        day = (newest or datetime.datetime.now()).date()
        return datetime.datetime.combine(day, t)
    raise ValueError("--since wants YYYY-MM-DD[ HH:MM[:SS]] or HH:MM[:SS], "
                     "got %r" % text)


def merge_rank(line):
    """At one millisecond in two files (module and traffic log apart): a
    call's start before its traffic, its result after it."""
    text = line.text
    if START.match(text) or (text.startswith("*" * 20) and
                             not text.strip("*")):
        return 0
    if RESULT.match(text) or text.startswith("Releasing Interfaces") or \
            text.startswith("Interfaces Successfully Released"):
        return 2
    return 1


def summarise(paths):
    # Several files (days, or a module log and a traffic log kept apart):
    # merged in time order, each file's own lines in the order written.
    files = [read_lines(path) for path in log_files(paths)]
    reader = Reader()
    for line in heapq.merge(*files, key=lambda l: (l.when, merge_rank(l))):
        reader.feed(line)
    return reader.finish()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="kestra-log",
        description="One line per payment, discovery and card read, read "
                    "from the payment module's daily logs.")
    parser.add_argument("logs", nargs="+", metavar="LOG",
                        help="a daily log file, or a folder of them")
    parser.add_argument("--order", help="only the payments of this order "
                        "number (a settling call counts)")
    parser.add_argument("--since", help="only what started at or after "
                        "this time: YYYY-MM-DD[ HH:MM[:SS[.mmm]]] (as printed), "
                        "or HH:MM[:SS] "
                        "on the day of the newest line")
    parser.add_argument("--json", action="store_true",
                        help="one JSON object per line, for machines")
    parser.add_argument("--version", action="version",
                        version="kestra-log " + VERSION)
    args = parser.parse_args(argv)
    missing = [p for p in args.logs if not os.path.exists(p)]
    if missing:
        parser.error("no such log: %s" % ", ".join(missing))
    for path in args.logs:
        if os.path.isdir(path) and not log_files([path]):
            print("kestra-log: no *.log file in %s" % path, file=sys.stderr)
    try:
        events = summarise(args.logs)
    except OSError as e:
        print("kestra-log: %s" % e, file=sys.stderr)
        return 1
    if args.since:
        try:
            since = parse_since(args.since,
                                events[-1].when if events else None)
        except ValueError as e:
            parser.error(str(e))
        events = [e for e in events if e.when >= since]
    if args.order is not None:
        events = [e for e in events
                  if e.kind == "payment" and e.order == args.order]
    out = sys.stdout
    try:
        # A Windows console's code page lacks letters a log may hold.
        out.reconfigure(errors="replace")
    except (AttributeError, ValueError):
        pass
    for e in events:
        if args.json:
            out.write(json.dumps(e.as_json(), ensure_ascii=False) + "\n")
        else:
            out.write(e.human() + "\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
