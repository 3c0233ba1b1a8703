"""MavonKestraSwitch for Python, over ctypes.

A thin layer: it declares the twelve exports, supplies buffers of the sizes the
module needs and converts texts. Every rule (settings, recovery, receipts)
stays in the module.

    from mavon_kestra_switch import KestraSwitch
    module = KestraSwitch("/opt/kestra/lib/libMavonKestraSwitch.so.1")
    module.init_setup_ex("127.0.0.1", "51000", "M000123", "T0001",
                         "PED0001", "SN80000001", "/var/log/pos/", "/var/lib/pos/")
    result = module.purchase(12.50, order_number="1001", till_id="3")
    if result.result_text == "APPROVED": ...

KestraSwitch() without a path loads KESTRA_MODULE, else the module's name
through the system loader (LD_LIBRARY_PATH or the loader's cache on Linux,
PATH or the program's folder on Windows). till_id is the switch's sourceId,
which it requires. A 64-bit Python loads the 64-bit DLL, a 32-bit one the
32-bit DLL; the declarations are the same for both.

Calls block (a purchase up to 300 s while the card-holder pays): make them
from a worker thread, one call at a time.
"""

import ctypes
import os
import sys
from dataclasses import dataclass

__all__ = ["KestraSwitch", "PurchaseResult", "SetupInfo", "Tracks",
           "default_library_name", "mask_track"]

# Buffer sizes, as the header's KESTRA_*_SIZE macros.
MERCHANT_TEXT_SIZE = 50
DEVICE_LIST_TEXT_SIZE = 1024
TRACK_SIZE = 255
RESULT_TEXT_SIZE = 20
RESPONSE_TEXT_SIZE = 255
STAN_SIZE = 40
RRN_SIZE = 40
MERCHANT_RECEIPT_SIZE = 2048
CUSTOMER_RECEIPT_SIZE = 2048
APPROVED_AMOUNT_SIZE = 20
APPROVED_AMOUNT_OTHER_SIZE = 20
RESULT_FIELDS_SIZE = 1024

_WINDOWS = sys.platform == "win32"


def default_library_name():
    """KESTRA_MODULE when set, else the module's name for the system loader."""
    return os.environ.get("KESTRA_MODULE") or (
        "MavonKestraSwitch.dll" if _WINDOWS else "libMavonKestraSwitch.so.1")


def mask_track(track):
    """A card track as it may be shown or logged: the card number's first six
    and last four digits, every other character of the track as "*". The
    start sentinel and format code (";", "%B") stay; a card number shorter
    than 13 digits is masked whole."""
    start = 0
    while start < min(len(track), 2) and not track[start].isdigit():
        start += 1
    end = start
    while end < len(track) and track[end].isdigit():
        end += 1
    if end == start:
        start = end = 0  # no card number where one belongs: nothing shows
    pan = track[start:end]
    if len(pan) >= 13:
        shown = pan[:6] + "*" * (len(pan) - 10) + pan[-4:]
    else:
        shown = "*" * len(pan)
    return track[:start] + shown + "*" * (len(track) - end)


@dataclass(frozen=True)
class SetupInfo:
    ok: bool
    merchant_text: str
    device_list_text: str


@dataclass(frozen=True)
class Tracks:
    track1: str
    track2: str
    track3: str


@dataclass(frozen=True)
class PurchaseResult:
    approved: bool
    result_text: str
    response_text: str
    stan: str
    rrn: str
    merchant_receipt: str
    customer_receipt: str
    approved_amount: str
    approved_amount_other: str
    result_fields: str

    def fields(self):
        """ResultFields as a dict: RRN, STAN, UTI, BATCH, AUTH, TSN, ENTRY, PAN,
        RESPONSECODE."""
        out = {}
        for line in self.result_fields.split("\r\n"):
            name, sep, value = line.partition("=")
            if sep:
                out[name] = value
        return out


