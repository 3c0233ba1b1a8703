"""Switch mode of the double: answers the six operations like the switch.

Outcomes of a transact are chosen by magic amounts (cents), the way payment
sandboxes use test cards; every other amount is approved.
"""

import collections
import datetime
import json
import threading
import time
import uuid
import xml.etree.ElementTree as ET

SERVICE_PATH = "/v2/services/retailposintegrationservice"
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
SERVICE_NS = "http://v2.retailposintegration.services.kestra.co.za/"

TEST_PAN = "4000000000000002"
TRACK1 = "%B4000000000000002^TEST/CARD^30121010000000000000?"
TRACK2 = ";4000000000000002=30121010000000000000?"
TRACK3 = ";011400000000000000200=000?"

# Test cards a PED can be given (--card, a PED's "card", /__sim/ped).
# "declined" is refused whatever the amount.
TEST_CARDS = {
    "visa": (TEST_PAN, "TEST/CARD", "3012", "VISA CREDIT", "A0000000031010"),
    "mastercard": ("5555555555554444", "TEST/MASTERCARD", "2911",
                   "MASTERCARD", "A0000000041010"),
    "declined": ("4000000000000069", "TEST/DECLINED", "3012", "VISA DEBIT",
                 "A0000000032010"),
}
DEFAULT_CARD = "visa"
DECLINED_CARD_MESSAGE = "Insufficient funds"
DEFAULT_CARD_WAIT_MS = 1000


def card_tracks(name):
    """The three tracks of a test card; the default card's are the classic
    ones above."""
    if name == DEFAULT_CARD:
        return TRACK1, TRACK2, TRACK3
    pan, holder, expiry, _, _ = TEST_CARDS[name]  # expiry as YYMM
    return ("%%B%s^%s^%s1010000000000000?" % (pan, holder, expiry),
            ";%s=%s1010000000000000?" % (pan, expiry),
            ";011%s00200=000?" % pan[:14])


def masked_pan(pan):
    """As a switch hands it out: first six and last four digits."""
    if len(pan) <= 10:
        return pan
    return pan[:6] + "*" * (len(pan) - 10) + pan[-4:]


def truth(value, what):
    """A JSON or text truth value; the string "false" is false."""
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)) and value in (0, 1):
        return bool(value)
    text = str(value).strip().lower()
    if text in ("true", "1", "yes", "on"):
        return True
    if text in ("false", "0", "no", "off", ""):
        return False
    raise ValueError("%s must be true or false, got %r" % (what, value))


def parse_tracks(value, what="tracks"):
    """[1, 3], "1,3" or "13": the tracks a card read returns."""
    if isinstance(value, (list, tuple)):
        items = [str(v) for v in value]
    else:
        items = [c for c in str(value).replace(",", " ").split()]
        if len(items) == 1 and len(items[0]) > 1:
            items = list(items[0])
    try:
        tracks = sorted({int(v) for v in items})
    except ValueError:
        raise ValueError("%s must list track numbers 1 to 3: %r"
                         % (what, value))
    if any(t not in (1, 2, 3) for t in tracks):
        raise ValueError("%s must list track numbers 1 to 3: %r"
                         % (what, value))
    return tracks


PURCHASE = "Purchase Goods And Services"
REFUND = "Refund"

# Magic amounts in cents: (outcome, what a person reads in --help).
MAGIC = {
    5101: ("decline", "declined: \"Do not honour\", response code 05"),
    5102: ("ped_timeout", "declined: \"TIMEOUT - no card presented at "
                          "the PED\" (module reverses)"),
    5103: ("fault", "SOAP fault, HTTP 500, code E500, journaled as FAULT"),
    5104: ("unavailable", "HTTP 503 Service Unavailable, journaled as "
                          "UNAVAILABLE"),
    5105: ("drop", "connection closed without an answer, journaled as "
                   "DROPPED"),
    5106: ("slow", "approved after --slow-ms (default 3000 ms)"),
    5107: ("signature", "approved, signatureRequired true"),
    5108: ("rich", "approved with additional data and a 36-character UTI"),
    5109: ("lost", "approved and journaled, then the connection is closed "
                   "without an answer; its reversal is taken, and its "
                   "answer lost the same way"),
    5110: ("timeout_lower", "declined: \"Card read timeout\" (lower case)"),
    5111: ("budget", "approved with budgetPeriod 12"),
    5112: ("gateway_502", "approved and journaled, then HTTP 502 Bad Gateway "
                          "in place of the answer"),
    5113: ("gateway_504", "approved and journaled, then HTTP 504 Gateway "
                          "Timeout in place of the answer"),
    5114: ("partial", "approved for half the amount asked (a partial "
                      "approval)"),
    5115: ("pending_forever", "answered PENDING, and every status enquiry "
                              "of it says PENDING: it never ends"),
    5116: ("enquiry_fails", "approved and journaled, the answer lost; every "
                            "status enquiry of it is answered by fault E500"),
    5117: ("reversal_fails", "approved and journaled, the answer lost; a "
                             "reversal of it is not taken and its connection "
                             "closed without an answer: the charge stands"),
    5118: ("busy", "SOAP fault E503 \"Service temporarily busy\", not "
                   "taken, journaled as FAULT"),
}

# What a gateway in front of the switch sends when the switch's answer
# never reached it: the charge stands all the same.
GATEWAY_ERRORS = {"gateway_502": (502, "Bad Gateway"),
                  "gateway_504": (504, "Gateway Timeout")}

