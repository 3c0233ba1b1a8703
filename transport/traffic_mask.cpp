// Card data never reaches the traffic log: the answer is scanned once for
// start tags of the elements that carry it, without a full XML parse, so that
// an answer that is not well-formed is masked just the same.
#include "transport/traffic_mask.h"

#include <string_view>

namespace {

enum class Kind { kNone, kTrack, kPan };

constexpr std::string_view kTrackMask = "Encrypted Data";

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

// The name after any namespace prefix.
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Kind KindOf(std::string_view localName) {
  if (SameIgnoringCase(localName, "track1") ||
      SameIgnoringCase(localName, "track2") ||
      SameIgnoringCase(localName, "track3"))
    return Kind::kTrack;
  if (SameIgnoringCase(localName, "pan")) return Kind::kPan;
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
    if (SameIgnoringCase(LocalName(s.substr(i + 2, nameEnd - i - 2)),
                         localName))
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

}  // namespace

std::string MaskForTrafficLog(const std::string& answer) {
  try {
    const std::string_view s(answer);
    std::string out;
    out.reserve(s.size());
    size_t copied = 0;  // s[0, copied) is in out
    size_t i = s.find('<');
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
      if (kind == Kind::kNone) {
        i = s.find('<', nameEnd);
        continue;
      }
      const size_t contentStart = EndOfTag(s, nameEnd);
      if (contentStart == std::string_view::npos) break;
      if (s[contentStart - 2] == '/') {  // <track1/>: nothing inside
        i = s.find('<', contentStart);
        continue;
      }
      // An element that is never closed is masked to the end of the answer.
      size_t contentEnd = FindEndTag(s, contentStart, localName);
      if (contentEnd == std::string_view::npos) contentEnd = s.size();
      out.append(s.substr(copied, contentStart - copied));
      const std::string_view content =
          s.substr(contentStart, contentEnd - contentStart);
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
