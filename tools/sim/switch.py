"""Switch mode of the double: answers the six operations like the switch.

Outcomes of a transact are chosen by magic amounts (cents), the way payment
sandboxes use test cards; every other amount is approved.
"""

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

PURCHASE = "Purchase Goods And Services"
REFUND = "Refund"

# Magic amounts in cents: (outcome, what a person reads in --help).
MAGIC = {
    5101: ("decline", "declined: \"Do not honour\", response code 05"),
    5102: ("ped_timeout", "declined: \"TIMEOUT - no card presented at "
                          "the PED\" (module reverses)"),
    5103: ("fault", "SOAP fault, HTTP 500, code E500"),
    5104: ("unavailable", "HTTP 503 Service Unavailable, not journaled"),
    5105: ("drop", "connection closed without an answer, not journaled"),
    5106: ("slow", "approved after --slow-ms (default 3000 ms)"),
    5107: ("signature", "approved, signatureRequired true"),
    5108: ("rich", "approved with additional data and a 36-character UTI"),
    5109: ("lost", "approved and journaled, then the connection is closed "
                   "without an answer"),
    5110: ("timeout_lower", "declined: \"Card read timeout\" (lower case)"),
    5111: ("budget", "approved with budgetPeriod 12"),
}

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
    return "\n".join(lines)


HELP = ("With the queue empty, POSTs to %s are answered like the switch.\n\n"
        % SERVICE_PATH) + _magic_help() + (
    "\n\ndefaults: merchant %s, terminals %s, PEDs %s; test card PAN %s"
    % (DEFAULT_MERCHANT, ", ".join(DEFAULT_TERMINALS),
       ", ".join("%s/%s (%s, %s)" % (p[0], p[1], p[2],
                                      "online" if p[4] else "offline")
                 for p in DEFAULT_PEDS), TEST_PAN))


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
    def __init__(self, unique_id, serial, terminal, name, online):
        self.unique_id = unique_id
        self.serial = serial
        self.terminal = terminal
        self.name = name
        self.online = online


class Fault(Exception):
    """A SOAP fault: HTTP 500 with faultcode, faultstring and an error code."""

    def __init__(self, code, text, client=True):
        super().__init__(text)
        self.code = code
        self.text = text
        self.client = client