# Outcomes by the last two digits of any amount (purchase or refund), so
# that a basket of any size can be declined; the exact amounts above win.
CODED = {
    91: ("decline", "declined: \"Do not honour\", response code 05"),
    92: ("cancelled", "declined: \"Cancelled by card holder\", response "
                      "code 17"),
    93: ("wrong_pin", "declined: \"Incorrect PIN\", response code 55"),
    94: ("ped_busy", "SOAP fault E109 \"PED ... is busy\", journaled as "
                     "FAULT"),
    95: ("funds", "declined: \"Insufficient funds\", response code 51"),
    96: ("reversal_refused", "approved and journaled, the answer lost; a "
                             "reversal of it is refused (fault E115): the "
                             "charge stands"),
    97: ("ped_wait", "approved after --ped-wait-ms (default 5000 ms) at "
                     "the PED; meanwhile a status enquiry reports PENDING"),
    98: ("expired", "declined: \"Expired card\", response code 54"),
    99: ("ped_timeout", "declined: \"TIMEOUT - no card presented at the "
                        "PED\" (module reverses)"),
}
DECLINES = {
    # outcome: (declinedMessage, response code, PAN in the answer)
    "decline": ("Do not honour", "05", True),
    "card_declined": ("Insufficient funds", "51", True),
    "funds": ("Insufficient funds", "51", True),
    "cancelled": ("Cancelled by card holder", "17", True),
    "wrong_pin": ("Incorrect PIN", "55", True),
    "expired": ("Expired card", "54", True),
    "ped_timeout": ("TIMEOUT - no card presented at the PED", "91", False),
    "timeout_lower": ("Card read timeout", "91", False),
}
DEFAULT_PED_WAIT_MS = 5000


def outcome_of(cents):
    if cents in MAGIC:
        return MAGIC[cents][0]
    return CODED.get(cents % 100, ("approve", ""))[0]


DEFAULT_MERCHANT = "M000123"
DEFAULT_TERMINALS = ["T0001", "T0002"]
DEFAULT_PEDS = [
    # uniqueId, serialNumber, terminalId, deviceName, online
    ("PED0001", "SN80000001", "T0001", "Counter 1", True),
    ("PED0002", "SN80000002", "T0002", "Counter 2", False),
]
DEFAULT_SLOW_MS = 3000


