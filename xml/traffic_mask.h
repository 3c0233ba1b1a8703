// Card data masked wherever a text leaves the module: log lines,
// ResponseText, receipts, file names.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Track elements (track1, track2, track3, any prefix and letter case) get
// "Encrypted Data" as their content, and so do attributes of those names;
// the digits of a pan element or attribute holding more than ten of them
// become '*' except the first six and the last four. Track-shaped texts
// anywhere become "Encrypted Data" as well, with or without sentinels,
// entity-encoded or not: track 2 is [';'] card number ('=' | 'D') digits,
// track 1 is ['%'] 'B' card number '^' ...; a card number is 12 to 19
// digits. Without its sentinel a track 2 needs four digits behind the
// separator, and behind a 'D' a card number passing the Luhn check; numbers
// that only pass the Luhn check stay readable. A plain scan, linear in the
// answer's length; never throws.
std::string MaskForTrafficLog(const std::string& answer);

// The same for any line of the module log or the traffic log.
std::string MaskLogLine(const std::string& line);

// ResponseText for the POS: masked as a log line, and one line (CR and LF
// become blanks).
std::string MaskForPos(const std::string& text);

// A receipt: masked as a log line, and every card number (12 to 19 digits,
// maybe in groups, passing the Luhn check) keeps only its first six and last
// four digits unless one of the answer's identifiers holds it; CR, LF and
// TAB become blanks.
std::string MaskReceipt(const std::string& receipt,
                        std::initializer_list<std::string_view> identifiers);

// A pan element's content as the masking leaves it: more than ten digits keep
// only the first six and the last four.
std::string MaskPan(std::string_view pan);

// True when the text holds a track shape (as above): a file name must not.
bool HoldsCardData(const std::string& text);