def parse_ped(text):
    parts = text.split(":")
    if len(parts) != 5:
        raise ValueError("--ped wants UNIQUE:SERIAL:TERMINAL:NAME:ONLINE, "
                         "got %r" % text)
    online = parts[4].strip().lower()
    if online not in ("true", "false", "1", "0", "yes", "no"):
        raise ValueError("ONLINE of --ped must be true or false: %r" % text)
    return Ped(parts[0], parts[1], parts[2], parts[3],
               online in ("true", "1", "yes"))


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
                 slow_ms=DEFAULT_SLOW_MS):
        self.merchant = merchant
        self.peds = list(peds) if peds else [Ped(*p) for p in DEFAULT_PEDS]
        # Own PEDs without own terminals: the PEDs' terminals alone.
        self.terminals = list(terminals) if terminals else (
            [] if peds else list(DEFAULT_TERMINALS))
        for ped in self.peds:
            if ped.terminal and ped.terminal not in self.terminals:
                self.terminals.append(ped.terminal)
        self.slow_ms = slow_ms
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
        if args.ped:
            peds = [parse_ped(text) for text in args.ped]
        elif config.get("peds"):
            try:
                peds = [Ped(str(p["uniqueId"]), str(p["serialNumber"]),
                            str(p.get("terminalId", "")),
                            str(p.get("deviceName", "")),
                            bool(p.get("online", True)))
                        for p in config["peds"]]
            except (KeyError, TypeError) as e:
                raise ValueError("bad PED in --config: %s" % e)
        slow_ms = args.slow_ms if args.slow_ms is not None else \
            int(config.get("slowMs", DEFAULT_SLOW_MS))
        return cls(merchant, terminals, peds, slow_ms)

    def reset(self):
        with self.lock:
            self.journal = {}
            self.order = []
            self.stan = 0

    def journal_text(self):
        """One line per journaled transaction, for a person."""
        lines = ["transactionId\ttype\tamount\tstatus\tSTAN\treversedBy"
                 "\tmerchantOrderNumber"]
        with self.lock:
            for transaction_id in self.order:
                entry = self.journal[transaction_id]
                fields = entry["fields"]
                lines.append("\t".join((
                    transaction_id, entry["transactionType"],
                    fields["amount"], fields["status"],
                    fields["systemTraceAuditNumber"],
                    entry["reversedBy"] or "-",
                    entry["merchantOrderNumber"] or "-")))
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
            content.append(
                '<pedDevices isOnline="%s"><deviceId>%s%s</deviceId>'
                '<pedHasTerminalParameters>%s%s</pedHasTerminalParameters>'
                '<pedDeviceDetails>%s</pedDeviceDetails></pedDevices>'
                % ("true" if ped.online else "false",
                   element("uniqueId", ped.unique_id),
                   element("serialNumber", ped.serial),
                   element("terminalId", ped.terminal),
                   element("merchantId", self.merchant),
                   element("deviceName", ped.name)))
        return response("getPedDeviceListResponse", "".join(content))

    def read_media(self, operation):
        if child(operation, "deviceId") is None:
            raise Fault("E102", "deviceId is required")
        ped = self.find_ped(operation)
        self.check_online(ped)
        return response("readMediaResponse",
                        element("track1", TRACK1) + element("track2", TRACK2)
                        + element("track3", TRACK3))

    # -- transactions -----------------------------------------------------

    def transact(self, operation):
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

        outcome = MAGIC.get(cents, ("approve", ""))[0]
        if outcome == "fault":
            raise Fault("E500", "Internal switch error: the host did not "
                        "respond", client=False)
        if outcome == "unavailable":
            return Outcome(503, "<html><body><h1>503 Service Unavailable"
                           "</h1></body></html>", "Service Unavailable",
                           content_type="text/html")
        if outcome == "drop":
            return Outcome(close=True)

        fields = self.new_fields(transaction_id, merchant, terminal, cents)
        if outcome in ("decline", "ped_timeout", "timeout_lower"):
            fields["status"] = "DECLINED"
            fields["authorisationCode"] = ""
            fields["declinedMessage"] = {
                "decline": "Do not honour",
                "ped_timeout": "TIMEOUT - no card presented at the PED",
                "timeout_lower": "Card read timeout",
            }[outcome]
            code = "05" if outcome == "decline" else "91"
            fields["merchantAdditionalData"] = [
                ("Merchant ID", merchant), ("Terminal ID", terminal),
                ("Response Code", code)]
            if outcome != "decline":
                fields["pan"] = ""
        elif outcome == "signature":
            fields["signatureRequired"] = "true"
        elif outcome == "budget":
            fields["budgetPeriod"] = "12"
        elif outcome == "rich":
            fields["UTI"] = str(uuid.uuid4())
            card = "*" * 12 + TEST_PAN[-4:]
            fields["merchantAdditionalData"] = [
                ("Merchant ID", merchant), ("Terminal ID", terminal),
                ("Response Code", "00"), ("Card", card),
                ("AID", "A0000000031010"), ("Application", "VISA CREDIT"),
                ("Entry Mode", "Chip"), ("UTI", fields["UTI"])]
            fields["customerAdditionalData"] = [
                ("Card", card), ("AID", "A0000000031010"),
                ("Application", "VISA CREDIT"), ("Verification", "PIN"),
                ("UTI", fields["UTI"])]

        entry = {
            "transactionId": transaction_id,
            "sourceId": source,
            "transactionType": kind,
            "pedSerialNumber": ped.serial,
            "fields": fields,
            "reversedBy": None,
            "readyAt": 0.0,
            "merchantOrderNumber": child_text(operation, "merchantOrderNumber")
            or "",
        }
        delay_ms = self.slow_ms if outcome == "slow" else 0
        if delay_ms:
            # Until the card holder is done, an enquiry finds it in progress.
            entry["readyAt"] = time.time() + delay_ms / 1000.0
        with self.lock:
            if transaction_id not in self.journal:
                self.order.append(transaction_id)
            self.journal[transaction_id] = entry
        body = response("transactResponse", self.fields_xml(fields))
        if outcome == "lost":
            return Outcome(close=True)
        return Outcome(200, body, delay_ms=delay_ms)

    def new_fields(self, transaction_id, merchant, terminal, cents):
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
            "pan": TEST_PAN,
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

    def transaction_status(self, operation):
        self.required(operation, "sourceId")
        transaction_id = self.required(operation, "transactionId")
        self.check_merchant_terminal(operation)
        with self.lock:
            entry = self.journal.get(transaction_id)
            if entry is None:
                raise Fault("E110", "Unknown transaction %s" % transaction_id)
            fields = dict(entry["fields"])
            if entry["reversedBy"]:
                fields["status"] = "REVERSED"
                fields["declinedMessage"] = "Transaction reversed"
            elif time.time() < entry["readyAt"]:
                fields["status"] = "PENDING"
                fields["declinedMessage"] = "Transaction in progress"
        return response("getTransactionStatusResponse",
                        self.fields_xml(fields))

    def reversal(self, operation):
        self.required(operation, "sourceId")
        reversal_id = self.required(operation, "transactionId")
        original = self.required(operation, "originalTransactionId")
        merchant, terminal = self.check_merchant_terminal(operation)
        with self.lock:
            entry = self.journal.get(original)
            if entry is None:
                raise Fault("E110", "Unknown original transaction %s"
                            % original)
            entry["reversedBy"] = reversal_id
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