_P = ctypes.c_char_p
_BUF = ctypes.c_char_p  # a buffer made by ctypes.create_string_buffer
_SIGNATURES = {
    "InitKestraSetup": (None, [_P] * 6),
    "InitKestraSetupEx": (None, [_P] * 8),
    "InitKestraSetupINI": (None, [_P]),
    "DeInit": (None, []),
    "AddTranslation": (None, [_P, _P]),
    "ClearTranslations": (None, []),
    "GetKestraSetup": (ctypes.c_ubyte, [_BUF, _BUF]),
    "ReadCardDetails": (None, [_BUF] * 3),
    "DoPurchase": (ctypes.c_ubyte,
                   [_P] * 8 + [ctypes.c_double] * 2 + [_BUF] * 9),
    "SetKestraOption": (ctypes.c_ubyte, [_P, _P]),
    "KestraVersion": (ctypes.c_char_p, []),
}


class KestraSwitch:
    """The loaded module. encoding: how texts become the module's single-byte
    texts (the ANSI code page on Windows, UTF-8 bytes on Linux)."""

    def __init__(self, path=None, encoding=None):
        path = path or default_library_name()
        # The exports are stdcall on 32-bit Windows; 64-bit Windows has one
        # convention, which WinDLL then uses as well.
        loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL
        self._lib = loader(path)
        self.encoding = encoding or ("mbcs" if _WINDOWS else "utf-8")
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(self._lib, name)
            function.restype = restype
            function.argtypes = argtypes

    def _in(self, text):
        return None if text is None else str(text).encode(self.encoding,
                                                          "replace")

    def _out(self, buffer):
        return buffer.value.decode(self.encoding, "replace")

    def init_setup(self, host, port, merchant_id, terminal_id, device_id,
                   device_serial):
        self._lib.InitKestraSetup(*map(self._in, (
            host, port, merchant_id, terminal_id, device_id, device_serial)))

    def init_setup_ex(self, host, port, merchant_id, terminal_id, device_id,
                      device_serial, log_folder, recovery_folder):
        self._lib.InitKestraSetupEx(*map(self._in, (
            host, port, merchant_id, terminal_id, device_id, device_serial,
            log_folder, recovery_folder)))

    def init_setup_ini(self, ini_file_name):
        self._lib.InitKestraSetupINI(self._in(ini_file_name))

    def deinit(self):
        self._lib.DeInit()

    def add_translation(self, name, translation):
        self._lib.AddTranslation(self._in(name), self._in(translation))

    def clear_translations(self):
        self._lib.ClearTranslations()

    def set_option(self, name, value):
        """SetKestraOption: True when the module took the option; False for
        an unknown name or a bad value (the module log says which)."""
        return self._lib.SetKestraOption(self._in(name), self._in(value)) != 0

    def version(self):
        """KestraVersion: the module's build identity, e.g. "1.2.0"."""
        return self._lib.KestraVersion().decode("ascii", "replace")

    def get_setup(self):
        merchant = ctypes.create_string_buffer(MERCHANT_TEXT_SIZE)
        devices = ctypes.create_string_buffer(DEVICE_LIST_TEXT_SIZE)
        ok = self._lib.GetKestraSetup(merchant, devices)
        return SetupInfo(ok != 0, self._out(merchant), self._out(devices))

    def read_card(self):
        tracks = [ctypes.create_string_buffer(TRACK_SIZE) for _ in range(3)]
        self._lib.ReadCardDetails(*tracks)
        return Tracks(*map(self._out, tracks))

    def purchase(self, amount, order_number, amount_other=0.0, shift_id="",
                 till_id="", tran_id="", operator_id="", operator_name="",
                 supervisor_id="", supervisor_name=""):
        """A negative amount is a refund. amount_other goes into no message."""
        sizes = (RESULT_TEXT_SIZE, RESPONSE_TEXT_SIZE, STAN_SIZE, RRN_SIZE,
                 MERCHANT_RECEIPT_SIZE, CUSTOMER_RECEIPT_SIZE,
                 APPROVED_AMOUNT_SIZE, APPROVED_AMOUNT_OTHER_SIZE,
                 RESULT_FIELDS_SIZE)
        buffers = [ctypes.create_string_buffer(size) for size in sizes]
        texts = map(self._in, (shift_id, till_id, tran_id, operator_id,
                               operator_name, order_number, supervisor_id,
                               supervisor_name))
        approved = self._lib.DoPurchase(*texts, float(amount),
                                        float(amount_other), *buffers)
        return PurchaseResult(approved != 0, *map(self._out, buffers))
