#!/usr/bin/env python3
"""kestra-log: what happened to each payment, read from the module's daily logs.

Reads one or more daily log files (or folders holding KestraSwitch-*.log),
module and traffic lines alike, as a stream, and prints one line per payment,
discovery and card read, then a verdict per order (what stands, what needs
attention) or totals per till and day. Python 3 standard library only, so it
runs wherever the POS runs.

Lines of one call are tied by what they carry, never by the order they
arrive in: a start line by its till, a request by its sourceId and
transactionId, an answer by the transactionId it echoes, a result line by its
STAN/RRN or by the only unfinished call its outcome fits. Where the log cannot
tell, the line says so.
"""

import argparse
import collections
import csv
import gc
import datetime
import glob
import heapq
import html
import io
import itertools
import json
import os
import re
import sys
import time

VERSION = "2.0"

# "dd/mm/yyyy HH:NN:SS:zzz: " with the writer's regional separators, which
# may be any text between the numbers.
STAMP = re.compile(r"(\d{2})(\D+?)(\d{2})\2(\d{4}) (\d{2})(\D+?)(\d{2})\6"
                   r"(\d{2})\6(\d{3}): ")
START_LEAD = re.compile(r"^Starting \w+ Purchase -  TillID/TranID: ")
START = re.compile(r"^Starting \w+ Purchase -  TillID/TranID: (.*)/(.*), "
                   r"Amount: (.*)$")
# QueryPurchase: a call that never charges, for an order rather than a
# transaction.
QUERY_START = re.compile(r"^Starting \w+ Query -  TillID/Order: (.*?)/(.*)$")
RESULT_LEAD = re.compile(r"^\w+ Result -")
RESULT = re.compile(r"^\w+ Result -  Result/Response: (.*?)/(.*), "
                    r"STAN/RRN: (.*?)/(.*?), Amount: (.*)$", re.S)
# The module's count of kept files at initialisation names their folder.
RECOVERY_NAMED = re.compile(r"^Recovery files kept in (.+): (?:at least )?"
                            r"\d+(?:, |$)")
REVERSAL_SETTLED = re.compile(r"^Reversal confirmed: transaction (.*) is "
                              r"settled$")
RETRY = re.compile(r"^Failed on Request \(Retry: (\d+): (.*)$")
DEVICE_COUNT = re.compile(r"^Device Count: (\d+)")
OPERATION = re.compile(r"<(?:[\w.-]+:)?(transact|getTransactionStatus|reversal|"
                       r"readMedia|getTerminalList|getPedDeviceList)[\s/>]")
ANSWER_ELEMENT = re.compile(r"<(?:[\w.-]+:)?(\w+Response)[\s/>]")
FAULT = re.compile(r"<(?:[\w.-]+:)?Fault[\s/>]", re.I)
FAULT_TEXT = re.compile(r"^E\d{3}: ")

FINAL = ("APPROVED", "DECLINED", "REVERSED")
SAID = FINAL + ("PENDING",)        # what an answer's status may settle
SETTLED = FINAL + ("REFUSED",)
STALE_MINUTES = 30
STALE_AGE = datetime.timedelta(minutes=STALE_MINUTES)
# Calls held back behind an attempt that waits for its settling call.
HELD_CALLS = 4000
SEPARATOR_LINE = "*" * 20

# The module's own refusals before anything was posted.
NOT_POSTED = ("nothing was posted", "cannot be sent to the switch",
              "recovery file", "Purchase failed")
NOT_REACHED = "The switch was not reached and nothing was charged"
UNKNOWN_EARLIER = "The switch does not know the earlier attempt"
IN_PROGRESS = "in progress"
NO_OUTCOME = "held no outcome"


_tags = {}


def field(xml, name):
    """Text of the first element of that name, prefix ignored; None if
    none. The plain form is found by a substring search: this runs for
    every field of every envelope."""
    tag = _tags.get(name)
    if tag is None:
        tag = _tags[name] = "<" + name + ">"
    i = xml.find(tag)
    if i >= 0:
        i += len(tag)
        j = xml.find("<", i)
        text = xml[i:] if j < 0 else xml[i:j]
        return html.unescape(text) if "&" in text else text
    if name not in xml:
        return None
    m = re.search(r"<(?:[\w.-]+:)?%s(?:\s[^>]*)?>([^<]*)<" % re.escape(name),
                  xml)
    if m:
        return html.unescape(m.group(1))
    if re.search(r"<(?:[\w.-]+:)?%s(?:\s[^>]*)?/>" % re.escape(name), xml):
        return ""
    return None


def plain_pattern(names):
    return re.compile("<(%s)>([^<]*)" % "|".join(names))


def fields(xml, names, pattern):
    """The fields a call needs of one envelope, as field() reads each, in
    the order of names: one pass finds the first plain <name>text of every name (the usual form);
    a name not found so is left to field()."""
    # Of a name found twice, the first: the pairs reversed, the first
    # comes last into the dict.
    found = dict(reversed(pattern.findall(xml)))
    values = []
    for name in names:
        text = found.get(name)
        if text is None:
            text = field(xml, name)
        elif "&" in text:
            text = html.unescape(text)
        values.append(text)
    return values


REQUEST_FIELDS = ("sourceId", "transactionId", "merchantOrderNumber",
                  "transactionType", "amount")
REQUEST_PATTERN = plain_pattern(REQUEST_FIELDS)
ANSWER_FIELDS = ("transactionId", "systemTraceAuditNumber",
                 "retrievalReferenceNumber", "amount", "pan", "status",
                 "declinedMessage")
ANSWER_PATTERN = plain_pattern(ANSWER_FIELDS)


def stamp_time(m):
    try:
        return datetime.datetime(int(m.group(4)), int(m.group(3)),
                                 int(m.group(1)), int(m.group(5)),
                                 int(m.group(7)), int(m.group(8)),
                                 int(m.group(9)) * 1000)
    except ValueError:
        return None


_times = {}
_seconds = {}
# A stamp's milliseconds, looked up: int() of them costs more than the rest
# of reading a time.
_MILLIS = {"%03d" % n: datetime.timedelta(milliseconds=n)
           for n in range(1000)}


def when_of(stamp):
    """The time of a line's stamp ("dd/mm/yyyy HH:NN:SS:zzz"); None when it
    is no time. Read only for the lines whose time matters."""
    when = _times.get(stamp)
    if when is None:
        # Many stamps share a second: its time is read once.
        second = _seconds.get(stamp[:19])
        millis = _MILLIS.get(stamp[20:23])
        if second is not None and millis is not None and len(stamp) == 23:
            when = second + millis
        elif len(stamp) == 23 and stamp[:2].isdigit():
            try:
                when = datetime.datetime(
                    int(stamp[6:10]), int(stamp[3:5]), int(stamp[0:2]),
                    int(stamp[11:13]), int(stamp[14:16]), int(stamp[17:19]),
                    int(stamp[20:23]) * 1000)
                if len(_seconds) > 4096:
                    _seconds.clear()
                _seconds[stamp[:19]] = when.replace(microsecond=0)
            except ValueError:
                pass
        if when is None:
            m = STAMP.match(stamp + ": ")
            when = stamp_time(m) if m else None
        if len(_times) > 4096:
            _times.clear()
        _times[stamp] = when
    return when


def split_stamp(text):
    """(stamp, rest) of a line, or None. The usual form (single-character
    separators) is taken by its shape; other separators by the pattern."""
    if text[23:25] == ": " and text[2] == text[5] and text[13] == text[16] \
            and text[10] == " " and text[:2].isdigit():
        return text[:23], text[25:]
    m = STAMP.match(text)
    if m:
        return text[:m.end() - 2], text[m.end():]
    return None


# Lines every call writes that say nothing about it. Only whole lines: a cut
# one may have the next glued to it.
IGNORED = frozenset(("Releasing Interfaces", "Interfaces Successfully Released"))


def read_lines(path):
    """(stamp, text, path) of each line, one at a time. A line cut by a
    crash may have the next line glued to it: the glued one is read too."""
    # Decoded as the file is read, in large pieces; bytes that are no UTF-8
    # come through as escapes, and such a line is read as single-byte text
    # (Windows) instead. Lines end only at LF, as in the bytes.
    with open(path, "r", encoding="utf-8", errors="surrogateescape",
              newline="\n") as f:
        yield from lines_in(f, path)


def lines_in(f, path):
    """read_lines of an open text file (or a chunk of one that starts at a
    line's start)."""
    ignored = IGNORED
    # The lines of one call mostly share a millisecond: a line that starts
    # with the last usual stamp is known by one comparison. No line starts
    # with a line feed: the first one is looked at.
    lead = "\n"
    lead_stamp = lead_year = ""
    for text in f:
        text = text.rstrip("\r\n")
        if not text.isascii():
            try:
                text.encode("utf-8")
            except UnicodeEncodeError:
                text = text.encode("utf-8", "surrogateescape").decode(
                    "cp1252", "replace")
        if not text.startswith(lead):
            if text[23:25] == ": " and text[2] == text[5] and \
                    text[13] == text[16] and text[10] == " " and \
                    text[:2].isdigit():
                # The usual stamp (single-character separators), taken
                # by its shape.
                lead_stamp, lead, lead_year = text[:23], text[:25], \
                    text[6:11]
            else:
                parts = split_stamp(text)
                if parts is None:
                    # Not of the module, or the tail of a cut line; a
                    # line may still follow inside it.
                    m = STAMP.search(text)
                    if not m:
                        continue
                    parts = split_stamp(text[m.start():])
                stamp, body = parts
                yield from glued(stamp, body, stamp[6:10] + " ", path)
                continue
        body = text[25:]
        if body[:1] in "RI*" and (body in ignored or (
                len(body) >= 20 and not body.strip("*"))):
            continue  # written by every call, saying nothing
        if body.find(lead_year, 6) < 0:
            yield lead_stamp, body, path
        else:
            yield from glued(lead_stamp, body, lead_year, path)


def glued(stamp, body, year, path):
    """A line, and the lines glued to it: another time stamp of the same
    year inside is the rest of a line cut short, and the next line written
    after it."""
    at = body.find(year, 6)
    while at >= 0:
        inner = STAMP.match(body, at - 6)
        if inner:
            yield stamp, body[:at - 6], path
            stamp = body[at - 6:inner.end() - 2]
            body = body[inner.end():]
            at = body.find(year, 6)
        else:
            at = body.find(year, at + 1)
    yield stamp, body, path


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
    if "," not in text and text[-3:-2] == "." and text.count(".") == 1:
        try:
            return float(text)  # the usual "12.50"
        except ValueError:
            pass
    m = re.match(r"^(-?)([\d.,' \u00a0]*?)(?:[.,](\d{2}))?$", text)
    if not m or not (m.group(2) or m.group(3)):
        return None
    whole = re.sub(r"\D", "", m.group(2)) or "0"
    value = int(whole) + int(m.group(3) or "0") / 100.0
    return -value if m.group(1) else value


_folders = {}


def folder_of(path):
    """Calls logged in one folder share their recovery files; the logs of
    other folders (other tills, other tests) do not."""
    folder = _folders.get(path)
    if folder is None:
        folder = os.path.dirname(os.path.abspath(path))
        # A log folder set without its closing separator: the module log is
        # "logsKestraSwitch-...log" beside the folder "logs" that holds the
        # traffic log. Both belong to that folder.
        m = re.match(r"^(.+?)KestraSwitch-\d{8}\.log$",
                     os.path.basename(path))
        if m and os.path.isdir(os.path.join(folder, m.group(1))):
            folder = os.path.join(folder, m.group(1))
        _folders[path] = folder
    return folder


def cents_of(value):
    return None if value is None else int(round(abs(value) * 100))


