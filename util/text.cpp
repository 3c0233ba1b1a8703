#include "util/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace text {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string ArgText(const char* p) { return p ? Trim(p) : std::string(); }

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  // The same bytes are the usual case: eight at a time while they are.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string ReplaceAllIgnoringCase(const std::string& s,
                                   const std::string& what,
                                   const std::string& with) {
  if (what.empty()) return s;
  const std::string hay = LowerAscii(s);
  const std::string needle = LowerAscii(what);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = hay.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos).append(with);
    pos = hit + what.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string FormatAmount(double value) {
  // Named, so that the separator below never replaces a letter of them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  std::string s = FixedDecimals(value, 2);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, platform::DecimalSeparator());
  return s;
}

namespace {

// The C library's "%.*f"; its point, whatever the process's locale made of
// it, is the one run of non-digits after the sign, made a point.
std::string PrintfDecimals(double value, int decimals) {
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (length <= 0) return std::string();
  std::string s(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%.*f", decimals, value);
  s.resize(static_cast<size_t>(length));
  const size_t dot = s.find_first_not_of("-0123456789");
  if (dot == std::string::npos) return s;
  const size_t after = s.find_first_of("0123456789", dot);
  s.replace(dot, (after == std::string::npos ? s.size() : after) - dot, 1, '.');
  return s;
}

}  // namespace

std::string FixedDecimals(double value, int decimals) {
  // Every amount a till handles is far below 2^56: exactly as "%.*f" rounds
  // it (to the nearer, a tie to even), from the double's own bits, without
  // the C library's formatting. Anything else goes to the C library.
  if (!std::isfinite(value) || decimals < 0 || decimals > 2)
    return PrintfDecimals(value, decimals);
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  // |value| = mantissa * 2^shift, exactly.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  const std::uint64_t scale = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
  const std::uint64_t scaled = mantissa * scale;  // below 2^60
  std::uint64_t units = 0;
  if (shift >= 0) {
    if (shift > 3) return PrintfDecimals(value, decimals);
    units = scaled << shift;
  } else if (shift > -64) {
    const int down = -shift;
    units = scaled >> down;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << down) - 1);
    const std::uint64_t half = std::uint64_t{1} << (down - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }
  std::string digits = std::to_string(units);
  if (digits.size() <= static_cast<size_t>(decimals))
    digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
  if (decimals > 0)
    digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
  // As printf, a negative value keeps its sign also when it rounds to zero.
  return std::signbit(value) ? "-" + digits : digits;
}

void AppendPad(std::string& out, int value, int digits) {
  // As "%0*d" writes it, without the C library's formatting: file names and
  // time stamps of every log line are made of these.
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view number(buf, static_cast<size_t>(end - buf));
  const size_t width = digits > 0 ? static_cast<size_t>(digits) : 0;
  if (number.size() < width) {
    if (value < 0) {
      out += '-';
      number.remove_prefix(1);
    }
    out.append(width - number.size() - (value < 0 ? 1 : 0), '0');
  }
  out.append(number);
}

std::string Pad(int value, int digits) {
  std::string out;
  AppendPad(out, value, digits);
  return out;
}

std::string PadRight(const std::string& s, size_t width) {
  std::string out;
  AppendPadRight(out, s, width);
  return out;
}

std::string PadLeft(const std::string& s, size_t width) {
  std::string out;
  AppendPadLeft(out, s, width);
  return out;
}

void AppendPadRight(std::string& out, const std::string& s, size_t width) {
  const size_t n = platform::CharacterCount(s);
  out += s;
  if (n < width) out.append(width - n, ' ');
}

void AppendPadLeft(std::string& out, const std::string& s, size_t width) {
  const size_t n = platform::CharacterCount(s);
  if (n < width) out.append(width - n, ' ');
  out += s;
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind(platform::PathDelimiter());
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FolderPath(std::initializer_list<const char*> names) {
  std::string folder;
  for (const char* name : names)
    folder += std::string(name) + platform::PathDelimiter();
  return folder;
}

void AppendXmlEscaped(std::string& out, std::string_view s) {
  // Most values hold none of the five: each run between them goes in whole.
  constexpr std::string_view kSpecial = "&<>\"'";
  size_t from = 0;
  for (size_t i = s.find_first_of(kSpecial); i != std::string_view::npos;
       i = s.find_first_of(kSpecial, i + 1)) {
    out.append(s.substr(from, i - from));
    from = i + 1;
    switch (s[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
    }
  }
  out.append(s.substr(from));
}

}  // namespace text