def _magic_help():
    lines = ["magic amounts (transact, purchase or refund):"]
    for cents, (_, text) in sorted(MAGIC.items()):
        lines.append("  %d.%02d  %s" % (cents // 100, cents % 100, text))
    lines.append("  other  approved")
    lines.append("by the last two digits of any other amount:")
    for code, (_, text) in sorted(CODED.items()):
        lines.append("  x.%02d  %s" % (code, text))
    return "\n".join(lines)


HELP = ("With the queue empty, POSTs to %s are answered like the switch.\n\n"
        % SERVICE_PATH) + _magic_help() + (
    "\n\ndefaults: merchant %s, terminals %s, PEDs %s; test card PAN %s"
    % (DEFAULT_MERCHANT, ", ".join(DEFAULT_TERMINALS),
       ", ".join("%s/%s (%s, %s)" % (p[0], p[1], p[2],
                                      "online" if p[4] else "offline")
                 for p in DEFAULT_PEDS), TEST_PAN)) + (
    "\n\ntest cards (--card, a PED's \"card\"): %s; answers carry PANs "
    "masked\n(first six, last four) unless --full-pan. Status page: "
    "http://127.0.0.1:PORT/__sim/\n(tools/SIMULATOR.md has the PED "
    "variants and the control paths)"
    % ", ".join("%s %s" % (name, masked_pan(card[0]))
                for name, card in sorted(TEST_CARDS.items())))


class Outcome:
    """What the HTTP side sends for one request."""

    def __init__(self, status=200, body=b"", reason="", headers=(),
                 content_type="text/xml; charset=utf-8", delay_ms=0,
                 close=False):
        self.status = status
        self.body = body
        self.reason = reason
        self.headers = list(headers)
        self.content_type = content_type
        self.delay_ms = delay_ms
        self.close = close


class Ped:
    def __init__(self, unique_id, serial, terminal, name, online,
                 parameters=True, merchant=True, details=True, tracks=None,
                 card_read="", card=DEFAULT_CARD):
        self.unique_id = unique_id
        self.serial = serial
        self.terminal = terminal
        self.name = name
        self.online = online
        # What the PED list shows of it: pedHasTerminalParameters, the
        # merchantId inside them, pedDeviceDetails.
        self.parameters = parameters
        self.merchant = merchant
        self.details = details
        # Card reads: the tracks returned, "timeout" for no card swiped.
        self.tracks = list(tracks) if tracks is not None else [1, 2, 3]
        self.card_read = card_read
        self.card = card

    def copy(self):
        return Ped(self.unique_id, self.serial, self.terminal, self.name,
                   self.online, self.parameters, self.merchant, self.details,
                   self.tracks, self.card_read, self.card)

    def flags(self):
        out = []
        if not self.parameters:
            out.append("noparams")
        elif not self.merchant:
            out.append("nomerchant")
        if not self.details:
            out.append("nodetails")
        return out

    def state(self):
        return {"uniqueId": self.unique_id, "serialNumber": self.serial,
                "terminalId": self.terminal, "deviceName": self.name,
                "online": self.online, "terminalParameters": self.parameters,
                "merchantId": self.merchant, "deviceDetails": self.details,
                "tracks": self.tracks, "cardRead": self.card_read or "swipe",
                "card": self.card}

    def apply(self, settings, what):
        """Changes from a --config PED entry or a /__sim/ped query."""
        for key, value in settings.items():
            if key in ("uniqueId", "serialNumber"):
                continue
            if key == "terminalId":
                self.terminal = str(value)
            elif key == "deviceName":
                self.name = str(value)
            elif key == "online":
                self.online = truth(value, "%s online" % what)
            elif key == "terminalParameters":
                self.parameters = truth(value, "%s terminalParameters" % what)
            elif key == "merchantId":
                self.merchant = truth(value, "%s merchantId" % what)
            elif key == "deviceDetails":
                self.details = truth(value, "%s deviceDetails" % what)
            elif key == "tracks":
                self.tracks = parse_tracks(value, "%s tracks" % what)
            elif key == "cardRead":
                text = str(value).strip().lower()
                if text not in ("", "swipe", "timeout"):
                    raise ValueError("%s cardRead must be swipe or timeout: "
                                     "%r" % (what, value))
                self.card_read = "" if text == "swipe" else text
            elif key == "card":
                if str(value) not in TEST_CARDS:
                    raise ValueError("%s card must be one of %s: %r" % (
                        what, ", ".join(sorted(TEST_CARDS)), value))
                self.card = str(value)
            else:
                raise ValueError("%s: unknown key %r" % (what, key))


class Fault(Exception):
    """A SOAP fault: HTTP 500 with faultcode, faultstring and an error code."""

    def __init__(self, code, text, client=True):
        super().__init__(text)
        self.code = code
        self.text = text
        self.client = client


def parse_ped(text):
    parts = text.split(":")
    if len(parts) not in (5, 6):
        raise ValueError("--ped wants UNIQUE:SERIAL:TERMINAL:NAME:ONLINE"
                         "[:FLAGS], got %r" % text)
    online = parts[4].strip().lower()
    if online not in ("true", "false", "1", "0", "yes", "no"):
        raise ValueError("ONLINE of --ped must be true or false: %r" % text)
    ped = Ped(parts[0], parts[1], parts[2], parts[3],
              online in ("true", "1", "yes"))
    # FLAGS: comma-separated noparams, nomerchant, nodetails, tracks=12,
    # timeout, card=NAME.
    for flag in (parts[5].split(",") if len(parts) == 6 else []):
        flag = flag.strip()
        name, _, value = flag.partition("=")
        settings = {"noparams": {"terminalParameters": False},
                    "nomerchant": {"merchantId": False},
                    "nodetails": {"deviceDetails": False},
                    "timeout": {"cardRead": "timeout"},
                    "tracks": {"tracks": value},
                    "card": {"card": value}}.get(name)
        if not flag:
            continue
        if settings is None or (name in ("tracks", "card")) != bool(value):
            raise ValueError("unknown FLAG %r of --ped %r (noparams, "
                             "nomerchant, nodetails, timeout, tracks=N, "
                             "card=NAME)" % (flag, text))
        ped.apply(settings, "--ped %s" % parts[0])
    return ped


def add_arguments(parser):
    group = parser.add_argument_group("switch mode")
    group.add_argument("--config", help="JSON file: {\"merchant\": ..., "
                       "\"terminals\": [...], \"peds\": [{\"uniqueId\", "
                       "\"serialNumber\", \"terminalId\", \"deviceName\", "
                       "\"online\"}], \"slowMs\": N}")
    group.add_argument("--merchant", help="merchant id (default %s)"
                       % DEFAULT_MERCHANT)
    group.add_argument("--terminal", action="append",
                       help="terminal id, repeatable (default %s)"
                       % " ".join(DEFAULT_TERMINALS))
    group.add_argument("--ped", action="append",
                       metavar="UNIQUE:SERIAL:TERMINAL:NAME:ONLINE",
                       help="a PED, repeatable (replaces the default two)")
    group.add_argument("--slow-ms", type=int,
                       help="delay of the slow magic amount (default %d)"
                       % DEFAULT_SLOW_MS)
    group.add_argument("--ped-wait-ms", type=int,
                       help="how long the card holder takes at the PED for "
                       "amounts ending in .97 (default %d)"
                       % DEFAULT_PED_WAIT_MS)
    group.add_argument("--card", choices=sorted(TEST_CARDS),
                       help="test card every PED reads (default %s; "
                       "\"declined\" is always refused)" % DEFAULT_CARD)
    group.add_argument("--tracks", metavar="N[,N]",
                       help="tracks a card read returns, e.g. 2 or 1,2 "
                       "(default all three)")
    group.add_argument("--card-read-timeout", action="store_true",
                       help="every card read waits --card-wait-ms and "
                       "answers a time-out fault (no card swiped)")
    group.add_argument("--card-wait-ms", type=int,
                       help="wait of a card read that times out (default %d)"
                       % DEFAULT_CARD_WAIT_MS)
    group.add_argument("--global-ids", action="store_true",
                       help="one namespace of transaction ids for every "
                       "terminal (default: ids keyed by terminal, as a "
                       "switch of many terminals keeps them)")
    group.add_argument("--full-pan", action="store_true",
                       help="answers carry the whole PAN (default: masked, "
                       "first six and last four digits)")


def _text(value):
    return "" if value is None else str(value)


def xml_escape(value):
    return (_text(value).replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&apos;"))


def element(name, value):
    return "<%s>%s</%s>" % (name, xml_escape(value), name)


def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>%s'
            '</soapenv:Body></soapenv:Envelope>' % (SOAP_NS, body))


def response(name, content):
    return envelope('<ns2:%s xmlns:ns2="%s">%s</ns2:%s>'
                    % (name, SERVICE_NS, content, name))


def local(tag):
    return tag.rsplit("}", 1)[-1].split(":")[-1] if isinstance(tag, str) \
        else ""


def child(parent, name):
    if parent is None:
        return None
    for node in parent:
        if local(node.tag) == name:
            return node
    return None


def child_text(parent, name):
    node = child(parent, name)
    return None if node is None else (node.text or "")


def parse_envelope(body):
    """Returns the operation element, or raises a Fault."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        try:
            # The module sends single-byte text without an XML declaration.
            root = ET.fromstring(body.decode("cp1252", "replace"))
        except ET.ParseError as e:
            raise Fault("E100", "Unmarshalling Error: %s" % e)
    if local(root.tag) != "Envelope":
        raise Fault("E100", "Not a SOAP envelope: root element is %s"
                    % local(root.tag))
    body_node = child(root, "Body")
    if body_node is None:
        raise Fault("E100", "SOAP envelope has no Body")
    operations = [node for node in body_node if isinstance(node.tag, str)]
    if not operations:
        raise Fault("E100", "SOAP Body holds no operation")
    return operations[0]


class Switch:
    def __init__(self, merchant=DEFAULT_MERCHANT, terminals=None, peds=None,
                 slow_ms=DEFAULT_SLOW_MS, card_wait_ms=DEFAULT_CARD_WAIT_MS,
                 full_pan=False, ped_wait_ms=DEFAULT_PED_WAIT_MS,
                 global_ids=False):
        self.merchant = merchant
        # A switch of many terminals keys transaction ids by terminal; one
        # namespace for all of them shows when two tills collide.
        self.global_ids = global_ids
        self.peds = list(peds) if peds else [Ped(*p) for p in DEFAULT_PEDS]
        # A reset brings back the PEDs as configured (/__sim/ped changes them).
        self.configured_peds = [ped.copy() for ped in self.peds]
        self.card_wait_ms = card_wait_ms
        self.full_pan = full_pan
        # Own PEDs without own terminals: the PEDs' terminals alone.
        self.terminals = list(terminals) if terminals else (
            [] if peds else list(DEFAULT_TERMINALS))
        for ped in self.peds:
            if ped.terminal and ped.terminal not in self.terminals:
                self.terminals.append(ped.terminal)
        self.slow_ms = slow_ms
        self.ped_wait_ms = ped_wait_ms
        self.lock = threading.Lock()
        self.reset()

    @classmethod
    def from_arguments(cls, args):
        config = {}
        if getattr(args, "config", None):
            try:
                with open(args.config, encoding="utf-8") as f:
                    config = json.load(f)
            except (OSError, ValueError) as e:
                raise ValueError("cannot read --config %s: %s"
                                 % (args.config, e))
        merchant = args.merchant or config.get("merchant", DEFAULT_MERCHANT)
        terminals = args.terminal or config.get("terminals")
        peds = None
        # Card-read settings for every PED: config first, options win.
        every = {}
        for key in ("card", "tracks"):
            if key in config:
                every[key] = config[key]
        if "cardReadTimeout" in config:
            every["cardRead"] = "timeout" if truth(
                config["cardReadTimeout"], "cardReadTimeout") else "swipe"
        if args.ped:
            peds = [parse_ped(text) for text in args.ped]
        elif config.get("peds"):
            try:
                peds = []
                for p in config["peds"]:
                    ped = Ped(str(p["uniqueId"]), str(p["serialNumber"]),
                              "", "", True)
                    ped.apply(every, "--config")
                    ped.apply(p, "PED %s in --config" % p["uniqueId"])
                    peds.append(ped)
            except (KeyError, TypeError, AttributeError) as e:
                raise ValueError("bad PED in --config: %s" % e)
        options = {}
        if getattr(args, "card", None):
            options["card"] = args.card
        if getattr(args, "tracks", None):
            options["tracks"] = args.tracks
        if getattr(args, "card_read_timeout", False):
            options["cardRead"] = "timeout"
        if peds is None and (every or options):
            peds = [Ped(*p) for p in DEFAULT_PEDS]
            for ped in peds:
                ped.apply(every, "--config")
        for ped in peds or []:
            ped.apply(options, "options")
        slow_ms = args.slow_ms if args.slow_ms is not None else \
            int(config.get("slowMs", DEFAULT_SLOW_MS))
        card_wait_ms = getattr(args, "card_wait_ms", None)
        if card_wait_ms is None:
            card_wait_ms = int(config.get("cardWaitMs", DEFAULT_CARD_WAIT_MS))
        full_pan = getattr(args, "full_pan", False) or \
            truth(config.get("fullPan", False), "fullPan")
        ped_wait_ms = getattr(args, "ped_wait_ms", None)
        if ped_wait_ms is None:
            ped_wait_ms = int(config.get("pedWaitMs", DEFAULT_PED_WAIT_MS))
        global_ids = getattr(args, "global_ids", False) or \
            truth(config.get("globalIds", False), "globalIds")
        return cls(merchant, terminals, peds, slow_ms, card_wait_ms, full_pan,
                   ped_wait_ms, global_ids)

    def reset(self):
        with self.lock:
            self.journal = {}      # key() -> the accepted transact
            self.order = []
            self.received = []     # every transact, with what it was answered
            self.reversal_ids = {}  # key() of a reversal id -> originals
            self.stan = 0
            self.events = []
            self.peds = [ped.copy() for ped in self.configured_peds]
            # transactionId prefix -> status enquiries still to be answered
            # with the busy fault (/__sim/busy)
            self.busy = {}

    def key(self, terminal, transaction_id):
        return ("" if self.global_ids else terminal, transaction_id)

    def owned_entry(self, terminal, transaction_id, what):
        """The accepted transact an enquiry or reversal names, when it is
        the asking terminal's; another terminal's is refused."""
        with self.lock:
            entry = self.journal.get(self.key(terminal, transaction_id))
            if entry is None and not self.global_ids:
                others = [t for (t, tid) in self.journal
                          if tid == transaction_id]
            else:
                others = [entry["terminalId"]] if entry is not None and \
                    entry["terminalId"] != terminal else []
        if others:
            raise Fault("E116", "%s %s is not a transaction of terminal %s"
                        % (what, transaction_id, terminal))
        return entry

    # -- status page ------------------------------------------------------

    def note(self, kind, **fields):
        """An event for the status page: status enquiries, reversals, each
        with its sender (sourceId, terminalId)."""
        fields["kind"] = kind
        fields["time"] = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
        with self.lock:
            self.events.append(fields)
            del self.events[:-200]

    def change_ped(self, settings):
        """/__sim/ped: changes one PED (by uniqueId) until the next reset."""
        unique = settings.get("uniqueId", "")
        with self.lock:
            for ped in self.peds:
                if ped.unique_id == unique:
                    changed = ped.copy()
                    changed.apply(settings, "PED %s" % unique)
                    self.peds[self.peds.index(ped)] = changed
                    return changed.state()
        raise ValueError("no PED with uniqueId %r" % unique)

    @staticmethod
    def journal_row(entry):
        fields = entry["fields"] or {}
        status = entry["status"]
        if entry["accepted"] and time.time() < entry["readyAt"]:
            status = "PENDING"
        return {
            "transactionId": entry["transactionId"],
            "till": entry.get("sourceId", ""),
            "terminal": entry.get("terminalId", ""),
            "time": entry.get("time", ""),
            "type": entry["transactionType"],
            "order": entry.get("merchantOrderNumber", ""),
            "amount": fields.get("amount", entry["amount"]),
            "status": status,
            "accepted": entry["accepted"],
            "answer": entry["answer"],
            "message": fields.get("declinedMessage", ""),
            "stan": fields.get("systemTraceAuditNumber", ""),
            "card": masked_pan(fields["pan"]) if fields.get("pan") else "",
            "reversedBy": entry["reversedBy"] or "",
            "reversals": ["%s: %s" % r for r in entry["reversals"]]}

    def orders(self):
        """Per order: what stands (approved, not reversed), its tills, what
        is wrong with its money (flags) and what is only worth a look
        (notes). Called with the lock held."""
        out = collections.OrderedDict()
        for entry in self.received:
            number = entry["merchantOrderNumber"] or "-"
            o = out.setdefault(number, {
                "order": number, "transactions": 0, "standing": 0,
                "standingCents": 0, "refused": 0, "tills": [], "flags": [],
                "notes": []})
            o["transactions"] += 1
            till = entry.get("sourceId", "")
            if till and till not in o["tills"]:
                o["tills"].append(till)
            if not entry["accepted"]:
                o["refused"] += 1
                if entry["status"] == "REFUSED":
                    o["notes"].append("repeated transactionId %s refused"
                                      % entry["transactionId"])
                continue
            if len(entry["reversals"]) > 1:
                o["notes"].append("%s reversed %d times" % (
                    entry["transactionId"], len(entry["reversals"])))
            if entry["status"] == "APPROVED" and not entry["reversedBy"]:
                o["standing"] += 1
                cents = int(entry["fields"]["amount"])
                o["standingCents"] += -cents if entry["transactionType"] \
                    == REFUND else cents
        for (_, reversal_id), originals in self.reversal_ids.items():
            if len(originals) < 2:
                continue
            for entry in self.received:
                if entry["accepted"] and entry["key"] in originals:
                    # Each reversal reversed what it named: the money is
                    # right, the shared id is only worth a look.
                    note = "reversal id %s also reversed %d other " \
                        "transaction(s)" % (reversal_id, len(originals) - 1)
                    o = out[entry["merchantOrderNumber"] or "-"]
                    if note not in o["notes"]:
                        o["notes"].append(note)
        for o in out.values():
            if o["standing"] > 1:
                o["flags"].insert(0, "%d standing approvals" % o["standing"])
            o["standingTotal"] = "%.2f" % (o["standingCents"] / 100.0)
        return list(out.values())

    def tills(self, orders):
        """Per till: the requests it sent, the money standing from its
        transacts, its orders with a flag. Called with the lock held."""
        out = collections.OrderedDict()

        def row(till):
            return out.setdefault(till or "-", {
                "till": till or "-", "transacts": 0, "enquiries": 0,
                "reversals": 0, "standingCents": 0, "flagged": 0})
        for entry in self.received:
            r = row(entry.get("sourceId", ""))
            r["transacts"] += 1
            if entry["accepted"] and entry["status"] == "APPROVED" and \
                    not entry["reversedBy"]:
                cents = int(entry["fields"]["amount"])
                r["standingCents"] += -cents if entry["transactionType"] \
                    == REFUND else cents
        for event in self.events:
            r = row(event.get("till", ""))
            r["enquiries" if event["kind"] == "status enquiry"
              else "reversals"] += 1
        for o in orders:
            if o["flags"]:
                for till in o["tills"] or ["-"]:
                    row(till)["flagged"] += 1
        for r in out.values():
            r["standingTotal"] = "%.2f" % (r["standingCents"] / 100.0)
        return list(out.values())

    def status(self):
        """What the status page shows, as plain data."""
        with self.lock:
            orders = self.orders()
            return {"merchant": self.merchant,
                    "terminals": list(self.terminals),
                    "peds": [ped.state() for ped in self.peds],
                    "journal": [self.journal_row(e) for e in self.received],
                    "orders": orders,
                    "tills": self.tills(orders),
                    "globalIds": self.global_ids,
                    "events": list(self.events)}

    def order_of(self, transaction_id):
        """The order of a journaled transaction, for requests that name
        only its id."""
        with self.lock:
            entry = None
            for (_, tid), e in self.journal.items():
                if tid == transaction_id:
                    entry = e
            if entry is None:
                for (_, rid), originals in self.reversal_ids.items():
                    if rid == transaction_id and originals:
                        entry = self.journal.get(originals[-1])
            if entry is None:
                for e in reversed(self.received):
                    if e["transactionId"] == transaction_id:
                        entry = e
                        break
            return entry["merchantOrderNumber"] if entry else ""

    def journal_text(self):
        """One line per transact received, with what it was answered."""
        # Columns are only ever appended: readers take them by position.
        lines = ["transactionId\ttype\tamount\tstatus\tSTAN\treversedBy"
                 "\tmerchantOrderNumber\tanswer\tsourceId\tterminalId"]
        with self.lock:
            for entry in self.received:
                fields = entry["fields"] or {}
                lines.append("\t".join((
                    entry["transactionId"] or "-",
                    entry["transactionType"] or "-",
                    fields.get("amount", entry["amount"]) or "-",
                    entry["status"],
                    fields.get("systemTraceAuditNumber") or "-",
                    entry["reversedBy"] or "-",
                    entry["merchantOrderNumber"] or "-",
                    entry["answer"].replace("\t", " ") or "-",
                    entry.get("sourceId") or "-",
                    entry.get("terminalId") or "-")))
        return "\n".join(lines) + "\n"

    # -- HTTP side --------------------------------------------------------

    def handle(self, path, body, method="POST", content_type="text/xml"):
        if path != SERVICE_PATH:
            return Outcome(404, "no service at %s\n" % path,
                           content_type="text/plain")
        if method != "POST":
            return Outcome(405, "only POST is served here\n",
                           headers=[("Allow", "POST")],
                           content_type="text/plain")
        if not content_type.lower().startswith("text/xml"):
            return Outcome(415, "SOAP 1.1 wants Content-Type text/xml, got "
                                "%r\n" % content_type,
                           content_type="text/plain")
        try:
            operation = parse_envelope(body)
            name = local(operation.tag)
            handler = {
                "getTerminalList": self.terminal_list,
                "getPedDeviceList": self.ped_device_list,
                "readMedia": self.read_media,
                "transact": self.transact,
                "getTransactionStatus": self.transaction_status,
                "reversal": self.reversal,
            }.get(name)
            if handler is None:
                raise Fault("E101", "Cannot find dispatch method for {%s}%s"
                            % (SERVICE_NS, name))
            result = handler(operation)
        except Fault as fault:
            return self.fault(fault)
        if isinstance(result, Outcome):
            return result
        return Outcome(200, result)

    @staticmethod
    def fault(fault):
        detail = ('<ns2:error xmlns:ns2="%s">%s%s</ns2:error>'
                  % (SERVICE_NS, element("code", fault.code),
                     element("message", fault.text)))
        body = envelope("<soapenv:Fault>%s%s<detail>%s</detail>"
                        "</soapenv:Fault>"
                        % (element("faultcode", "soapenv:Client"
                                   if fault.client else "soapenv:Server"),
                           element("faultstring", fault.text), detail))
        return Outcome(500, body)

    # -- validation -------------------------------------------------------

    @staticmethod
    def required(operation, name):
        value = child_text(operation, name)
        if value is None or not value.strip():
            raise Fault("E102", "%s is required" % name)
        return value

    def check_merchant_terminal(self, operation):
        merchant = self.required(operation, "merchantId")
        terminal = self.required(operation, "terminalId")
        if merchant != self.merchant:
            raise Fault("E103", "Unknown merchant %s" % merchant)
        if terminal not in self.terminals:
            raise Fault("E104", "Unknown terminal %s for merchant %s"
                        % (terminal, merchant))
        return merchant, terminal

    def find_ped(self, operation, terminal=None):
        """The PED named by deviceId; without one, the terminal's PED."""
        device = child(operation, "deviceId")
        serial = child_text(device, "serialNumber") if device is not None \
            else None
        unique = child_text(device, "uniqueId") if device is not None \
            else None
        if serial:
            for ped in self.peds:
                if ped.serial == serial and (not unique or
                                             ped.unique_id == unique):
                    return ped
            raise Fault("E105", "Unknown PED serialNumber %s uniqueId %s"
                        % (serial, unique or ""))
        if terminal is not None:
            for ped in self.peds:
                if ped.terminal == terminal:
                    return ped
            raise Fault("E105", "No PED is linked to terminal %s" % terminal)
        raise Fault("E102", "deviceId/serialNumber is required")

    @staticmethod
    def check_online(ped):
        if not ped.online:
            raise Fault("E106", "PED %s (%s) is offline"
                        % (ped.unique_id, ped.serial))

    # -- discovery and card read -------------------------------------------

    def terminal_list(self, operation):
        content = "".join("<terminals>%s%s</terminals>"
                          % (element("merchantId", self.merchant),
                             element("terminalId", terminal))
                          for terminal in self.terminals)
        return response("getTerminalListResponse", content)

    def ped_device_list(self, operation):
        content = []
        for ped in self.peds:
            parameters = ""
            if ped.parameters:
                parameters = ("<pedHasTerminalParameters>%s%s"
                              "</pedHasTerminalParameters>"
                              % (element("terminalId", ped.terminal),
                                 element("merchantId", self.merchant)
                                 if ped.merchant else ""))
            details = ("<pedDeviceDetails>%s</pedDeviceDetails>"
                       % element("deviceName", ped.name)) if ped.details \
                else ""
            content.append(
                '<pedDevices isOnline="%s"><deviceId>%s%s</deviceId>%s%s'
                '</pedDevices>'
                % ("true" if ped.online else "false",
                   element("uniqueId", ped.unique_id),
                   element("serialNumber", ped.serial), parameters, details))
        return response("getPedDeviceListResponse", "".join(content))

    def read_media(self, operation):
        if child(operation, "deviceId") is None:
            raise Fault("E102", "deviceId is required")
        ped = self.find_ped(operation)
        self.check_online(ped)
        if ped.card_read == "timeout":
            # The card holder never swiped: the PED gives up after a wait.
            time.sleep(self.card_wait_ms / 1000.0)
            raise Fault("E111", "TIMEOUT - no card swiped at PED %s"
                        % ped.unique_id, client=False)
        tracks = card_tracks(ped.card)
        return response("readMediaResponse", "".join(
            element("track%d" % n, tracks[n - 1]) for n in ped.tracks))

    # -- transactions -----------------------------------------------------

    def transact(self, operation):
        """Every transact is journaled with what it was answered, faults,
        refusals and drops too; only an accepted one can be asked about."""
        entry = {
            "transactionId": child_text(operation, "transactionId") or "",
            "sourceId": child_text(operation, "sourceId") or "",
            "terminalId": child_text(operation, "terminalId") or "",
            "key": None,
            "transactionType": child_text(operation, "transactionType") or "",
            "merchantOrderNumber":
                child_text(operation, "merchantOrderNumber") or "",
            "amount": (child_text(operation, "amount") or "").strip(),
            "fields": None, "reversedBy": None, "reversals": [],
            "readyAt": 0.0, "accepted": False, "status": "", "answer": "",
            "time": datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3],
        }
        try:
            outcome = self.accept_transact(operation, entry)
        except Fault as fault:
            entry["status"] = "REFUSED" if fault.code == "E112" else "FAULT"
            entry["answer"] = "fault %s %s" % (fault.code, fault.text)
            self.journal_entry(entry)
            raise
        if entry["fields"] is None:
            entry["status"] = {503: "UNAVAILABLE"}.get(outcome.status,
                                                       "DROPPED")
            entry["answer"] = "HTTP 503" if outcome.status == 503 else \
                "connection closed without an answer"
            self.journal_entry(entry)
        return outcome

    def journal_entry(self, entry):
        with self.lock:
            self.received.append(entry)

    def accept_transact(self, operation, entry):
        source = self.required(operation, "sourceId")
        transaction_id = self.required(operation, "transactionId")
        merchant, terminal = self.check_merchant_terminal(operation)
        kind = child_text(operation, "transactionType") or ""
        if kind not in (PURCHASE, REFUND):
            raise Fault("E108", "Unsupported transactionType: %s" % kind)
        amount_text = (child_text(operation, "amount") or "").strip()
        if not amount_text.isdigit() or int(amount_text) <= 0:
            raise Fault("E107", "Invalid amount: %s"
                        % (amount_text or "empty"))
        cents = int(amount_text)
        ped = self.find_ped(operation, terminal)
        self.check_online(ped)
        key = self.key(terminal, transaction_id)
        with self.lock:
            first = self.journal.get(key)
        if first is not None:
            # A switch takes a transactionId once: a repeat is refused, and
            # the first transaction stays as it was.
            raise Fault("E112", "Duplicate transactionId %s (first received "
                        "at %s, order %s)" % (
                            transaction_id, first["time"],
                            first["merchantOrderNumber"] or "-"))

        outcome = outcome_of(cents)
        if ped.card == "declined" and outcome not in (
                "fault", "unavailable", "drop", "ped_busy"):
            outcome = "card_declined"
        if outcome == "fault":
            raise Fault("E500", "Internal switch error: the host did not "
                        "respond", client=False)
        if outcome == "ped_busy":
            raise Fault("E109", "PED %s is busy with another transaction"
                        % ped.unique_id, client=False)
        if outcome == "busy":
            raise Fault("E503", "Service temporarily busy", client=False)
        if outcome == "unavailable":
            return Outcome(503, "<html><body><h1>503 Service Unavailable"
                           "</h1></body></html>", "Service Unavailable",
                           content_type="text/html")
        if outcome == "drop":
            return Outcome(close=True)

        fields = self.new_fields(transaction_id, merchant, terminal, cents,
                                 ped.card)
        if outcome in DECLINES:
            message, code, pan = DECLINES[outcome]
            fields["status"] = "DECLINED"
            fields["authorisationCode"] = ""
            fields["declinedMessage"] = message
            fields["merchantAdditionalData"] = [
                ("Merchant ID", merchant), ("Terminal ID", terminal),
                ("Response Code", code)]
            if not pan:
                fields["pan"] = ""
        elif outcome == "partial":
            fields["amount"] = str(cents // 2)
        elif outcome == "pending_forever":
            fields["status"] = "PENDING"
            fields["declinedMessage"] = "Transaction in progress"
            fields["authorisationCode"] = ""
        elif outcome == "signature":
            fields["signatureRequired"] = "true"
        elif outcome == "budget":
            fields["budgetPeriod"] = "12"
        elif outcome == "rich":
            fields["UTI"] = str(uuid.uuid4())
            pan, _, _, application, aid = TEST_CARDS[ped.card]
            card = "*" * 12 + pan[-4:]
            fields["merchantAdditionalData"] = [
                ("Merchant ID", merchant), ("Terminal ID", terminal),
                ("Response Code", "00"), ("Card", card),
                ("AID", aid), ("Application", application),
                ("Entry Mode", "Chip"), ("UTI", fields["UTI"])]
            fields["customerAdditionalData"] = [
                ("Card", card), ("AID", aid),
                ("Application", application), ("Verification", "PIN"),
                ("UTI", fields["UTI"])]

        entry.update({
            "transactionId": transaction_id,
            "sourceId": source,
            "terminalId": terminal,
            "key": key,
            "transactionType": kind,
            "pedSerialNumber": ped.serial,
            "fields": fields,
            "accepted": True,
            "status": fields["status"],
            "refuseReversal": outcome == "reversal_refused",
            "failReversal": outcome == "reversal_fails",
            "failEnquiry": outcome == "enquiry_fails",
            "neverReady": outcome == "pending_forever",
            # An outage: the reversal's answer is lost as well.
            "loseReversalAnswer": outcome == "lost",
        })
        delay_ms = {"slow": self.slow_ms,
                    "ped_wait": self.ped_wait_ms}.get(outcome, 0)
        if delay_ms:
            # Until the card holder is done, an enquiry finds it in progress.
            entry["readyAt"] = time.time() + delay_ms / 1000.0
        lost = outcome in ("lost", "reversal_refused", "reversal_fails",
                           "enquiry_fails")
        entry["answer"] = fields["status"] + (
            ", then the connection closed without the answer" if lost else
            ", then HTTP %d in place of the answer" %
            GATEWAY_ERRORS[outcome][0] if outcome in GATEWAY_ERRORS else
            " after %d ms" % delay_ms if delay_ms else "")
        with self.lock:
            if key in self.journal:
                # Another thread took the id meanwhile.
                raise Fault("E112", "Duplicate transactionId %s"
                            % transaction_id)
            self.order.append(key)
            self.journal[key] = entry
            self.received.append(entry)
        body = response("transactResponse", self.fields_xml(fields))
        if lost:
            return Outcome(close=True)
        if outcome in GATEWAY_ERRORS:
            status, reason = GATEWAY_ERRORS[outcome]
            return Outcome(status, "<html><body><h1>%d %s</h1></body></html>"
                           % (status, reason), reason, content_type="text/html")
        return Outcome(200, body, delay_ms=delay_ms)

    def new_fields(self, transaction_id, merchant, terminal, cents,
                   card=DEFAULT_CARD):
        now = datetime.datetime.now().astimezone()
        with self.lock:
            self.stan = self.stan % 999999 + 1
            stan = self.stan
        return {
            "transactionId": transaction_id,
            "merchantId": merchant,
            "terminalId": terminal,
            "retrievalReferenceNumber": "%s%s%06d" % (
                now.strftime("%y")[-1], now.strftime("%j%H"), stan),
            "transactionDateTime": now.isoformat(timespec="milliseconds"),
            "systemTraceAuditNumber": "%06d" % stan,
            "UTI": "%s%010d" % (now.strftime("%y%m%d"), stan),
            "amount": str(cents),
            "amountother": "0",
            "pan": TEST_CARDS[card][0] if self.full_pan
            else masked_pan(TEST_CARDS[card][0]),
            "authorisationCode": "%06d" % ((stan * 104729 + 123457) % 1000000),
            "batchNumber": "001",
            "transactionSequenceNumber": "%04d" % (stan % 10000),
            "status": "APPROVED",
            "declinedMessage": "",
            "signatureRequired": "false",
            "budgetPeriod": "0",
            "merchantAdditionalData": [("Merchant ID", merchant),
                                       ("Terminal ID", terminal)],
            "customerAdditionalData": [],
        }

    @staticmethod
    def fields_xml(fields):
        out = []
        for name, value in fields.items():
            if isinstance(value, list):
                out.append("<%s>%s</%s>" % (name, "".join(
                    '<additionalData name="%s">%s</additionalData>'
                    % (xml_escape(label), xml_escape(text))
                    for label, text in value), name))
            else:
                out.append(element(name, value))
        return "".join(out)

    def make_busy(self, prefix, count):
        """/__sim/busy: the next count status enquiries about ids that
        start with prefix get fault E503 (the switch busy, nothing known)."""
        with self.lock:
            self.busy[prefix] = count

    def transaction_status(self, operation):
        source = self.required(operation, "sourceId")
        transaction_id = self.required(operation, "transactionId")
        _, terminal = self.check_merchant_terminal(operation)
        sender = {"till": source, "terminal": terminal}
        with self.lock:
            busy = next((p for p, n in self.busy.items()
                         if n > 0 and transaction_id.startswith(p)), None)
            if busy is not None:
                self.busy[busy] -= 1
        if busy is not None:
            self.note("status enquiry", transactionId=transaction_id,
                      answer="fault E503 (busy)", **sender)
            raise Fault("E503", "Service temporarily busy", client=False)
        try:
            entry = self.owned_entry(terminal, transaction_id, "transaction")
        except Fault as fault:
            self.note("status enquiry", transactionId=transaction_id,
                      answer="fault %s (another terminal's)" % fault.code,
                      **sender)
            raise
        if entry is None:
            self.note("status enquiry", transactionId=transaction_id,
                      answer="fault E110 (unknown)", **sender)
            raise Fault("E110", "Unknown transaction %s" % transaction_id)
        if entry.get("failEnquiry"):
            self.note("status enquiry", transactionId=transaction_id,
                      answer="fault E500 (the enquiry fails)", **sender)
            raise Fault("E500", "Internal switch error: the host did not "
                        "respond", client=False)
        with self.lock:
            fields = dict(entry["fields"])
            if entry["reversedBy"]:
                fields["status"] = "REVERSED"
                fields["declinedMessage"] = "Transaction reversed"
            elif entry.get("neverReady") or time.time() < entry["readyAt"]:
                fields["status"] = "PENDING"
                fields["declinedMessage"] = "Transaction in progress"
        self.note("status enquiry", transactionId=transaction_id,
                  answer=fields["status"], **sender)
        return response("getTransactionStatusResponse",
                        self.fields_xml(fields))

    def reversal(self, operation):
        source = self.required(operation, "sourceId")
        reversal_id = self.required(operation, "transactionId")
        original = self.required(operation, "originalTransactionId")
        merchant, terminal = self.check_merchant_terminal(operation)
        sender = {"till": source, "terminal": terminal}
        fault = None
        try:
            entry = self.owned_entry(terminal, original, "original")
        except Fault as refused:
            entry, fault = None, refused
        if entry is not None and entry.get("failReversal"):
            self.note("reversal", transactionId=reversal_id,
                      original=original, answer="not taken, no answer",
                      **sender)
            return Outcome(close=True)
        with self.lock:
            if fault is not None:
                pass
            elif entry is None:
                fault = Fault("E110", "Unknown original transaction %s"
                              % original)
            elif entry["reversedBy"]:
                fault = Fault("E113", "Transaction %s is already reversed "
                              "(by %s)" % (original, entry["reversedBy"]))
            elif entry.get("refuseReversal"):
                fault = Fault("E115", "Reversal of %s refused: the issuer "
                              "has settled it" % original, client=False)
            else:
                entry["reversedBy"] = reversal_id
            if entry is not None:
                entry["reversals"].append((reversal_id, fault.code if fault
                                           else "APPROVED"))
            originals = self.reversal_ids.setdefault(
                self.key(terminal, reversal_id), [])
            if fault is None and entry["key"] not in originals:
                originals.append(entry["key"])
        self.note("reversal", transactionId=reversal_id,
                  original=original,
                  answer="APPROVED" if fault is None
                  else "fault %s (%s)" % (fault.code, fault.text), **sender)
        if fault is not None:
            raise fault
        if entry.get("loseReversalAnswer"):
            return Outcome(close=True)
        if entry.get("loseReversalAnswer"):
            return Outcome(close=True)
        now = datetime.datetime.now().astimezone()
        content = "".join(element(name, value) for name, value in (
            ("transactionId", reversal_id),
            ("originalTransactionId", original),
            ("merchantId", merchant),
            ("terminalId", terminal),
            ("transactionDateTime", now.isoformat(timespec="milliseconds")),
            ("status", "APPROVED"),
            ("declinedMessage", "")))
        return response("reversalResponse", content)
