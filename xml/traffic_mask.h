// Card data masked wherever a text leaves the module: log lines,
// ResponseText, receipts, output buffers, file names.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The call's own numbers (TranID, order number, STAN, RRN, UTI, transaction
// id): a card number one of them holds stays readable, for support.
using Identifiers = std::vector<std::string>;

// The traffic log's text of an answer: the answer as the XML parser reads
// it, with card data masked inside every text, attribute value, CDATA
// section, comment and processing instruction as the parser decoded it:
// the content of track1, track2 and track3 (any prefix and letter case,
// elements and attributes) becomes "Encrypted Data"; a pan keeps the first
// six and last four of more than ten digits; a track shape anywhere becomes
// "Encrypted Data"; a card number (12 to 19 digits passing the Luhn check)
// keeps its first six and last four digits unless an identifier holds it.
// A track shape is [';'] card number ('=' | 'D') digits or ['%'] 'B' card
// number '^' ...; without its sentinel a track 2 needs four digits behind
// the separator, and behind a 'D' a card number passing the Luhn check.
// What the answer holds past a fault of its XML has every digit of a run of
// digits (even one spread over references) masked. Unchanged values keep
// their text as written; a UTF-16 answer comes out as UTF-8. Linear in the
// answer's length; never throws.
std::string MaskForTrafficLog(const std::string& answer,
                              const Identifiers& identifiers = {});

// Any other line of the module log or the traffic log: track shapes, also
// entity-encoded, become "Encrypted Data" and card numbers are shortened as
// above.
std::string MaskLogLine(const std::string& line,
                        const Identifiers& identifiers = {});

// ResponseText for the POS: masked as a log line, and one line (CR and LF
// become blanks).
std::string MaskForPos(const std::string& text,
                       const Identifiers& identifiers = {});

// A receipt: masked as a log line, card numbers also in groups (blanks or
// dashes between), CR, LF and TAB become blanks.
std::string MaskReceipt(const std::string& receipt,
                        std::initializer_list<std::string_view> identifiers);

// A value for an output buffer: "Encrypted Data" when it holds a track shape.
std::string MaskOutputValue(const std::string& value);
// A PAN for the result fields: a whole card number (more than ten digits)
// keeps its first six and last four digits; a track shape is masked whole.
std::string MaskPan(const std::string& pan);

// True when the text holds a track shape (as above): a file name, a stored
// request must not.
bool HoldsCardData(const std::string& text);
