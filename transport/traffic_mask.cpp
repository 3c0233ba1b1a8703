// Card data never reaches the traffic log: the answer is scanned once for
// start tags of the elements that carry it, without a full XML parse, so that
// an answer that is not well-formed is masked just the same.
#include "transport/traffic_mask.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "transport/soap_document.h"
#include "transport/text.h"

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
  char quote = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Start of the first end tag at or behind from whose local name is
// localName; npos when there is none.
size_t FindEndTag(std::string_view s, size_t from, std::string_view localName) {
  for (size_t i = s.find("</", from); i != std::string_view::npos;
       i = s.find("</", i + 2)) {
    size_t nameEnd = i + 2;
    while (nameEnd < s.size() && !IsNameEnd(s[nameEnd])) ++nameEnd;
    if (text::EqualsIgnoringAsciiCase(
            LocalName(s.substr(i + 2, nameEnd - i - 2)), localName))
      return i;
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

// End of a track-shaped text starting at i, or 0 when none starts there:
// track 2 is ';' card number '=' digits and '=' ['?'], track 1 is '%B' card
// number '^' name '^' digits ['?'].
size_t TrackShapeEnd(std::string_view s, size_t i) {
  const size_t kMinPan = 12, kMaxPan = 19;
  if (s[i] == ';') {
    const size_t panEnd = DigitRunEnd(s, i + 1);
    const size_t pan = panEnd - i - 1;
    if (pan < kMinPan || pan > kMaxPan || panEnd >= s.size() ||
        s[panEnd] != '=')
      return 0;
    size_t end = panEnd + 1;
    while (end < s.size() && (IsDigit(s[end]) || s[end] == '=')) ++end;
    if (end < s.size() && s[end] == '?') ++end;
    return end;
  }
  if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == 'B' || s[i + 1] == 'b')) {
    const size_t panEnd = DigitRunEnd(s, i + 2);
    const size_t pan = panEnd - i - 2;
    if (pan < kMinPan || pan > kMaxPan || panEnd >= s.size() ||
        s[panEnd] != '^')
      return 0;
    // A track 1 is at most 79 characters; the name has no '?' or '^'.
    const size_t kMaxTrack1 = 79;
    size_t end = panEnd + 1;
    const size_t limit = std::min(s.size(), i + kMaxTrack1);
    const size_t separator = s.substr(0, limit).find('^', end);
    if (separator == std::string_view::npos) return end;
    end = separator + 1;
    while (end < limit && s[end] != '?' && s[end] != '<' && s[end] != '"' &&
           !IsBlank(s[end]))
      ++end;
    if (end < s.size() && s[end] == '?') ++end;
    return end;
  }
  return 0;
}

// Track-shaped texts anywhere (an echo of the request, an error text) become
// "Encrypted Data". Card-number-like identifiers alone stay readable.
std::string MaskTrackShapedTexts(std::string text) {
  // Only a ';' or a '%' can start one: the search goes from one to the next
  // (two searches for one byte each; find_first_of tests every byte against
  // the set with a call of its own), and a text without any is kept as it is.
  const std::string_view s(text);
  size_t semicolon = s.find(';'), percent = s.find('%');
  if (semicolon == std::string_view::npos && percent == std::string_view::npos)
    return text;
  std::string out;
  size_t copied = 0;  // s[0, copied) is in out
  for (;;) {
    const size_t i = std::min(semicolon, percent);
    if (i == std::string_view::npos) break;
    const size_t end = TrackShapeEnd(s, i);
    if (end == 0) {
      if (i == semicolon)
        semicolon = s.find(';', i + 1);
      else
        percent = s.find('%', i + 1);
      continue;
    }
    if (out.empty()) out.reserve(s.size());
    out.append(s.substr(copied, i - copied));
    out.append(kTrackMask);
    copied = end;
    semicolon = s.find(';', end);
    percent = s.find('%', end);
  }
  if (copied == 0) return text;
  out.append(s.substr(copied));
  return out;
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
    const std::string_view s(answer);
    size_t i = s.find('<');
    if (i == std::string_view::npos) return MaskTrackShapedTexts(answer);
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
    return MaskTrackShapedTexts(std::move(out));
  } catch (...) {
    // Out of memory: better a line without the answer than card data.
    return {};
  }
}

std::string MaskLogLine(const std::string& line) {
  return MaskForTrafficLog(line);
}