def time_text(when):
    # As strftime("%Y-%m-%d %H:%M:%S.") and the milliseconds, at a fraction
    # of its cost: it runs for every line printed.
    return "%d-%02d-%02d %02d:%02d:%02d.%03d" % (
        when.year, when.month, when.day, when.hour, when.minute,
        when.second, when.microsecond // 1000)


def minute_text(when):
    return when.strftime("%Y-%m-%d %H:%M")


def add(thing, name, value):
    """Appends to a list attribute that starts as an empty tuple."""
    items = getattr(thing, name)
    if not isinstance(items, list):
        items = list(items)
        setattr(thing, name, items)
    items.append(value)


class Answer:
    """What the switch answered about one transaction. What only a person
    reads is taken from the text when asked for."""
    __slots__ = ("status", "stan", "rrn", "cents", "fields")

    def __init__(self, found):
        self.fields = found     # as parse_answer gives them
        _, stan, rrn, cents, _, status, _, _ = found
        self.status = (status or "").strip().upper()
        self.stan = (stan or "").strip()
        self.rrn = (rrn or "").strip()
        cents = (cents or "").strip()
        self.cents = int(cents) if cents.isdigit() else None

    @property
    def message(self):
        return self.fields[6] or ""

    @property
    def pan(self):
        return self.fields[4] or ""


class Result:
    """A result line."""
    __slots__ = ("when", "outcome", "message", "stan", "rrn", "amount")

    def __init__(self, when, said):
        self.when = when
        self.outcome, self.message, self.stan, self.rrn, self.amount = said


ANSWERS_TO = {"transactResponse": "transact",
              "getTransactionStatusResponse": "getTransactionStatus",
              "reversalResponse": "reversal"}
POSTED_NAMES = {"transact": "transact",
                "getTransactionStatus": "status enquiry"}


class Event:
    """One payment, discovery or card read."""
    # Defaults; a call sets only what it meets. Lists that most calls
    # never fill stay empty tuples until they do.
    done = False
    till = ""
    transaction_id = ""   # the start line's, then the transact's
    start_damaged = False
    order = ""
    query = False         # a QueryPurchase call
    amount = None         # asked, as the start line or transact says
    asked_cents = None
    transaction_type = ""
    outstanding = None    # the request still without an answer
    transact_answer = None
    enquiry_answer = None
    reversal = False
    reversal_of = ""
    reversal_answer = ""  # "APPROVED", "fault", ""
    http_statuses = ()
    comms_errors = ()
    result = None
    end = ""              # "result line", "the till stopped", ...
    notes = ()
    file_state = ""       # "written", "found", "too old", "corrupt"
    file_written = None   # when the recovery file was written
    file_kept = None
    file_kept_seen = False
    stale_check = False   # asked about a stale file first
    settles = None        # the earlier attempt's Event
    settles_id = ""
    settled_by = None     # the later call that asked for this one
    candidate_of = ()     # result lines that may be this call's
    cut_result = ""       # what is left of a cut result line
    order_record = None   # the Order it counts for
    ready_seq = 0         # the line at which its exchange last moved
    passed_by = False     # a later call of its till has posted
    reversal_settled = False  # "Reversal confirmed: ... is settled"
    start_seq = 0         # the line of its start
    requests = 0
    answers = 0
    device_count = None
    devices = ()
    tracks = ()
    device = ""
    fault = ""
    answered = False

    def __init__(self, kind, when, source):
        self.kind = kind
        self.when = when
        self.source = source
        self.folder = folder_of(source)
        self.posts = []            # operations in the order posted
        self.ids = []              # (folder, transactionId) it posted

    # -- facts ------------------------------------------------------------

    @property
    def posted(self):
        posts = self.posts
        if len(posts) < 2:
            # Most calls post one transact.
            return POSTED_NAMES.get(posts[0], "") if posts else ""
        names = []
        for p in posts:
            name = POSTED_NAMES.get(p)
            if name and name not in names:
                names.append(name)
        return ", ".join(names)

    @property
    def outcome(self):
        return self.result.outcome if self.result else ""

    @property
    def message(self):
        return self.result.message if self.result else ""

    @property
    def stan(self):
        if self.result and self.result.stan:
            return self.result.stan
        a = self.last_answer()
        return a.stan if a and a.status == "APPROVED" else ""

    @property
    def rrn(self):
        if self.result and self.result.rrn:
            return self.result.rrn
        a = self.last_answer()
        return a.rrn if a and a.status == "APPROVED" else ""

    def last_answer(self):
        return self.enquiry_answer or self.transact_answer

    def was_answered(self):
        return self.transact_answer is not None or \
            self.enquiry_answer is not None

    def refund(self):
        return self.transaction_type == "Refund" or \
            (self.amount is not None and self.amount < 0)

    def what_the_switch_did(self):
        """The switch's own word on this call's transaction, from the
        answers: APPROVED, DECLINED, REVERSED, PENDING, or "" (unknown)."""
        a = self.last_answer()
        if a is None:
            return ""
        if self.reversal and self.reversal_answer == "APPROVED" and \
                a.status == "APPROVED":
            return "REVERSED"
        return a.status

    # -- what a person reads ---------------------------------------------

    def time_text(self):
        return time_text(self.when)

    def outcome_text(self):
        if self.result:
            return self.result.outcome or "(empty)"
        if self.end == "the till stopped":
            return "(no result line: the till stopped)"
        if self.cut_result:
            return "(result line cut: %r)" % self.cut_result[:60]
        return "(no result line)"

    def human(self):
        if self.kind == "payment":
            # Runs for every call printed: what it reads twice is read once.
            result = self.result
            answer = self.enquiry_answer or self.transact_answer
            posts = self.posts
            amount = self.amount
            words = [
                time_text(self.when),
                "query" if self.query else
                "refund" if self.refund() else "purchase",
                "%.2f" % abs(amount) if amount is not None else "?",
                "till %s" % (self.till or "-"),
                "tran %s" % (self.transaction_id or "-"),
                "order %s" % self.order if self.order else
                "order not logged" if not posts and not self.start_damaged
                else "order ?",
                "posted %s" % (self.posted or "nothing"),
                "-> %s" % self.outcome_text()]
            message = result.message if result else ""
            if message:
                # The communicator's own error text, without its wrapping.
                inner = re.match(r"^<error><message>(.*)</message></error>$",
                                 message, re.S)
                words.append('"%s"' % (inner.group(1).strip() if inner
                                       else message))
            elif not result and answer is not None:
                a = answer
                words.append("(the switch answered %s%s)" % (
                    a.status or "without a status",
                    ' "%s"' % a.message if a.message else ""))
            stan, rrn = self.stan, self.rrn
            if stan or rrn:
                words.append("STAN/RRN %s/%s" % (stan or "-", rrn or "-"))
            pan = answer.pan if answer else ""
            if pan:
                words.append("card %s" % pan)
            if self.reversal:
                words.append("reversal posted" + {
                    "fault": " (answered by a fault)",
                    "refused": " (refused)"}.get(self.reversal_answer, ""))
            if self.file_kept is not None:
                words.append("recovery file %s" %
                             ("kept" if self.file_kept else "deleted"))
            if "getTransactionStatus" in posts:
                if self.settles is not None:
                    words.append("asks about the attempt of %s" %
                                 self.settles.time_text())
                elif self.settles_id:
                    words.append("asks about transaction %s (not in these "
                                 "logs)" % self.settles_id)
            if posts and answer is None:
                words.append("(no answer to the %s in the log)"
                             % ("status enquiry" if posts[0] ==
                                "getTransactionStatus" else "transact"))
            if self.settled_by is not None:
                later = self.settled_by
                said = later.what_the_switch_did()
                words.append("%s by the call of %s%s" % (
                    "settled" if said in FINAL else "asked about",
                    later.time_text(), " -> %s" % said if said else ""))
            if self.notes:
                words.extend(["(%s)" % n for n in self.notes])
        elif self.kind == "discovery":
            words = [time_text(self.when), "discovery"]
            if self.answers == 0:
                words.append("-> the switch did not answer")
            words.append("%s PED(s)" % (self.device_count
                                        if self.device_count is not None
                                        else "?"))
            words.extend(self.devices)
            if self.device_count is None:
                words.append("(an answer could not be read)")
        else:
            words = [time_text(self.when), "card read"]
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

    # A payment's record, field by field (its JSON object's keys, in order).
    PAYMENT_FIELDS = (
        "time", "kind", "log", "till", "transactionId", "startLineDamaged",
        "order", "amount", "type", "posted", "result", "end", "message",
        "stan", "rrn", "approvedAmount", "switchSaid", "card",
        "reversalPosted", "reversalAnswer", "recoveryFileKept",
        "recoveryFileKeptSeen", "recoveryFileAtStart", "answered", "settles",
        "settlesTime", "settledByTime", "settledResult", "notes")

    def payment_values(self, card=True):
        """A payment's record, as PAYMENT_FIELDS names them. Runs for every
        call printed: what it reads twice is read once."""
        a = self.enquiry_answer or self.transact_answer
        result = self.result
        settles = self.settles
        settled_by = self.settled_by
        return (
            self.when.isoformat(timespec="milliseconds"), self.kind,
            self.source, self.till, self.transaction_id, self.start_damaged,
            self.order or None, self.amount, self.transaction_type or None,
            self.posted or None, result.outcome if result else None,
            self.end or None, result.message if result else "",
            self.stan, self.rrn, result.amount if result else "",
            self.what_the_switch_did() or None,
            # The card is searched for only where it is shown.
            (a.pan if a and card else "") or None,
            self.reversal, self.reversal_answer or None, self.file_kept,
            self.file_kept_seen, self.file_state or None, a is not None,
            settles.transaction_id if settles else self.settles_id or None,
            settles.when.isoformat(timespec="milliseconds") if settles
            else None,
            settled_by.when.isoformat(timespec="milliseconds") if settled_by
            else None,
            settled_by.what_the_switch_did() or None if settled_by else None,
            self.notes)

    def as_json(self, card=True):
        if self.kind == "payment":
            return dict(zip(self.PAYMENT_FIELDS, self.payment_values(card)))
        base = {"time": self.when.isoformat(timespec="milliseconds"),
                "kind": self.kind, "log": self.source}
        if self.kind == "discovery":
            base.update({"answers": self.answers, "requests": self.requests,
                         "deviceCount": self.device_count,
                         "devices": self.devices})
        else:
            base.update({"device": self.device, "answered": self.answered,
                         "fault": self.fault or None, "tracks": self.tracks})
        return base

    CSV_FIELDS = ("time", "kind", "till", "transactionId", "order", "amount",
                  "type", "posted", "result", "end", "message", "stan", "rrn",
                  "approvedAmount", "switchSaid", "reversalPosted",
                  "recoveryFileKept", "settles", "notes", "log")
    # Where each of them stands in a payment's record.
    CSV_OF_PAYMENT = tuple(map(PAYMENT_FIELDS.index, CSV_FIELDS))

    def as_row(self):
        if self.kind == "payment":
            values = self.payment_values(card=False)
            row = [values[i] for i in self.CSV_OF_PAYMENT]
        else:
            j = self.as_json(card=False)
            row = [j.get(k) for k in self.CSV_FIELDS]
        notes, approved = row[18], row[13]
        row[18] = "; ".join(notes or [])
        if approved:
            # As a number, whatever the writer's decimal separator.
            row[13] = regional_amount(approved)
        return row


class Transaction:
    """One transactionId of an order, as far as money goes."""
    __slots__ = ("asked", "approved", "stan", "rrn", "till", "when",
                 "state", "refund", "told")

    def __init__(self, asked, till, when, refund):
        self.asked = asked        # cents
        self.approved = None      # cents
        self.stan = ""
        self.rrn = ""
        self.till = till
        self.when = when
        self.state = ""           # APPROVED, DECLINED, REVERSED, PENDING, ""
        self.refund = refund
        self.told = False         # a result line gave the till its approval


class KeptFile:
    """A recovery file found in a recovery folder: the attempt its stored
    enquiry names."""
    __slots__ = ("path", "written", "transaction_id", "till", "order")

    def __init__(self, path, written, transaction_id, till, order):
        self.path = path
        self.written = written
        self.transaction_id = transaction_id
        self.till = till
        self.order = order


RECOVERY_NAME = re.compile(r"^AOOLLP18723_(.*)\.cfx$", re.I)
SETTLED_NAME = re.compile(r"^KestraSettled_\d{17}_.*\.rec$")


class SettledRecord:
    """The module's note of an attempt that reached a final outcome, as the
    POS was told it."""
    __slots__ = ("path", "order", "transaction_id", "status", "stan", "rrn",
                 "cents", "till")

    def __init__(self, path, values):
        self.path = path
        self.order = values.get("Order", "")
        self.transaction_id = values.get("TransactionId", "")
        self.status = values.get("Status", "").strip().upper()
        self.stan = values.get("STAN", "")
        self.rrn = values.get("RRN", "")
        self.till = values.get("Till", "")
        self.cents = cents_of(regional_amount(
            values.get("ApprovedAmount") or values.get("Amount") or ""))


def settled_record(path, text):
    """A record's fields, or None for one cut short or of another kind."""
    lines = text.split("\r\n")
    if not lines or lines[0] != "KestraSettledRecord 1" or "End=" not in lines:
        return None
    values = {}
    for line in lines[1:lines.index("End=")]:
        name, eq, value = line.partition("=")
        if eq:
            values[name] = re.sub(r"%([0-9A-F]{2})",
                                  lambda m: chr(int(m.group(1), 16)), value)
    return SettledRecord(path, values)


def masked_like_a_card(text):
    """A run of digits as the module's traffic masking writes one that could
    be a card number: its first six and last four digits."""
    if len(text) <= 10 or not text.isdigit():
        return text
    return text[:6] + "*" * (len(text) - 10) + text[-4:]


def read_recovery_folder(folder, found, settled):
    """The recovery files of a folder, by the transaction id each one's
    stored enquiry names, and the settled records beside them by theirs. A
    file that cannot be read is left out."""
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for name in names:
        m = RECOVERY_NAME.match(name)
        if not m:
            if SETTLED_NAME.match(name):
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        record = settled_record(path, f.read(1 << 16).decode(
                            "cp1252", "replace"))
                except OSError:
                    record = None
                if record is not None and record.transaction_id:
                    settled[record.transaction_id] = record
                    settled.setdefault(masked_like_a_card(
                        record.transaction_id), record)
            continue
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                text = f.read(1 << 16).decode("cp1252", "replace")
            written = datetime.datetime.fromtimestamp(os.path.getmtime(path))
        except OSError:
            continue
        tid = (field(text, "transactionId") or "").strip()
        if tid:
            # An upper-case order's name on Windows carries a hash after
            # the order number.
            order = m.group(1).split("%~", 1)[0]
            kept = KeptFile(path, written, tid,
                            (field(text, "sourceId") or "").strip(), order)
            found[tid] = kept
            # The traffic log writes an id that looks like a card number
            # as it writes a card number.
            found.setdefault(masked_like_a_card(tid), kept)
    return True


# How much an order's flag asks of a person: the lower, the sooner.
TWO_STANDING, NOT_TOLD, UNKNOWN, AMOUNT, LEFTOVER = 1, 2, 3, 4, 5


class Order:
    """What one order comes to: its transactions and its recovery file."""
    __slots__ = ("folder", "number", "transactions", "first", "last",
                 "file_stale_at", "file_from", "unknown", "calls", "tills",
                 "mismatches", "matched", "_assessed")

    # Set by the reader: the recovery folders read (None: none given) and
    # the files found there, and the time they were read.
    recovery = None
    now = None

    def __init__(self, folder, number, when):
        self.folder = folder
        self.number = number
        self.transactions = {}
        self.first = when
        self.last = when
        self.file_stale_at = None
        self.file_from = None
        self.unknown = ""
        self.calls = 0
        self.tills = []
        self.mismatches = []
        self.matched = False
        self._assessed = None

    def standing(self):
        return [(tid, t) for tid, t in self.transactions.items()
                if t.state == "APPROVED"]

    def find(self, tid):
        """The transaction of an id, also where one of its lines had it
        masked like a card number."""
        t = self.transactions.get(tid)
        if t is None and tid and self.transactions:
            masked = masked_like_a_card(tid)
            for known, t in self.transactions.items():
                if masked_like_a_card(known) == masked:
                    return t
            return None
        return t

    def transaction_of(self, tid, make):
        t = self.find(tid)
        if t is None:
            t = self.transactions[tid] = make()
        return t

    def settle_by_records(self, records):
        """The module's settled records are its word on what the POS was
        told: an attempt the log leaves open is final when one names it."""
        found = False
        for tid, t in self.transactions.items():
            r = records.get(tid)
            # Tills may share an id: a record speaks for its own order only.
            if r is None or r.status not in FINAL or (
                    r.order and r.order != self.number):
                continue
            found = True
            t.state = r.status
            t.told = True
            if r.status == "APPROVED":
                t.stan, t.rrn = r.stan or t.stan, r.rrn or t.rrn
                t.approved = r.cents if r.cents is not None else t.approved
        if found and all(t.state in SETTLED or t.state == "" and
                         tid in records
                         for tid, t in self.transactions.items()):
            self.unknown = ""
            self.file_stale_at = None
        self._assessed = None

    def kept_file(self):
        """The recovery file the folder holds for one of its attempts."""
        files = Order.recovery
        if not files:
            return None
        for tid in self.transactions:
            f = files.get(tid)
            if f is not None:
                return f
        return None

    def simple(self):
        # Most orders: one transaction, approved as asked and told, or not
        # at all, and nothing kept.
        if self.mismatches or self.file_stale_at is not None or \
                self.unknown:
            return False
        ts = self.transactions
        if not ts:
            return True
        if len(ts) == 1:
            for t in ts.values():
                return t.state != "APPROVED" or (
                    t.told and (t.approved is None or t.asked is None or
                                t.approved == t.asked))
        return False

    def assess(self):
        """[(rank, text)] of what needs a person, and the texts that say
        why a leftover is harmless."""
        if self._assessed is not None:
            return self._assessed
        flags, harmless = [], []
        if self.simple() and (Order.recovery is None or
                              self.kept_file() is None):
            self._assessed = (flags, harmless)
            return self._assessed
        standing = self.standing()
        if len(standing) > 1:
            flags.append((TWO_STANDING, "%d standing approvals" %
                          len(standing)))
        for tid, t in standing:
            if not t.told:
                flags.append((NOT_TOLD, "the switch approved %.2f "
                              "(transaction %s) and no result line told the "
                              "till" % ((t.approved if t.approved is not None
                                         else t.asked or 0) / 100.0, tid)))
            if t.approved is not None and t.asked is not None and \
                    t.approved != t.asked:
                flags.append((AMOUNT, "approved %.2f, asked %.2f "
                              "(transaction %s)" % (t.approved / 100.0,
                                                    t.asked / 100.0, tid)))
        for text in self.mismatches:
            flags.append((AMOUNT, text))
        kept = self.kept_file()
        if self.unknown:
            text = "outcome unknown: %s" % self.unknown
            if kept is not None:
                text += "; the recovery file %s is kept: a retry of the " \
                    "order asks the switch first" % kept.path
            flags.append((UNKNOWN, text))
        if kept is not None:
            written = kept.written
            age = int((Order.now - written).total_seconds() // 60) \
                if Order.now else 0
            text = "recovery file %s kept, written %s (%d min ago); it " \
                "turns stale at %s" % (kept.path, minute_text(written),
                                       max(age, 0), minute_text(
                                           written + datetime.timedelta(
                                               minutes=STALE_MINUTES)))
            if flags and not self.unknown:
                # Not harmless beside what needs a person: part of it.
                flags.append((LEFTOVER, text + "; a retry of the order asks "
                              "the switch first"))
            elif not self.unknown:
                harmless.append(self.why_harmless(text))
        elif self.file_stale_at is not None:
            if Order.recovery is None:
                text = "the log leaves a recovery file, turning stale at " \
                    "%s (not checked: no recovery folder read)" % \
                    minute_text(self.file_stale_at)
                if flags and not self.unknown:
                    flags.append((LEFTOVER, text))
                elif not self.unknown:
                    harmless.append(self.why_harmless(text))
            elif not self.unknown:
                harmless.append("the log left a recovery file and the "
                                "recovery folder holds none now: nothing is "
                                "left to settle")
        flags.sort(key=lambda f: f[0])
        self._assessed = (flags, harmless)
        return self._assessed

    def why_harmless(self, text):
        states = {t.state for t in self.transactions.values()}
        if states and states <= {"DECLINED", "REVERSED", "REFUSED"}:
            why = "the switch's last word on it was %s" % \
                "/".join(sorted(states))
        elif self.standing():
            why = "its approval stands and the till was told"
        else:
            why = "nothing of it stands"
        return "%s; harmless: %s, and the next call of the order asks " \
            "the switch and is told so" % (text, why)

    def flags(self):
        flags, harmless = self.assess()
        return [text for _, text in flags]

    def rank(self):
        flags, harmless = self.assess()
        return flags[0][0] if flags else LEFTOVER if harmless else 0

    def needs_attention(self):
        flags, harmless = self.assess()
        return bool(flags or harmless)

    def stands_text(self):
        standing = self.standing()
        if not standing:
            pending = [t for t in self.transactions.values()
                       if t.state in ("PENDING", "")]
            return "nothing stands" if not pending and not self.unknown \
                else "nothing known to stand"
        parts = []
        for tid, t in standing:
            parts.append("%s %.2f STAN/RRN %s/%s" % (
                "refund" if t.refund else "charge",
                (t.approved if t.approved is not None else t.asked or 0)
                / 100.0, t.stan or "-", t.rrn or "-"))
        return "stands: " + ", ".join(parts)

    def human(self):
        words = ["order %s" % self.number, self.stands_text(),
                 "%d call(s) from %s" % (self.calls, time_text(self.first)),
                 "till %s" % ",".join(self.tills or ["-"])]
        flags, harmless = self.assess()
        if flags:
            words.append("!! %s: " % ("needs a person" if flags[0][0] <=
                                      UNKNOWN else "check") +
                         "; ".join(text for _, text in flags))
        if harmless:
            words.append("(%s)" % "; ".join(harmless))
        return "  ".join(words)

    def money(self):
        charged = refunded = 0
        for _, t in self.standing():
            cents = t.approved if t.approved is not None else t.asked or 0
            if t.refund:
                refunded += cents
            else:
                charged += cents
        return charged / 100.0, refunded / 100.0

    def as_json(self):
        flags, harmless = self.assess()
        kept = self.kept_file()
        charged, refunded = self.money()
        return {"kind": "order", "order": self.number,
                "first": self.first.isoformat(timespec="milliseconds"),
                "calls": self.calls, "tills": self.tills,
                "standing": [{"transactionId": tid,
                              "amount": (t.approved if t.approved is not None
                                         else t.asked or 0) / 100.0,
                              "asked": None if t.asked is None
                              else t.asked / 100.0,
                              "refund": t.refund, "toldToTill": t.told,
                              "stan": t.stan, "rrn": t.rrn, "till": t.till}
                             for tid, t in self.standing()],
                "charged": charged, "refunded": refunded,
                "transactionIds": list(self.transactions),
                "recoveryFileStaleAt": self.file_stale_at.strftime(
                    "%Y-%m-%d %H:%M") if self.file_stale_at else None,
                "recoveryFile": {
                    "path": kept.path,
                    "written": kept.written.isoformat(timespec="seconds"),
                    "transactionId": kept.transaction_id}
                if kept is not None else None,
                "outcomeUnknown": self.unknown or None,
                "rank": self.rank() or None,
                "flags": [text for _, text in flags],
                "harmless": harmless}

    CSV_FIELDS = ("order", "first", "calls", "tills", "charged", "refunded",
                  "standing", "stan", "rrn", "rank", "flags", "harmless")

    def as_row(self):
        j = self.as_json()
        standing = j["standing"]
        return [self.number, j["first"], self.calls, ",".join(self.tills),
                "%.2f" % j["charged"], "%.2f" % j["refunded"],
                len(standing), " ".join(t["stan"] for t in standing),
                " ".join(t["rrn"] for t in standing), j["rank"] or "",
                "; ".join(j["flags"]), "; ".join(j["harmless"])]


# What a line is, as parse_line reads it.
(IGNORED_LINE, START_LINE, REQUEST_LINE, ANSWER_LINE, BACKUP_LINE,
 RESULT_LINE, CUT_RESULT_LINE, OTHER_LINE) = range(8)
# The lines whose stamp must be a time.
TIMED_LINES = (REQUEST_LINE, START_LINE, RESULT_LINE, BACKUP_LINE)
PAYMENT_OPERATIONS = ("transact", "getTransactionStatus", "reversal")
TRACKS = ("track1", "track2", "track3")


def parse_line(text):
    """(kind, what) of a line's text: what the reader needs of it, read
    without the reader's state, so that lines can be read anywhere (in
    other processes too) before the reader ties them to their calls."""
    c = text[:1]
    # The lines of every call first, by their first letter.
    if c == "S" and text.startswith("Starting "):
        return START_LINE, parse_start(text)
    if c in "*RI":
        if text.startswith(("Releasing Interfaces", "Interfaces ")) \
                or (text.startswith(SEPARATOR_LINE) and
                    not text.strip("*")):
            return IGNORED_LINE, None
    if text.find("->", 0, 40) >= 0:
        i = text.find(": ", 0, 200)
        head = text[:i] if i >= 0 else text[:200]
        if head.startswith("POS->"):
            return REQUEST_LINE, parse_request(text[len(head) + 2:])
        if head.endswith("->POS"):
            return ANSWER_LINE, parse_answer(text[len(head) + 2:])
    if c in "BC" and text.startswith(("Backup file", "Creating Request")):
        return BACKUP_LINE, text
    if " Result -" in text:
        m = RESULT.match(text)
        if m:
            return RESULT_LINE, tuple(g.strip() for g in m.groups())
        if RESULT_LEAD.match(text):
            return CUT_RESULT_LINE, text
    return OTHER_LINE, text


def parse_start(text):
    """(form, till, transaction id or order, amount) of a start line: a
    purchase's, a query's, or one damaged or cut (a very long till or
    transaction id: what stands of it, and the transact tells the rest);
    None for a line that only begins as one."""
    m = START.match(text)
    if m:
        till, tid, amount = m.groups()
        return "purchase", till, tid, regional_amount(amount)
    q = QUERY_START.match(text)
    if q:
        return ("query",) + q.groups() + (None,)
    if not START_LEAD.match(text):
        return None
    rest = START_LEAD.sub("", text)
    return "damaged", rest.split("/", 1)[0] if "/" in rest else "", "", None


def parse_request(rest):
    """(operation, fields, original) of a request: the fields of a payment
    operation (None for others), the id a reversal reverses or the device
    a card read names."""
    i = rest.find("<")
    xml = rest[i:] if i >= 0 else rest
    # The operation stands just inside the Body: the search starts there.
    m = OPERATION.search(xml, max(xml.find("Body>"), 0))
    operation = m.group(1) if m else ""
    if operation == "readMedia":
        return operation, None, "%s/%s" % (field(xml, "uniqueId") or "",
                                           field(xml, "serialNumber") or "")
    if operation not in PAYMENT_OPERATIONS:
        return operation, None, ""
    found = fields(xml, REQUEST_FIELDS, REQUEST_PATTERN)
    # The transactionId also as the traffic log may mask it.
    found.append(masked_like_a_card(found[1] or ""))
    return operation, tuple(found), (field(xml, "originalTransactionId")
                                     or "" if operation == "reversal" else "")


def parse_answer(xml):
    """(element, fields, fault, card fault, tracks, devices) of an answer:
    the element inside its Body, the fields a payment's answer gives,
    whether it holds a fault; as a card read's answer, its fault text (None
    without a fault) and the tracks it holds; a device list's devices."""
    element = ANSWER_ELEMENT.search(xml, max(xml.find("Body>"), 0))
    name = element.group(1) if element else ""
    found = fields(xml, ANSWER_FIELDS, ANSWER_PATTERN)
    # The transactionId also as the traffic log may mask it.
    found.append(masked_like_a_card(found[0] or ""))
    found = tuple(found)
    # Most answers hold no fault and no track: one look at a lower-case
    # copy tells (a fault element may be in any case).
    low = xml.lower()
    faulty = "fault" in low and FAULT.search(xml) is not None
    card_fault = field(xml, "faultstring") or "SOAP fault" if faulty \
        else None
    tracks = tuple(t for t in TRACKS if field(xml, t)) if "track" in low \
        else ()
    devices = []
    if name == "getPedDeviceListResponse":
        for m in re.finditer(r"<(?:[\w.-]+:)?pedDevices\b([^>]*)>(.*?)"
                             r"</(?:[\w.-]+:)?pedDevices>", xml, re.S):
            online = re.search(r'isOnline="([^"]*)"', m.group(1))
            devices.append("%s(%s)" % (
                field(m.group(2), "uniqueId") or "?",
                "online" if online and online.group(1).lower() == "true"
                else "offline"))
    return (name, found, faulty and "Fault" in xml, card_fault, tracks,
            tuple(devices))


class Reader:
    """Takes the lines one at a time and ties each to its call."""

    def __init__(self, emit, files=None, on_recovery=None):
        self.emit = emit
        self.on_recovery = on_recovery  # a recovery folder the log names
        self.files = files or {}  # transactionId -> KeptFile
        self.by_ref = {}          # (STAN, RRN) of an approval -> its call
        self.queue = collections.deque()    # events in start order
        self.open = {}            # (folder, till) -> its unfinished calls,
        #                           oldest first
        self.damaged = []         # calls whose start line lost its till
        self.by_id = {}           # (folder, transactionId) -> open calls
        #                           (tills may share an id)
        self.kept = {}            # (folder, transactionId) -> attempts that
        #                           kept their recovery files
        self.orders = {}          # (folder, order) -> Order
        self.pending_results = [] # [Result, [candidate calls]]
        self.current = None       # the discovery or card read under way
        self.source = ""
        self.folder = ""          # the folder of the line's file
        self.seq = 0              # lines read: when a call's exchange ended
        self.now = None           # the time of the line's stamp

    # -- lines --------------------------------------------------------------

    def when(self):
        when = self.now
        if when is None:
            raise ValueError("no time")
        return when

    def feed(self, stamp, text, source):
        kind, what = parse_line(text)
        self.take(when_of(stamp), kind, what, source)

    def take(self, when, kind, what, source):
        """One line, as parse_line read it; when: the time of its stamp
        (None when the stamp is no time)."""
        self.seq += 1
        self.now = when
        if source is not self.source:
            self.source = source
            self.folder = folder_of(source)
        try:
            if kind == ANSWER_LINE:
                self.answer(what, source)
            elif kind in TIMED_LINES:
                if when is None:
                    return  # a stamp that is no time: not the module's
                if kind == REQUEST_LINE:
                    self.request(when, source, what)
                elif kind == START_LINE:
                    self.start(when, what, source)
                elif kind == RESULT_LINE:
                    self.result_line(Result(when, what))
                else:
                    self.backup_line(when, what)
            elif kind == CUT_RESULT_LINE:
                self.cut_result_line(what)
            elif kind == OTHER_LINE:
                self.other_line(what, source)
        except ValueError:
            pass  # a number or stamp that is none: not a line of the module

    def other_line(self, text, source):
        if text == "Building Communicators":
            self.switch_current(Event("discovery", self.when(), source))
            self.enqueue(self.current)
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
        if text.startswith("Failed on Request"):
            m = RETRY.match(text)
            if m:
                self.exchange_failed(m.group(2).strip(), None)
                return
        if text.startswith("Error on Comms: "):
            self.exchange_failed(None, text[len("Error on Comms: "):])
            return
        if text.startswith("Recovery files kept in "):
            m = RECOVERY_NAMED.match(text)
            if m and self.on_recovery is not None:
                self.on_recovery(m.group(1))
            return
        m = REVERSAL_SETTLED.match(text)
        if m:
            calls = self.by_id.get((self.folder,
                                    masked_like_a_card(m.group(1))))
            for e in calls or ():
                if e.reversal:
                    e.reversal_settled = True

    def switch_current(self, e):
        """A discovery or card read ends where the next thing starts."""
        if self.current is not None and self.current is not e:
            self.current.done = True
            self.current = None
            self.flush()
        self.current = e

    # -- starts ---------------------------------------------------------------

    def start(self, when, said, source):
        if said is None:
            return
        form, till, named, amount = said
        if self.current is not None:
            self.switch_current(None)
        e = Event("payment", when, source)
        e.till = till
        if form == "query":
            e.query = True
            e.order = named
        elif form == "purchase":
            e.transaction_id = named
            e.amount = amount
        else:
            e.start_damaged = True
        e.ready_seq = e.start_seq = self.seq
        if e.till:
            # A start ends no call: a second call for an order may be
            # refused while the first one waits for its answer. A till's
            # earlier call ends when a later one posts (see request).
            self.open.setdefault((e.folder, e.till), []).append(e)
        else:
            self.damaged.append(e)
        self.enqueue(e)

    def enqueue(self, e):
        self.queue.append(e)
        self.flush()

    # -- module lines without a till ------------------------------------------

    def unfinished(self):
        return itertools.chain(
            itertools.chain.from_iterable(self.open.values()), self.damaged)

    def backup_line(self, when, text):
        # A backup line belongs to a call between its start and its post:
        # one that has posted nothing, or one that just asked about a stale
        # file, and whose steps so far lead to this line. Of several, the
        # oldest: calls reach their recovery check in the order they start.
        creating = text.startswith("Creating Request Backup")
        found = text.startswith("Backup file Found")
        e, best = None, None
        if len(self.open) == 1 and not self.damaged:
            # One till at work, one call open: mostly this one's.
            for calls in self.open.values():
                if len(calls) == 1:
                    c = calls[0]
                    if c.outstanding is None and c.folder == self.folder \
                            and (not c.posts or c.stale_check) and not (
                                creating and c.file_written is not None) \
                            and not (found and c.file_state):
                        e = best = c
        folder = self.folder
        for c in () if e is not None else self.unfinished():
            if c.outstanding is not None or (c.posts and not c.stale_check) \
                    or c.folder != folder:
                continue
            state = c.file_state
            if creating:
                if c.file_written is not None:
                    continue
                rank = 0 if c.stale_check or state in ("too old",
                                                       "corrupt") else \
                    1 if not state else 2
            elif found:
                if state:
                    continue
                rank = 0
            else:
                rank = 0 if state == "found" or c.stale_check else 1
            if not c.posts and self.behind_a_post(c):
                # Started while its till's call waits: mostly a second call
                # for that order, refused before its recovery check.
                rank += 3
            key = (rank, c.when, c.start_seq)
            if best is None or key < best:
                e, best = c, key
        if e is None:
            return
        if text.startswith("Creating Request Backup"):
            e.file_state = e.file_state or "written"
            e.file_written = when
            e.stale_check = False
        elif text.startswith("Backup file Found"):
            e.file_state = "found"
        elif text.startswith("Backup file is too old. Checking"):
            e.file_state = "too old"
            e.stale_check = True
        elif text.startswith("Backup file is too old"):
            e.file_state = e.file_state or "too old"
            e.stale_check = False
        elif text.startswith("Backup file seems corrupt"):
            e.file_state = "corrupt"

    def exchange_failed(self, status, comms):
        if self.current is not None:
            if status:
                self.current.fault = self.current.fault or status
            return
        folder = self.folder
        calls = [e for e in self.unfinished() if e.outstanding and
                 e.folder == folder]
        if len(calls) != 1:
            return  # several tills wait: the result line tells
        e = calls[0]
        if status:
            add(e, "http_statuses", (e.outstanding, status))
            if re.search(r"\s500(\s|$)", status):
                # A fault answers the request; its body is not logged.
                if e.outstanding == "reversal":
                    e.reversal_answer = "fault"
                e.outstanding = None
        else:
            add(e, "comms_errors", comms)
            e.outstanding = None
        e.ready_seq = self.seq

    # -- traffic ----------------------------------------------------------

    def request(self, when, source, parsed):
        operation, found, original = parsed
        if operation == "readMedia":
            e = Event("card read", when, source)
            e.device = original
            self.switch_current(e)
            self.enqueue(e)
            return
        if found is None:
            return  # a discovery's (counted by its own lines) or unknown
        if self.current is not None:
            self.switch_current(None)
        folder = self.folder
        till, tid, order, transaction_type, cents, masked = found
        till = till or ""
        tid = tid or ""
        if operation == "reversal":
            # Names the attempt it reverses: that attempt's call.
            e = self.of_till(self.by_id.get(
                (folder, masked_like_a_card(original))), till)
            if e is None or e.done:
                e = self.poster(folder, till, tid, operation)
        else:
            e = self.poster(folder, till, tid, operation)
        if e is None and operation != "transact":
            # A query posts the stored enquiry (and its reversal) with the
            # ids of the till that started the sale.
            for q in self.unfinished():
                if q.query and q.folder == folder and \
                        operation not in q.posts:
                    e = q
                    break
        if e is None and till:
            # A damaged or cut start line: its till may be a part of this.
            for d in self.damaged:
                if d.folder == folder and (not d.till or
                                           till.startswith(d.till)):
                    e = d
                    self.damaged.remove(d)
                    e.till = till
                    self.open.setdefault((folder, till), []).append(e)
                    break
        if e is not None and (
                (operation == "transact" and "transact" in e.posts) or
                (operation == "getTransactionStatus" and e.posts)):
            # A call posts one transact, after at most one enquiry: this
            # is the next call of the till, whose start line is missing.
            self.finish(e, "the till stopped")
            e = None
        if e is None:
            if operation == "reversal":
                return  # a reversal of a call that is not in the log
            # No start line at all: the transact alone makes the call.
            e = Event("payment", when, source)
            e.till = till
            e.start_damaged = True
            add(e, "notes", "no start line in the log")
            self.open.setdefault((folder, till), []).append(e)
            self.enqueue(e)
        if not e.posts and operation != "reversal":
            self.end_earlier(e)
            if not e.file_state:
                self.take_backup(e)
        e.posts.append(operation)
        e.outstanding = operation
        e.ready_seq = self.seq
        if tid:
            # Keyed as the traffic log may write it: an id that looks like
            # a card number is masked in some lines and not in others.
            key = (folder, masked)
            self.by_id.setdefault(key, []).append(e)
            e.ids.append(key)
        if operation == "transact":
            e.transaction_id = tid or e.transaction_id
            e.order = order or e.order
            e.transaction_type = transaction_type or ""
            cents = (cents or "").strip()
            if cents.isdigit():
                e.asked_cents = int(cents)
                if e.amount is None:
                    e.amount = int(cents) / 100.0 * (
                        -1 if e.transaction_type == "Refund" else 1)
            e.stale_check = False
            self.note_transaction(e, tid)
        elif operation == "getTransactionStatus":
            e.settles_id = tid
            kept = self.files.get(tid)
            if kept is not None and kept.order and not e.order:
                e.order = kept.order
            earlier = self.of_till(self.kept.get(
                (folder, masked)), till)
            if earlier is not None and earlier is not e:
                e.settles = earlier
                earlier.settled_by = e
                e.order = e.order or earlier.order
                e.transaction_type = e.transaction_type or \
                    earlier.transaction_type
                # The retry found the file: the earlier attempt kept it.
                earlier.file_kept, earlier.file_kept_seen = True, True
                if e.file_written is None:
                    e.file_written = earlier.file_written
            else:
                # An attempt this log does not hold: the order knows it by
                # the id its stored enquiry names.
                o = self.order_of(e)
                if o is not None and tid:
                    o.transaction_of(tid, lambda: Transaction(
                        None, e.till, e.when, e.refund()))
        elif operation == "reversal":
            e.reversal = True
            e.reversal_of = original

    def poster(self, folder, till, tid, operation):
        """The open call of a till that posts this transact or enquiry: the
        one whose start line names the id, else the newest that has posted
        nothing, else the newest."""
        calls = self.open.get((folder, till))
        if not calls:
            return None
        if tid:
            for c in calls:
                if c.transaction_id == tid and not c.done and \
                        (not c.posts or c.stale_check):
                    return c
        for c in reversed(calls):
            if not c.posts:
                return c
        return calls[-1]

    @staticmethod
    def of_till(calls, till):
        """Of the calls under one transaction id, the newest of this till
        (two tills may make the same id), else the newest."""
        if not calls:
            return None
        for c in reversed(calls):
            if c.till == till:
                return c
        return calls[-1]

    @staticmethod
    def answered(calls, element, amount):
        """Of the calls under the id an answer echoes, the one waiting for
        that kind of answer, of the amount it names when tills share the
        id; the longest waiting first."""
        if not calls:
            return None
        if len(calls) == 1:
            return calls[0]
        operation = ANSWERS_TO.get(element, "")
        waiting = [c for c in calls if c.outstanding == operation] or \
            [c for c in calls if c.outstanding] or calls
        amount = (amount or "").strip()
        if amount.isdigit():
            same = [c for c in waiting if c.asked_cents == int(amount)]
            waiting = same or waiting
        return min(waiting, key=lambda c: c.ready_seq)

    def end_earlier(self, e):
        """A call that posts got past its order's lock: the till's earlier
        calls that posted are over (a till that was stopped and started
        again); one that posted nothing may still be writing its refusal,
        and is over when the next call after it posts."""
        calls = self.open.get((e.folder, e.till))
        if not calls:
            return
        for c in list(calls):
            if c is e:
                break
            if c.posts or c.passed_by:
                self.finish(c, "the till stopped")
            else:
                c.passed_by = True

    def behind_a_post(self, c):
        calls = self.open.get((c.folder, c.till))
        if not calls or calls[0] is c:
            return False
        for other in calls:
            if other is c:
                return False
            if other.posts:
                return True
        return False

    def take_backup(self, e):
        """A call posts without a backup line of its own: the one given to a
        call that has posted nothing (a refused call started beside it) was
        this call's."""
        for c in self.unfinished():
            if c is not e and not c.posts and c.file_written is not None \
                    and c.folder == e.folder and c.file_state == "written":
                e.file_state, e.file_written = c.file_state, c.file_written
                c.file_state, c.file_written = "", None
                return

    def answer(self, parsed, source):
        name, found, fault, card_fault, tracks, devices = parsed
        if self.current is not None and self.current.kind == "card read":
            c = self.current
            c.answered = True
            if card_fault is not None:
                c.fault = card_fault
            for track in tracks:
                add(c, "tracks", track)
            self.switch_current(None)
            return
        if self.current is not None:
            for device in devices:
                add(self.current, "devices", device)
            return
        tid, _, _, amount, _, status, _, masked = found
        tid = tid or ""
        e = self.answered(self.by_id.get((self.folder, masked)), name,
                          amount) if tid else None
        if e is None:
            # No id echoed (a fault body, an odd answer): the only call
            # waiting for one.
            folder = self.folder
            waiting = [x for x in self.unfinished() if x.outstanding and
                       x.folder == folder]
            if len(waiting) != 1:
                return
            e = waiting[0]
        if name == "reversalResponse":
            e.reversal_answer = "APPROVED" if (status or "") \
                .strip().upper() == "APPROVED" else "refused"
            e.outstanding = None
            e.ready_seq = self.seq
            self.note_reversal(e)
            return
        a = Answer(found)
        if fault:
            a.status = ""
        if name == "getTransactionStatusResponse" or \
                e.outstanding == "getTransactionStatus":
            e.enquiry_answer = a
            self.note_enquiry(e, a)
        else:
            e.transact_answer = a
            self.note_answer(e, e.transaction_id, a)
        e.outstanding = None
        e.ready_seq = self.seq
        if a.stan and a.status == "APPROVED":
            self.by_ref[(e.folder, a.stan, a.rrn)] = e
        if self.pending_results:
            self.retry_pending()

    # -- result lines -------------------------------------------------------

    def fits(self, e, r):
        """0: cannot be this call's result line; 1: may be; 2: its lines
        say so; 3: its lines say so and nothing else could (its answer's
        reference numbers, a reversal after a lost answer)."""
        outcome = r.outcome.upper()
        if e.query and not e.posts:
            return 2  # answered from the module's records, posting nothing
        a = e.last_answer()
        if r.stan or r.rrn:
            if a and a.stan == r.stan and a.rrn == r.rrn:
                return 3
            # An answer without reference numbers, or none logged: may be.
            return 1 if a is None or not (a.stan or a.rrn) else 0
        message = r.message
        if outcome == "ERROR":
            if IN_PROGRESS in message:
                # Refused at the order's lock, before the recovery check.
                if e.posts:
                    return 0
                # A backup line given to it may be another call's.
                return 1 if e.file_state else 3
            if any(t in message for t in NOT_POSTED) and \
                    NOT_REACHED not in message:
                return 2 if not e.posts else 0
            if not e.posts:
                return 0
            if message.startswith("<error>"):
                # The communicator gave up: a reversal follows at once.
                if a is not None and a.status:
                    return 0
                return 3 if e.reversal else 1
            if NOT_REACHED in message:
                return 2 if a is None and not e.reversal else 0
            if NO_OUTCOME in message:
                if a is None:
                    return 1
                return 3 if e.reversal and not a.status else 0
            if FAULT_TEXT.match(message) or UNKNOWN_EARLIER in message:
                # A fault whose body is not logged, or holds no status.
                if a is not None and a.status:
                    return 0
                return 1 if e.reversal else 2
            return 1
        if not e.posts:
            return 0
        if a is None:
            return 1
        if a.status == outcome:
            return 2
        if outcome == "REVERSED" and e.reversal_answer == "APPROVED":
            return 2
        return 0

    def result_line(self, r):
        if self.current is not None:
            self.switch_current(None)
        if r.stan:
            # An approval's reference numbers name the call whose answer
            # gave them.
            e = self.by_ref.pop((self.folder, r.stan, r.rrn),
                                None)
            if e is not None and not e.done and e.result is None and \
                    not self.pending_results:
                self.give(e, r)
                return
        # A result line is written into its call's own folder.
        folder = self.folder
        scored = [(self.fits(e, r), e) for e in self.unfinished()
                  if e.folder == folder]
        best = max([s for s, _ in scored] or [0])
        chosen = [e for s, e in scored if s == best and s > 0]
        if len(chosen) > 1 and best >= 2:
            # Calls whose lines fit equally well say the same about the
            # money. Of those whose exchange is known to be over, the one
            # whose exchange ended first writes first; one still waiting
            # for an answer may yet be ruled out by it.
            over = [c for c in chosen if c.outstanding is None or
                    (c.reversal and c.posts[-1] == "reversal")]
            if over:
                chosen = [min(over, key=lambda c: c.ready_seq)]
        if len(chosen) == 1:
            self.give(chosen[0], r)
        elif not chosen:
            # Its call's other lines are lost (a log that starts in the
            # middle of a call): the result line alone is a payment.
            e = Event("payment", r.when, self.source)
            add(e, "notes", "only its result line is in the log")
            e.start_damaged = True
            self.enqueue(e)
            e.result = r
            self.finish(e, "result line")
        else:
            # Several tills' calls fit, none better: later lines may tell.
            self.pending_results.append([r, chosen])
            for e in chosen:
                add(e, "candidate_of", r)
            self.share_identical(chosen)

    def cut_result_line(self, text):
        # Only a call whose exchange is over writes its result line.
        calls = [e for e in self.unfinished() if e.posts and
                 e.outstanding is None and not e.cut_result]
        if len(calls) == 1:
            calls[0].cut_result = text

    def share_identical(self, calls):
        """As many result lines as calls, all fitting all of them and all
        saying the same: whichever is whose, each call got that outcome."""
        same = set(map(id, calls))
        group = [entry for entry in self.pending_results
                 if set(map(id, entry[1])) == same]
        said = {(r.outcome, r.message, r.stan, r.rrn) for r, _ in group}
        if len(group) != len(calls) or len(said) != 1:
            return
        for (r, _), e in zip(group, sorted(calls, key=lambda c: c.when)):
            self.pending_results.remove([r, _])
            add(e, "notes", "its result line and another till's say the "
                "same: which is whose the log cannot tell")
        for (r, _), e in zip(group, sorted(calls, key=lambda c: c.when)):
            for c in calls:
                if r in c.candidate_of:
                    c.candidate_of.remove(r)
            self.give(e, r)

    def give(self, e, r):
        for entry in self.pending_results:
            if e in entry[1]:
                entry[1].remove(e)
        e.result = r
        self.finish(e, "result line")
        if self.pending_results:
            self.retry_pending()

    def retry_pending(self):
        changed = True
        while changed and self.pending_results:
            changed = False
            for entry in list(self.pending_results):
                r, calls = entry
                calls[:] = [e for e in calls
                            if e.result is None and self.fits(e, r)]
                if len(calls) <= 1:
                    self.pending_results.remove(entry)
                    for e in calls:
                        e.candidate_of.remove(r)
                    if calls:
                        self.give(calls[0], r)
                        changed = True
                        break

    # -- money per order ----------------------------------------------------

    def order_of(self, e):
        o = e.order_record
        if o is not None and o.number == e.order:
            return o
        o = self.find_order(e)
        e.order_record = o
        return o

    def find_order(self, e):
        number = e.order
        if not number:
            if "transact" in e.posts and e.transaction_id:
                # A transact cut before its order number: money all the
                # same.
                tid = e.transaction_id
            elif e.settles_id and e.settles is None:
                # Only the stored enquiry of an attempt this log does not
                # hold: the order is known by that attempt's id.
                tid = e.settles_id
            else:
                return None
            number = "? (tran %s%s, no order number in the log)" % (
                tid[:20], "..." if len(tid) > 20 else "")
        key = (e.folder, number)
        o = self.orders.get(key)
        if o is None:
            o = self.orders[key] = Order(e.folder, number, e.when)
            if not e.order:
                o.mismatches.append("the log holds no order number for it")
        return o

    def note_transaction(self, e, tid):
        o = self.order_of(e)
        if o is not None and tid:
            o.transaction_of(tid, lambda: Transaction(
                e.asked_cents, e.till, e.when, e.refund()))

    def transaction(self, e, tid):
        o = self.order_of(e)
        if o is None:
            return None
        return o.find(tid)

    def note_answer(self, e, tid, a):
        t = self.transaction(e, tid)
        if t is None:
            return
        if a.status in SAID:
            if t.state != "REVERSED":
                t.state = a.status
        if a.status == "APPROVED":
            t.approved, t.stan, t.rrn = a.cents, a.stan, a.rrn

    def note_enquiry(self, e, a):
        owner = e.settles or e
        t = self.transaction(owner, e.settles_id)
        if t is None:
            o = self.order_of(e)
            if o is None:
                return
            t = o.transaction_of(e.settles_id, lambda: Transaction(
                None, e.till, e.when, e.refund()))
        if t is None:
            return
        if a.status in SAID:
            t.state = a.status
        if a.status == "APPROVED":
            t.approved, t.stan, t.rrn = a.cents, a.stan, a.rrn
            asked = cents_of(e.amount)
            if asked is not None and a.cents is not None and \
                    asked != a.cents:
                # The retry asked another amount than the attempt it settled.
                o = self.order_of(owner)
                if o is not None:
                    o.mismatches.append(
                        "the call of %s asked %.2f, the switch approved %.2f "
                        "(transaction %s)" % (e.time_text(), asked / 100.0,
                                              a.cents / 100.0, e.settles_id))

    def note_reversal(self, e):
        if e.reversal_answer != "APPROVED":
            return
        owner = e.settles or e
        t = self.transaction(owner, e.reversal_of)
        if t is not None:
            t.state = "REVERSED"

    # -- the end of a call ----------------------------------------------------

    def finish(self, e, end):
        if e.done:
            return
        e.done = True
        e.end = end
        a = e.last_answer()
        if a is not None and a.stan:
            ref = (e.folder, a.stan, a.rrn)
            if self.by_ref.get(ref) is e:
                del self.by_ref[ref]
        key = (e.folder, e.till)
        calls = self.open.get(key)
        if calls and e in calls:
            calls.remove(e)
            if not calls:
                del self.open[key]
        if self.damaged and e in self.damaged:
            self.damaged.remove(e)
        for k in e.ids:
            calls = self.by_id.get(k)
            if calls and e in calls:
                calls.remove(e)
                if not calls:
                    del self.by_id[k]
        if e.result is None and e.candidate_of:
            add(e, "notes", "a result line of %s may be this call's or "
                           "another till's: the log cannot tell" %
                           ", ".join(time_text(r.when)
                                     for r in e.candidate_of))
            # The result lines it might have had go to the calls left.
            for entry in list(self.pending_results):
                if e in entry[1]:
                    entry[1].remove(e)
                    if not entry[1]:
                        self.pending_results.remove(entry)
        self.settle_file(e)
        self.settle_money(e)
        if e.file_kept and e.transaction_id:
            kept = self.kept.setdefault(
                (e.folder, masked_like_a_card(e.transaction_id)), [])
            kept.append(e)
            if len(kept) > 4:
                del kept[0]
        self.flush()

    def settle_file(self, e):
        """Whether the call left its recovery file, from what it logged."""
        if not e.posts:
            # Ended before posting (its file could not be kept, or an
            # amount was refused): nothing to say about a file.
            e.file_kept = None
            return
        if e.result is None:
            # Stopped before its result line: the file goes only after it.
            e.file_kept = e.file_state in ("written", "found", "too old")
            return
        outcome = e.result.outcome.upper()
        message = e.result.message
        timed_out = "TIMEOUT" in message.upper()
        enquiry = e.posts[-1] == "getTransactionStatus" or (
            e.posts[0] == "getTransactionStatus" and
            "transact" not in e.posts)
        if outcome == "APPROVED":
            e.file_kept = False
        elif e.reversal_settled:
            # The module logged the switch's confirmation of the reversal:
            # nothing of the attempt stands, and it settled the file.
            e.file_kept = False
        elif outcome in FINAL:
            e.file_kept = timed_out
        elif outcome == "ERROR" and NOT_REACHED in message:
            e.file_kept = False
        elif outcome == "ERROR" and FAULT_TEXT.match(message) and \
                not enquiry:
            e.file_kept = False
        else:
            e.file_kept = True
        if e.file_kept and e.file_written is None and e.settles:
            e.file_written = e.settles.file_written

    def settle_money(self, e):
        o = self.order_of(e)
        if e.settles is not None and o is None:
            o = self.order_of(e.settles)
        if o is None:
            return
        o.calls += 1
        o.last = e.when
        till = e.till
        if till and till not in o.tills:
            o.tills.append(till)
        result = e.result
        outcome = result.outcome.upper() if result else ""
        # A result line says APPROVED with reference numbers whose answer
        # line did not survive.
        if outcome == "APPROVED":
            tid = e.settles_id if e.settles_id and not e.transact_answer \
                else e.transaction_id
            t = o.find(tid)
            if t is not None and t.state in ("", "PENDING"):
                t.state = "APPROVED"
                t.stan, t.rrn = result.stan, result.rrn
                t.approved = cents_of(regional_amount(result.amount))
            if t is not None:
                t.told = True
        # This call is the order's latest word on its recovery file.
        if e.file_kept:
            written = e.file_written or e.when
            o.file_stale_at = written + datetime.timedelta(
                minutes=STALE_MINUTES)
            o.file_from = e.when
        elif e.file_kept is False:
            o.file_stale_at = None
        if outcome == "ERROR" and \
                FAULT_TEXT.match(result.message) and e.posts and \
                e.posts[0] == "transact" and not e.was_answered():
            # A fault answering the transact: the switch refused it.
            t = o.find(e.transaction_id)
            if t is not None and t.state in ("", "PENDING"):
                t.state = "REFUSED"
        o.unknown = self.unknown_text(e, o)

    def unknown_text(self, e, o):
        subject = e.settles_id if "getTransactionStatus" in e.posts and \
            "transact" not in e.posts else e.transaction_id
        t = o.find(subject)
        if not e.posts:
            return o.unknown
        if t is not None and t.state in SETTLED:
            return ""
        if e.result and NOT_REACHED in e.result.message:
            return ""
        said = e.what_the_switch_did()
        if said == "PENDING":
            return "the switch said PENDING (call of %s)" % e.time_text()
        if e.result is None:
            return "the call of %s has no result line (%s)" % (
                e.time_text(), e.end)
        if not e.was_answered():
            return "the switch's answer to the call of %s is not in the " \
                   "log" % e.time_text()
        return "the call of %s ended %s" % (e.time_text(), e.outcome)

    # -- output -------------------------------------------------------------

    def flush(self, everything=False):
        q = self.queue
        while q:
            e = q[0]
            # Mostly the oldest call is still open. An attempt that kept its
            # file waits for the call that asks about it, for as long as the
            # file is fresh, and as long as the calls behind it fit in
            # memory.
            if not everything and (not e.done or (
                    e.kind == "payment" and e.file_kept and
                    not e.settled_by and len(q) <= HELD_CALLS and (
                        self.now is None or self.now - e.when <= STALE_AGE))):
                return
            self.emit(q.popleft())

    def close(self):
        self.switch_current(None)
        for e in list(self.unfinished()):
            self.finish(e, "log ends")
        for r, calls in self.pending_results:
            for e in calls:
                if r in e.candidate_of:
                    e.candidate_of.remove(r)
        self.pending_results = []
        self.flush(everything=True)
        return self.orders


def parse_time(text, newest, what):
    text = text.strip()
    if re.match(r"^\d{4}-\d{2}-\d{2}", text):
        try:
            # What this tool prints: "2026-12-22 19:00:01.097".
            return datetime.datetime.fromisoformat(text)
        except ValueError:
            pass
    m = STAMP.match(text + ": ")
    if m:
        # As the log prints it: "22/12/2026 19:00:01:097".
        when = stamp_time(m)
        if when is not None:
            return when
    for pattern in ("%d/%m/%Y %H:%M:%S.%f", "%d/%m/%Y %H:%M:%S",
                    "%d/%m/%Y %H:%M", "%d/%m/%Y"):
        try:
            return datetime.datetime.strptime(text, pattern)
        except ValueError:
            pass
    for pattern in ("%H:%M:%S.%f", "%H:%M:%S", "%H:%M"):
        try:
            t = datetime.datetime.strptime(text, pattern).time()
        except ValueError:
            continue
        if newest is None:
            raise ValueError("%s: a time of day alone needs a date in the "
                             "log's file name" % what)
        return datetime.datetime.combine(newest, t)
    raise ValueError("%s wants YYYY-MM-DD[ HH:MM[:SS[.mmm]]] (as printed), "
                     "dd/mm/yyyy HH:MM:SS:mmm (as logged) or HH:MM[:SS], "
                     "got %r" % (what, text))


def newest_day(files):
    """The day of the newest log by its name (KestraSwitch-yyyymmdd.log):
    a time of day alone is taken on it, without reading ahead."""
    days = []
    for path in files:
        m = re.search(r"(\d{8})\D*$", os.path.basename(path))
        if m:
            try:
                days.append(datetime.datetime.strptime(m.group(1),
                                                       "%Y%m%d").date())
            except ValueError:
                pass
    return max(days) if days else None


PREPARING = ("Starting ", "Backup file", "Creating Request")
FINISHING = ("Releasing", "Interfaces Successfully", "KestraSwitch Result")


def module_line(text):
    return text.startswith(PREPARING + FINISHING) or \
        text.startswith(SEPARATOR_LINE)


def ordered_millisecond(group):
    """The lines of one millisecond from several files (a module log and a
    traffic log kept apart), each file's in the order written: the traffic
    goes after the newest call's start and backup lines when the module log
    starts one in this millisecond, else before its release and result."""
    if len({source for _, _, source in group}) < 2:
        return group
    module = [l for l in group if module_line(l[1])]
    traffic = [l for l in group if not module_line(l[1])]
    at = None
    for i, l in enumerate(module):
        if l[1].startswith(PREPARING):
            at = i + 1
    if at is None:
        at = next((i for i, l in enumerate(module)
                   if l[1].startswith(FINISHING)), len(module))
    return module[:at] + traffic + module[at:]


# A large log is read in chunks of about this size, in other processes,
# while the reader ties the lines of the chunks already read.
CHUNK_BYTES = 4 << 20
# Smaller logs are read in this process: starting others costs more.
PARALLEL_BYTES = 4 * CHUNK_BYTES


def log_chunks(path):
    """(start, end) byte ranges of a file, each starting at a line's
    start; the last one's end is None: it reads to the end as the file then
    stands (a log may grow while it is read)."""
    size = os.path.getsize(path)
    starts = [0]
    # The first chunks small: the reader starts tying sooner.
    step = max(CHUNK_BYTES // 16, 1)
    with open(path, "rb") as f:
        while starts[-1] + step < size:
            f.seek(starts[-1] + step)
            f.readline()
            if f.tell() >= size:
                break
            starts.append(f.tell())
            step = min(2 * step, CHUNK_BYTES)
    return list(zip(starts, starts[1:] + [None]))


def parse_chunk(path, start, end):
    """[(time, kind, what)] of a chunk of a log, as parse_line reads each
    line: the work of reading a line that needs no other line."""
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read() if end is None else f.read(end - start)
    text = io.TextIOWrapper(io.BytesIO(data), encoding="utf-8",
                            errors="surrogateescape", newline="\n")
    return [(when_of(stamp),) + parse_line(body)
            for stamp, body, _ in lines_in(text, path)]


class ChunkClaims:
    """Which chunks of a log are taken, shared by the processes that read
    them: the next chunk nobody reads yet, and the chunk the reader ties now.
    A chunk is taken only a few ahead of it: no more of the log is held than
    the reader is near."""

    def __init__(self, multiprocessing, count, ahead):
        self.count, self.ahead = count, ahead
        self.next = multiprocessing.Value("i", 0)
        self.tying = multiprocessing.RawValue("i", 0)

    def claim(self):
        """The index of the next chunk, taken; None when every chunk is taken,
        -1 when the next one is too far ahead for now."""
        with self.next.get_lock():
            k = self.next.value
            if k >= self.count:
                return None
            if k > self.tying.value + self.ahead:
                return -1
            self.next.value = k + 1
            return k


def read_chunks(path, chunks, claims, queue):
    """A reading process: takes the next chunk nobody reads yet, parses it
    and sends it, until none is left, or sends the error that stopped it."""
    # The queue's sending thread waits for its turn while this one parses:
    # turns come often.
    sys.setswitchinterval(0.0005)
    try:
        while True:
            k = claims.claim()
            if k is None:
                break
            if k < 0:
                time.sleep(0.002)
                continue
            queue.put((k, parse_chunk(path, *chunks[k])))
    except OSError as e:
        queue.put((None, e))
    except KeyboardInterrupt:
        pass  # the reader stops too, and says so


class ChunkReaders:
    """Processes that read a large log's chunks while this one ties the lines
    of the chunks already read, in order. Where the next chunk is not there
    yet, this process reads one itself rather than wait: on a machine of few
    processors the work is shared out as it goes."""

    def __init__(self, path, workers):
        import multiprocessing
        self.path = path
        self.chunks = log_chunks(path)
        workers = min(workers, len(self.chunks))
        self.claims = ChunkClaims(multiprocessing, len(self.chunks),
                                 2 * workers + 2)
        self.queue = multiprocessing.Queue()
        self.processes = []
        try:
            for _ in range(workers):
                p = multiprocessing.Process(
                    target=read_chunks, daemon=True,
                    args=(path, self.chunks, self.claims, self.queue))
                p.start()
                self.processes.append(p)
        except BaseException:
            self.close()
            raise

    def __iter__(self):
        import queue
        got = {}
        for k in range(len(self.chunks)):
            self.claims.tying.value = k
            while k not in got:
                try:
                    j, records = self.queue.get_nowait()
                except queue.Empty:
                    j = self.claims.claim()
                    if j is not None and j >= 0:
                        got[j] = parse_chunk(self.path, *self.chunks[j])
                        continue
                    try:
                        j, records = self.queue.get(timeout=0.5)
                    except queue.Empty:
                        if not any(p.is_alive() for p in self.processes):
                            raise OSError("a process reading the log "
                                          "ended early")
                        continue
                if j is None:
                    raise records
                got[j] = records
            yield got.pop(k)

    def close(self):
        for p in self.processes:
            if p.is_alive():
                p.terminate()
            p.join()
        self.queue.close()


# Records made apart by forked processes from this many on.
PARALLEL_RECORDS = 20000
_formatting = None  # (records, texts_of) as the forked processes see them


def format_slice(bounds):
    things, texts_of = _formatting
    return texts_of(things[bounds[0]:bounds[1]])


def formatted(things, texts_of):
    """texts_of(things), in pieces and in order. Many records are made by
    forked processes, which see them as this process has them (only the
    text comes back), where the system forks and processors are spare."""
    global _formatting
    workers = min(processors(), 4)
    try:
        import multiprocessing
        fork = multiprocessing.get_context("fork") \
            if len(things) >= PARALLEL_RECORDS and workers > 1 else None
    except (ImportError, ValueError):
        fork = None
    if fork is None:
        yield texts_of(things)
        return
    step = -(-len(things) // (8 * workers))
    slices = [(i, i + step) for i in range(0, len(things), step)]
    _formatting = (things, texts_of)
    try:
        with fork.Pool(workers) as pool:
            yield from pool.imap(format_slice, slices)
    finally:
        _formatting = None


def write_apart(conn, make_text, stream):
    """The forked writer: the text of each batch it is sent, until None."""
    try:
        while True:
            batch = conn.recv()
            if batch is None:
                break
            stream.write(make_text(batch))
        stream.flush()
    except (BrokenPipeError, EOFError):
        pass  # the output or the reader is gone: nothing to say
    except OSError as e:
        print("kestra-log: %s" % e, file=sys.stderr)
        sys.exit(1)


class ApartWriter:
    """Call records turned into text and written by a forked process, in
    the order given, while this one reads the log: here they are only
    gathered, a batch at a time."""

    def __init__(self, fork, make_text, stream):
        stream.flush()  # nothing of this process's left to write twice
        theirs, self.conn = fork.Pipe(duplex=False)
        self.process = fork.Process(target=write_apart, daemon=True,
                                    args=(theirs, make_text, stream))
        self.process.start()
        theirs.close()
        self.batch = []

    def add(self, record):
        self.batch.append(record)
        if len(self.batch) >= 1000:
            self.conn.send(self.batch)
            self.batch = []

    def close(self):
        """Waits for every record to be written (then this process may
        write again); False when the writer failed (and said why)."""
        try:
            if self.batch:
                self.conn.send(self.batch)
            self.conn.send(None)
        except BrokenPipeError:
            pass  # it has ended: its exit code tells why
        finally:
            self.conn.close()
            self.process.join()
        return self.process.exitcode == 0


def apart_writer(files, stream, make_text):
    """An ApartWriter for the records of a large log written to a file or
    pipe, where the system forks and processors are spare; else None."""
    try:
        if sum(os.path.getsize(f) for f in files) < PARALLEL_BYTES or \
                processors() < 3:
            return None
        stream.fileno()
        import multiprocessing
        return ApartWriter(multiprocessing.get_context("fork"), make_text,
                           stream)
    except (OSError, AttributeError, ValueError, ImportError,
            io.UnsupportedOperation):
        return None


def record_encoder():
    """json.dumps(record, ensure_ascii=False), with one encoder made for
    every record: json.dumps and JSONEncoder.encode make one per call. The
    json module's own C encoder, where it is there and writes what
    json.dumps writes; else JSONEncoder.encode."""
    plain = json.JSONEncoder(ensure_ascii=False)
    probe = {"a": [None, True, 1.5, "\u00e9\n\"", ()], "b": {"c": -2}}
    try:
        encoder = json.encoder.c_make_encoder(
            None, plain.default, json.encoder.encode_basestring, None,
            plain.key_separator, plain.item_separator, False, False, True)

        def encode(record):
            return "".join(encoder(record, 0))

        if encode(probe) == plain.encode(probe):
            return encode
    except (AttributeError, TypeError, ValueError):
        pass
    return plain.encode


def processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def chunk_readers(path):
    """ChunkReaders for a large log, or None where the log is small, the
    machine has one processor or no process can be started."""
    try:
        if os.path.getsize(path) < PARALLEL_BYTES:
            return None
        workers = min(processors() - 1, 4)
        if workers < 1:
            return None
        return ChunkReaders(path, workers)
    except (OSError, ImportError, ValueError):
        return None


def read_into(reader, files):
    """Every line of the logs to the reader, in order."""
    readers = chunk_readers(files[0]) if len(files) == 1 else None
    if readers is None:
        feed = reader.feed
        for stamp, text, source in lines_of(files):
            feed(stamp, text, source)
        return
    try:
        take = reader.take
        source = files[0]
        for records in readers:
            for when, kind, what in records:
                take(when, kind, what, source)
    finally:
        readers.close()


def lines_of(files):
    if len(files) == 1:
        return read_lines(files[0])
    # Several files (days, or a module log and a traffic log kept apart):
    # merged in time order, each file's own lines in the order written.
    merged = heapq.merge(*[read_lines(p) for p in files],
                         key=lambda l: when_of(l[0]) or datetime.datetime.min)

    def grouped():
        group, stamp = [], None
        for line in merged:
            if line[0] != stamp and group:
                yield from ordered_millisecond(group)
                group = []
            stamp = line[0]
            group.append(line)
        yield from ordered_millisecond(group)
    return grouped()


class Totals:
    """Per day and till: calls and the money the switch approved."""

    def __init__(self):
        self.rows = collections.OrderedDict()
        self.days = {}

    def row(self, day, till):
        key = (day, till)
        if key not in self.rows:
            self.rows[key] = collections.Counter()
        return self.rows[key]

    def day(self, w):
        # Runs for every call and standing transaction: the text of a day
        # is made once.
        key = (w.year, w.month, w.day)
        day = self.days.get(key)
        if day is None:
            day = self.days[key] = w.date().isoformat()
        return day

    def add_call(self, e):
        r = self.row(self.day(e.when), e.till or "-")
        r["calls"] += 1
        outcome = e.outcome.upper() if e.result else "NO RESULT"
        r[outcome] += 1

    def add_orders(self, orders, keep):
        for o in orders.values():
            if not keep(o):
                continue
            for _, t in o.standing():
                r = self.row(self.day(t.when), t.till or "-")
                cents = t.approved if t.approved is not None else t.asked or 0
                if t.refund:
                    r["refunded cents"] += cents
                    r["refunds standing"] += 1
                else:
                    r["charged cents"] += cents
                    r["charges standing"] += 1
            if o.flags():
                days = sorted({self.day(t.when)
                               for t in o.transactions.values()}) or \
                    [self.day(o.first)]
                self.row(days[0], (o.tills or ["-"])[0])["attention"] += 1

    HEAD = ("day", "till", "calls", "APPROVED", "DECLINED", "REVERSED",
            "PENDING", "ERROR", "no result", "charges standing", "charged",
            "refunds standing", "refunded", "orders needing attention")

    def table(self):
        out = []
        for (day, till), r in sorted(self.rows.items()):
            out.append([day, till, r["calls"], r["APPROVED"], r["DECLINED"],
                        r["REVERSED"], r["PENDING"], r["ERROR"],
                        r["NO RESULT"], r["charges standing"],
                        "%.2f" % (r["charged cents"] / 100.0),
                        r["refunds standing"],
                        "%.2f" % (r["refunded cents"] / 100.0),
                        r["attention"]])
        return out


class Chunked:
    """Output written a few hundred lines at a time: one write per line
    costs more than reading the line did."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def write(self, text):
        self.lines.append(text)
        if len(self.lines) >= 512:
            self.flush()

    def flush(self):
        if self.lines:
            self.stream.write("".join(self.lines))
            self.lines = []
        self.stream.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="kestra-log",
        description="What happened to each payment, read from the payment "
                    "module's daily logs: one line per payment, discovery "
                    "and card read, then the orders that need attention.")
    parser.add_argument("logs", nargs="+", metavar="LOG",
                        help="a daily log file, or a folder of them")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--orders", action="store_true",
                      help="one verdict per order: what stands, and flags")
    view.add_argument("--attention", action="store_true",
                      help="only the orders with a flag (two standing "
                      "approvals, an amount approved that was not asked, a "
                      "kept recovery file, an unknown outcome)")
    view.add_argument("--totals", action="store_true",
                      help="calls and standing money per day and till")
    parser.add_argument("--order", help="only this order, by its number or "
                        "the transaction id of one of its attempts (a "
                        "retry that sends only the stored enquiry): its "
                        "calls and its verdict; exit 1 when the logs hold "
                        "no payment of it")
    parser.add_argument("--recovery", action="append", metavar="DIR",
                        help="a recovery folder (repeatable): a kept "
                        "recovery file is claimed only when it is there; "
                        "also the order of an attempt the log knows only "
                        "by its stored enquiry")
    lookups = parser.add_argument_group(
        "look-ups", "only the payments (and their orders) that match all "
        "that is given")
    lookups.add_argument("--stan", help="system trace audit number")
    lookups.add_argument("--rrn", help="retrieval reference number")
    lookups.add_argument("--last4", help="the card number's last four "
                         "digits")
    lookups.add_argument("--amount", help="the amount asked or approved, "
                         "as 12.50")
    lookups.add_argument("--till", help="the till (TillID)")
    parser.add_argument("--since", help="only what started at or after "
                        "this time: YYYY-MM-DD HH:MM:SS.mmm as printed, "
                        "dd/mm/yyyy HH:MM:SS:mmm as logged, shorter forms, "
                        "or HH:MM[:SS] on the day of the newest log")
    parser.add_argument("--until", help="only what started before this "
                        "time (same forms as --since)")
    out_format = parser.add_mutually_exclusive_group()
    out_format.add_argument("--json", action="store_true",
                            help="one JSON object per line, for machines")
    out_format.add_argument("--csv", action="store_true",
                            help="comma-separated values with a header "
                            "line, for a spreadsheet")
    parser.add_argument("--version", action="version",
                        version="kestra-log " + VERSION)
    args = parser.parse_args(argv)
    missing = [p for p in args.logs if not os.path.exists(p)]
    if missing:
        parser.error("no such log: %s" % ", ".join(missing))
    for path in args.logs:
        if os.path.isdir(path) and not log_files([path]):
            print("kestra-log: no *.log file in %s" % path, file=sys.stderr)
    files = log_files(args.logs)
    amount = None
    if args.amount is not None:
        amount = regional_amount(args.amount)
        if amount is None:
            parser.error("--amount wants an amount such as 12.50, got %r"
                         % args.amount)
        amount = cents_of(amount)
    if args.last4 is not None and not re.match(r"^\d{4}$", args.last4):
        parser.error("--last4 wants four digits, got %r" % args.last4)
    kept_files, settled = {}, {}
    if args.recovery:
        for folder in args.recovery:
            if not read_recovery_folder(folder, kept_files, settled):
                parser.error("cannot read the recovery folder %s" % folder)
        Order.recovery = kept_files
        Order.now = datetime.datetime.now()
    looking_up = any(v is not None for v in (
        args.stan, args.rrn, args.last4, args.amount, args.till))
    since = until = None
    try:
        if args.since:
            since = parse_time(args.since, newest_day(files), "--since")
        if args.until:
            until = parse_time(args.until, newest_day(files), "--until")
    except ValueError as e:
        parser.error(str(e))

    stdout = sys.stdout
    try:
        # A Windows console's code page lacks letters a log may hold.
        stdout.reconfigure(errors="replace")
    except (AttributeError, ValueError):
        pass
    out = Chunked(stdout)
    writer = csv.writer(out, lineterminator="\n") if args.csv else None
    calls_view = not (args.orders or args.attention or args.totals)
    totals = Totals()
    seen_order = [False]
    header = [False]

    def in_range(when):
        return (since is None or when >= since) and \
            (until is None or when < until)

    masked_order = masked_like_a_card(args.order or "")

    def of_order(e):
        number = args.order
        ids = (e.transaction_id, e.settles_id) + ((
            e.settles.transaction_id,) if e.settles is not None else ())
        return number in (e.order, e.settles.order if e.settles else None) \
            or number in ids or masked_order in ids

    def looked_up(e):
        if args.till is not None and e.till != args.till:
            return False
        if args.stan is not None and e.stan != args.stan:
            return False
        if args.rrn is not None and e.rrn != args.rrn:
            return False
        if args.last4 is not None:
            a = e.last_answer()
            if not (a and a.pan.endswith(args.last4)):
                return False
        if amount is not None:
            approved = cents_of(regional_amount(e.result.amount)) \
                if e.result and e.result.amount else None
            if amount not in (cents_of(e.amount), approved):
                return False
        return True

    def wanted(e):
        if not in_range(e.when):
            return False
        if args.order is not None and not (e.kind == "payment" and
                                           of_order(e)):
            return False
        if looking_up and not (e.kind == "payment" and looked_up(e)):
            return False
        return True

    encode = record_encoder()

    def write(thing, fields):
        if args.json:
            if apart is None:
                out.write(encode(thing.as_json()) + "\n")
            else:
                # A payment's record as its values, made whole apart.
                apart.add(thing.payment_values() if thing.kind == "payment"
                          else thing.as_json())
        elif writer:
            if apart is None:
                if not header[0]:
                    writer.writerow(fields)
                writer.writerow(thing.as_row())
            else:
                if not header[0]:
                    apart.add(list(fields))
                apart.add(thing.as_row())
            header[0] = True
        else:
            out.write(thing.human() + "\n")

    def lines_apart(batch):
        """write()'s text of records gathered for the ApartWriter."""
        text = io.StringIO()
        if args.json:
            for r in batch:
                text.write(encode(dict(zip(Event.PAYMENT_FIELDS, r))
                                  if isinstance(r, tuple) else r) + "\n")
        else:
            csv.writer(text, lineterminator="\n").writerows(batch)
        return text.getvalue()

    def texts_of(things):
        """The records of things as write() writes them, without a header."""
        text = io.StringIO()
        if args.json:
            for t in things:
                text.write(encode(t.as_json()) + "\n")
        elif writer:
            rows = csv.writer(text, lineterminator="\n")
            for t in things:
                rows.writerow(t.as_row())
        else:
            for t in things:
                text.write(t.human() + "\n")
        return text.getvalue()

    def emit(e):
        if not wanted(e):
            return
        if e.kind == "payment":
            seen_order[0] = True
            for o in (e.order_record, e.settles.order_record
                      if e.settles else None):
                if o is not None:
                    o.matched = True
            if args.totals:  # counted only where they are printed
                totals.add_call(e)
        if calls_view:
            write(e, Event.CSV_FIELDS)

    named = set()

    def recovery_named(folder):
        # Read once, and only where no folder was given: a folder as the
        # module under wine saw it is found below the Linux root.
        if args.recovery or folder in named:
            return
        named.add(folder)
        path = folder
        if os.sep == "/" and re.match(r"^[Zz]:\\", folder):
            path = folder[2:].replace("\\", "/")
        if os.path.isdir(path) and \
                read_recovery_folder(path, kept_files, settled):
            Order.recovery = kept_files
            Order.now = datetime.datetime.now()

    reader = Reader(emit, kept_files, recovery_named)
    # The reader makes many small objects and few cycles (an attempt and
    # the call that settles it): collecting them as they come costs more
    # than it frees, and its passes over every order grow with the day.
    gc.disable()
    # A machine's records of many calls are made into text apart.
    apart = apart_writer(files, stdout, lines_apart) if calls_view and (
        args.json or writer) else None
    try:
        read_into(reader, files)
    except OSError as e:
        if apart is not None:
            if not apart.close():
                return 1
            if isinstance(e, BrokenPipeError):
                raise  # the output is gone, as when this process writes it
        out.flush()
        print("kestra-log: %s" % e, file=sys.stderr)
        return 1
    orders = reader.close()
    if apart is not None and not apart.close():
        return 1
    if settled:
        for o in orders.values():
            o.settle_by_records(settled)

    def order_wanted(o):
        if args.order is not None and o.number != args.order and \
                args.order not in o.transactions and \
                masked_order not in o.transactions:
            return False
        if looking_up and not o.matched:
            return False
        return in_range(o.first) or in_range(o.last)

    if args.totals:
        totals.add_orders(orders, order_wanted)
        rows = totals.table()
        if args.json:
            for r in rows:
                out.write(json.dumps(dict(zip(Totals.HEAD, r))) + "\n")
        elif writer:
            writer.writerow(Totals.HEAD)
            writer.writerows(rows)
        else:
            widths = [max(len(str(x)) for x in col)
                      for col in zip(Totals.HEAD, *rows)]
            for r in [Totals.HEAD] + rows:
                out.write("  ".join(str(x).rjust(w) if i > 1 else
                                    str(x).ljust(w) for i, (x, w) in
                                    enumerate(zip(r, widths))).rstrip() +
                          "\n")
    else:
        chosen = [o for o in orders.values() if order_wanted(o)]
        verdict = calls_view and args.order is not None
        if (args.attention or calls_view) and not verdict:
            chosen = [o for o in chosen if o.needs_attention()]
            # What needs a person first, then by time.
            chosen.sort(key=lambda o: (o.rank(), o.first))
        if calls_view and (writer or (args.json and not verdict)):
            chosen = []  # one kind of record per machine-read run
        if calls_view and chosen and not args.json:
            out.write("\nverdict:\n" if verdict else
                      "\norders needing attention:\n")
        if args.orders or args.attention:
            header[0] = False
        if writer and chosen:
            writer.writerow(Order.CSV_FIELDS)
        for text in formatted(chosen, texts_of):
            out.write(text)
    out.flush()
    if args.order is not None and not seen_order[0] and \
            not any(o.number == args.order or args.order in o.transactions
                    or masked_order in o.transactions
                    for o in orders.values()):
        print("kestra-log: no payment of order %s in these logs"
              % args.order, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
