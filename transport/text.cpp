#include "transport/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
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
  // The point is the one non-digit.
  size_t dot = s.find_first_not_of("-0123456789");
  if (dot != std::string::npos) s.replace(dot, 1, platform::DecimalSeparator());
  return s;
}

std::string FixedDecimals(double value, int decimals) {
  // As "%.*f" writes a finite value, correctly rounded, but with a point
  // whatever the process's locale and without the C library's formatting.
  // Room for the largest double's 309 digits.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value,
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::string();
  return std::string(buf, static_cast<size_t>(end - buf));
}

std::string Pad(int value, int digits) {
  // As "%0*d" writes it, without the C library's formatting: file names and
  // time stamps of every log line are made of these.
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view number(buf, static_cast<size_t>(end - buf));
  const size_t width = digits > 0 ? static_cast<size_t>(digits) : 0;
  if (number.size() >= width) return std::string(number);
  std::string out;
  out.reserve(width);
  if (value < 0) {
    out += '-';
    number.remove_prefix(1);
  }
  out.append(width - number.size() - out.size(), '0');
  out.append(number);
  return out;
}

std::string PadRight(const std::string& s, size_t width) {
  const size_t n = platform::CharacterCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string PadLeft(const std::string& s, size_t width) {
  const size_t n = platform::CharacterCount(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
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

}  // namespace text
