// Card data never reaches the traffic log: the answer is scanned once for
// start tags of the elements that carry it, without a full XML parse, so that
// an answer that is not well-formed is masked just the same.
#include "xml/traffic_mask.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/soap_document.h"
#include "util/text.h"

namespace {

enum class Kind { kNone, kTrack, kPan };

constexpr std::string_view kTrackMask = "Encrypted Data";

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

Kind KindOf(std::string_view localName) {
  // Told by the length first: most names are neither.
  if (localName.size() != 3 && localName.size() != 6) return Kind::kNone;
  if (text::EqualsIgnoringAsciiCase(localName, "track1") ||
      text::EqualsIgnoringAsciiCase(localName, "track2") ||
      text::EqualsIgnoringAsciiCase(localName, "track3"))
    return Kind::kTrack;
  if (text::EqualsIgnoringAsciiCase(localName, "pan")) return Kind::kPan;
  return Kind::kNone;
}

// Position just behind the '>' that closes the tag whose name ends at from;
// quoted attribute values may hold '>'. npos when the tag never closes.
size_t EndOfTag(std::string_view s, size_t from) {
  const size_t close = TagClose(s, from);
  return close == std::string_view::npos ? close : close + 1;
}

// Start of the end tag that closes the element of that local name whose
// content starts at from: an element of the same name inside it is skipped
// with its own end tag. npos when there is none.
size_t FindEndTag(std::string_view s, size_t from, std::string_view localName) {
  size_t depth = 0;
  for (size_t i = s.find('<', from); i != std::string_view::npos;
       i = s.find('<', i + 1)) {
    const bool closing = i + 1 < s.size() && s[i + 1] == '/';
    const size_t nameStart = i + (closing ? 2 : 1);
    size_t nameEnd = nameStart;
    while (nameEnd < s.size() && !IsNameEnd(s[nameEnd]) && s[nameEnd] != '<')
      ++nameEnd;
    if (!text::EqualsIgnoringAsciiCase(
            LocalName(s.substr(nameStart, nameEnd - nameStart)), localName))
      continue;
    if (closing) {
      if (depth == 0) return i;
      --depth;
      continue;
    }
    const size_t tagEnd = EndOfTag(s, nameEnd);
    if (tagEnd == std::string_view::npos) return std::string_view::npos;
    if (s[tagEnd - 2] != '/') ++depth;
  }
  return std::string_view::npos;
}

void AppendMaskedPan(std::string& out, std::string_view content) {
  size_t digits = 0;
  for (char c : content)
    if (c >= '0' && c <= '9') ++digits;
  if (digits <= 10) {
    out.append(content);
    return;
  }
  size_t seen = 0;
  for (char c : content) {
    if (c >= '0' && c <= '9') {
      ++seen;
      out.push_back(seen <= 6 || seen > digits - 4 ? c : '*');
    } else {
      out.push_back(c);
    }
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends the start tag s[from, tagEnd) with the values of attributes named
// like card data elements masked as their contents would be.
void AppendTagMaskingAttributes(std::string& out, std::string_view s,
                                size_t from, size_t tagEnd) {
  size_t i = from;
  while (i < tagEnd) {
    // An attribute name, optional blanks, '=', optional blanks, a quote.
    if (IsBlank(s[i]) || s[i] == '/' || s[i] == '>') {
      out.push_back(s[i++]);
      continue;
    }
    const size_t nameStart = i;
    while (i < tagEnd && !IsBlank(s[i]) && s[i] != '=' && s[i] != '>' &&
           s[i] != '/')
      ++i;
    const Kind kind = KindOf(LocalName(s.substr(nameStart, i - nameStart)));
    size_t j = i;
    while (j < tagEnd && IsBlank(s[j])) ++j;
    if (j >= tagEnd || s[j] != '=') {
      out.append(s.substr(nameStart, j - nameStart));
      i = j;
      continue;
    }
    ++j;
    while (j < tagEnd && IsBlank(s[j])) ++j;
    if (j >= tagEnd || (s[j] != '"' && s[j] != '\'')) {
      out.append(s.substr(nameStart, j - nameStart));
      i = j;
      continue;
    }
    const char quote = s[j];
    size_t valueEnd = s.find(quote, j + 1);
    if (valueEnd == std::string_view::npos || valueEnd >= tagEnd)
      valueEnd = tagEnd;
    out.append(s.substr(nameStart, j + 1 - nameStart));
    const std::string_view value = s.substr(j + 1, valueEnd - j - 1);
    if (kind == Kind::kTrack && !value.empty())
      out.append(kTrackMask);
    else if (kind == Kind::kPan)
      AppendMaskedPan(out, value);
    else
      out.append(value);
    i = valueEnd;
    if (i < tagEnd) out.push_back(s[i++]);  // the closing quote
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t DigitRunEnd(std::string_view s, size_t from) {
  while (from < s.size() && IsDigit(s[from])) ++from;
  return from;
}

bool PassesLuhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (size_t i = digits.size(); i-- > 0;) {
    int d = digits[i] - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// The text as a reader of the XML sees it: character references and the
// five named entities decoded, also behind any number of "&amp;" (an answer
// quoted inside another), each character remembering where it starts.
struct DecodedText {
  std::string chars;
  std::vector<size_t> starts;  // one per character, then the text's size
};

// Length of the entity at s[i] ('&') and its character; 0 when none is.
size_t EntityAt(std::string_view s, size_t i, char* decoded) {
  size_t p = i + 1;
  size_t amps = 0;
  while (s.substr(p, 4) == "amp;") p += 4, ++amps;
  const size_t semicolon = s.find(';', p);
  if (semicolon != std::string_view::npos && semicolon - p <= 8 &&
      semicolon > p) {
    const std::string_view name = s.substr(p, semicolon - p);
    unsigned value = 0;
    bool ok = true;
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const std::string_view digits = name.substr(hex ? 2 : 1);
      ok = !digits.empty();
      for (char c : digits) {
        const char l = text::LowerAscii(c);
        const int d = IsDigit(c)                    ? c - '0'
                      : hex && l >= 'a' && l <= 'f' ? l - 'a' + 10
                                                    : -1;
        if (d < 0) ok = false;
        value =
            value * (hex ? 16u : 10u) + static_cast<unsigned>(d < 0 ? 0 : d);
      }
    } else if (name == "lt") {
      value = '<';
    } else if (name == "gt") {
      value = '>';
    } else if (name == "amp") {
      value = '&';
    } else if (name == "quot") {
      value = '"';
    } else if (name == "apos") {
      value = '\'';
    } else {
      ok = false;
    }
    if (ok) {
      // Beyond ASCII no character takes part in a track.
      *decoded = value > 0 && value < 128 ? static_cast<char>(value) : '\x01';
      return semicolon + 1 - i;
    }
  }
  if (amps == 0) return 0;
  *decoded = '&';
  return 5;
}

DecodedText Decode(std::string_view s) {
  DecodedText d;
  d.chars.reserve(s.size());
  d.starts.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    size_t n = c == '&' ? EntityAt(s, i, &c) : 0;
    d.chars.push_back(c);
    d.starts.push_back(i);
    i += n ? n : 1;
  }
  d.starts.push_back(s.size());
  return d;
}

constexpr size_t kMinPan = 12, kMaxPan = 19;

// The track whose card number ends at s[k], a separator ('=', 'D' or '^'),
// as [*begin, end); end is 0 when none does. Track 2 is [';'] card number
// ('=' | 'D') digits ['?'], track 1 is ['%'] 'B' card number '^' name '^'
// digits ['?']; a card number is a run of 12 to 19 digits. Without its
// sentinel a track 2 needs four digits behind the separator, and behind a
// 'D' a card number that passes the Luhn check, so that identifiers stay
// readable.
// Nothing before floor (the end of the track found before) takes part.
size_t TrackEndingAt(std::string_view s, size_t floor, size_t k,
                     size_t* begin) {
  const size_t kMaxName = 26;
  size_t i = k;  // the card number's first digit
  while (i > floor && k - i <= kMaxPan && IsDigit(s[i - 1])) --i;
  const size_t pan = k - i;
  if (pan < kMinPan || pan > kMaxPan) return 0;
  // Digits running on from the track before are its own.
  if (i == floor && i > 0 && IsDigit(s[i - 1])) return 0;
  const char before = i > floor ? s[i - 1] : '\0';
  if (s[k] == '^') {
    if (before != 'B' && before != 'b') return 0;
    *begin = i - 1;
    if (*begin > floor && s[*begin - 1] == '%') --*begin;
    size_t end = k + 1;
    // The name (at most 26 characters) to its '^', then the expiry date,
    // service code and discretionary data: digits.
    const size_t limit = std::min(s.size(), end + kMaxName + 1);
    size_t name = end;
    while (name < limit && s[name] != '^' && s[name] != '?' && s[name] != '<' &&
           s[name] != '\r' && s[name] != '\n')
      ++name;
    if (name < limit && s[name] == '^') {
      // All the digits, also beyond a track's 79 characters: a run cut
      // short would leave digits that read as a card number of their own.
      end = DigitRunEnd(s, name + 1);
      if (end < s.size() && s[end] == '?') ++end;
    }
    return end;
  }
  const bool sentinel = before == ';';
  if (!sentinel && (DigitRunEnd(s, k + 1) - k - 1 < 4 ||
                    (s[k] == 'D' && !PassesLuhn(s.substr(i, pan)))))
    return 0;
  *begin = sentinel ? i - 1 : i;
  size_t end = k + 1;
  while (end < s.size() && (IsDigit(s[end]) || s[end] == '=')) ++end;
  if (s[k] == 'D' && end < s.size() && (s[end] == 'F' || s[end] == 'f')) ++end;
  if (end < s.size() && s[end] == '?') ++end;
  return end;
}

// Where text shaped like a track lies in s, as [begin, end) pairs. Only a
// separator can end a card number: the search goes from one to the next (a
// search for one byte each, which the library does many bytes at a time),
// and looks back from each for the card number.
void FindTrackShapes(std::string_view s,
                     std::vector<std::pair<size_t, size_t>>& found) {
  constexpr char kSeparators[3] = {'=', 'D', '^'};
  size_t next[3];
  for (size_t j = 0; j < 3; ++j) next[j] = s.find(kSeparators[j], kMinPan);
  size_t floor = 0;
  for (;;) {
    size_t which = 0;
    for (size_t j = 1; j < 3; ++j)
      if (next[j] < next[which]) which = j;
    const size_t k = next[which];
    if (k == std::string_view::npos) return;
    size_t begin = 0;
    const size_t end = TrackEndingAt(s, floor, k, &begin);
    if (end == 0) {
      next[which] = s.find(kSeparators[which], k + 1);
      continue;
    }
    found.emplace_back(begin, end);
    floor = end;
    // Only a search that stopped inside the track goes on: one that found
    // nothing stays done.
    for (size_t j = 0; j < 3; ++j)
      if (next[j] < end) next[j] = s.find(kSeparators[j], end);
  }
}

// Track-shaped texts anywhere (an echo of the request, an error text, a
// quoted answer) become "Encrypted Data" in *out; false, and *out untouched,
// when the text holds none. Card-number-like identifiers alone stay
// readable.
bool MaskTrackShapedTexts(const std::string& text, std::string* out) {
  std::vector<std::pair<size_t, size_t>> found;
  const bool encoded = text.find('&') != std::string::npos;
  DecodedText decoded;
  if (encoded) {
    decoded = Decode(text);
    FindTrackShapes(decoded.chars, found);
  } else {
    FindTrackShapes(text, found);
  }
  if (found.empty()) return false;
  out->clear();
  out->reserve(text.size());
  size_t copied = 0;  // text[0, copied) is in out
  for (auto [begin, end] : found) {
    if (encoded) begin = decoded.starts[begin], end = decoded.starts[end];
    out->append(text, copied, begin - copied);
    out->append(kTrackMask);
    copied = end;
  }
  out->append(text, copied, std::string::npos);
  return true;
}

// True when some part of a tag could be the name of a card data attribute:
// it holds "pan" or "track" in some letter case. Most tags do not, and are
// copied as they stand.
bool MayNameCardData(std::string_view tag) {
  // ">" or "/>": no attributes.
  if (tag.size() <= 2) return false;
  auto is = [&](size_t at, std::string_view lower) {
    return text::EqualsIgnoringAsciiCase(tag.substr(at, lower.size()), lower);
  };
  for (size_t i = 0; i + 3 <= tag.size(); ++i) {
    const char c = text::LowerAscii(tag[i]);
    if ((c == 'p' && is(i, "pan")) || (c == 't' && is(i, "track"))) return true;
  }
  return false;
}

}  // namespace

std::string MaskForTrafficLog(const std::string& answer) {
  try {
    // Tracks first: one inside a pan element goes whole, not only its
    // middle digits.
    std::string masked;
    const std::string& shaped =
        MaskTrackShapedTexts(answer, &masked) ? masked : answer;
    const std::string_view s(shaped);
    size_t i = s.find('<');
    if (i == std::string_view::npos) return shaped;
    // Only what changes is rebuilt: the text between is copied in one piece.
    std::string out;
    out.reserve(s.size());
    size_t copied = 0;  // s[0, copied) is in out
    while (i != std::string_view::npos && i + 1 < s.size()) {
      if (s[i + 1] == '/' || s[i + 1] == '!' || s[i + 1] == '?') {
        i = s.find('<', i + 1);
        continue;
      }
      size_t nameEnd = i + 1;
      while (nameEnd < s.size() && !IsNameEnd(s[nameEnd]) && s[nameEnd] != '<')
        ++nameEnd;
      const std::string_view localName =
          LocalName(s.substr(i + 1, nameEnd - i - 1));
      const Kind kind = KindOf(localName);
      const size_t contentStart = EndOfTag(s, nameEnd);
      if (contentStart == std::string_view::npos) break;
      // Attributes of any element may carry card data too.
      if (MayNameCardData(s.substr(nameEnd, contentStart - nameEnd))) {
        out.append(s.substr(copied, nameEnd - copied));
        AppendTagMaskingAttributes(out, s, nameEnd, contentStart);
        copied = contentStart;
      }
      if (kind == Kind::kNone || s[contentStart - 2] == '/') {
        // Not card data, or <track1/> with nothing inside.
        i = s.find('<', contentStart);
        continue;
      }
      // An element that is never closed is masked to the end of the answer.
      size_t contentEnd = FindEndTag(s, contentStart, localName);
      if (contentEnd == std::string_view::npos) contentEnd = s.size();
      const std::string_view content =
          s.substr(contentStart, contentEnd - contentStart);
      out.append(s.substr(copied, contentStart - copied));
      if (kind == Kind::kTrack) {
        out.append(kTrackMask);
      } else {
        AppendMaskedPan(out, content);
      }
      copied = contentEnd;
      i = s.find('<', contentEnd + 1);
    }
    out.append(s.substr(copied));
    return out;
  } catch (...) {
    // Out of memory: better a line without the answer than card data.
    return {};
  }
}

std::string MaskLogLine(const std::string& line) {
  return MaskForTrafficLog(line);
}

namespace {

// Every byte stored, changed or not: the loop then needs no branch.
void BlankLineBreaks(std::string& s, bool tabs) {
  const char tab = tabs ? '\t' : '\r';
  for (char& c : s) c = c == '\r' || c == '\n' || c == tab ? ' ' : c;
}

// The digits of a card number, at most 19.
struct CardDigits {
  char digits[kMaxPan];
  size_t size = 0;
  std::string_view view() const { return {digits, size}; }
};

// End of the card number starting at s[i] (a digit after a non-digit):
// groups of digits joined by single blanks or dashes, or one run of them,
// 12 to 19 digits that pass the Luhn check. 0 when none starts there.
size_t CardNumberEnd(std::string_view s, size_t i, CardDigits* card) {
  const size_t runEnd = DigitRunEnd(s, i);
  size_t end = runEnd, total = runEnd - i, groups = 1;
  while (total <= kMaxPan && end + 1 < s.size() &&
         (s[end] == ' ' || s[end] == '-') && IsDigit(s[end + 1])) {
    const size_t next = DigitRunEnd(s, end + 1);
    total += next - end - 1;
    end = next;
    ++groups;
  }
  if (total < kMinPan) return 0;  // most runs: a date, an amount
  auto isCard = [&](size_t upTo) {
    card->size = 0;
    for (size_t k = i; k < upTo; ++k) {
      if (!IsDigit(s[k])) continue;
      if (card->size == kMaxPan) return false;
      card->digits[card->size++] = s[k];
    }
    return card->size >= kMinPan && PassesLuhn(card->view());
  };
  if (groups > 1 && isCard(end)) return end;
  return isCard(runEnd) ? runEnd : 0;
}

// True when one of the identifiers, read as its digits, holds the number.
bool NamedByAnIdentifier(std::string_view digits,
                         std::initializer_list<std::string_view> identifiers) {
  for (std::string_view id : identifiers) {
    std::string own;
    for (char c : id)
      if (IsDigit(c)) own.push_back(c);
    if (own.find(digits) != std::string::npos) return true;
  }
  return false;
}

// Card numbers keep their first six and last four digits, unless the
// answer names the number as one of its identifiers.
void ShortenCardNumbers(std::string& s,
                        std::initializer_list<std::string_view> identifiers) {
  CardDigits card;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && !IsDigit(s[i])) ++i;
    if (i == s.size()) return;
    const size_t end = CardNumberEnd(s, i, &card);
    if (end == 0) {
      i = DigitRunEnd(s, i);
      continue;
    }
    if (!NamedByAnIdentifier(card.view(), identifiers)) {
      size_t seen = 0;
      for (size_t k = i; k < end; ++k) {
        if (!IsDigit(s[k])) continue;
        ++seen;
        if (seen > 6 && seen + 4 <= card.size) s[k] = '*';
      }
    }
    i = end;
  }
}

}  // namespace

std::string MaskForPos(const std::string& text) {
  std::string masked = MaskLogLine(text);
  BlankLineBreaks(masked, false);
  return masked;
}

std::string MaskReceipt(const std::string& receipt,
                        std::initializer_list<std::string_view> identifiers) {
  try {
    std::string masked = MaskForTrafficLog(receipt);
    ShortenCardNumbers(masked, identifiers);
    BlankLineBreaks(masked, true);
    return masked;
  } catch (...) {
    return {};
  }
}

std::string MaskPan(std::string_view pan) {
  std::string out;
  AppendMaskedPan(out, pan);
  return out;
}

bool HoldsCardData(const std::string& text) {
  std::string masked;
  return MaskTrackShapedTexts(text, &masked);
}
