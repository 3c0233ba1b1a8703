// Small text routines shared by every layer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace text {

// Leading and trailing characters with codes 0 to 32 removed.
std::string Trim(const std::string& s);
// Null pointer reads as empty text; the result is trimmed.
std::string ArgText(const char* p);
std::string UpperAscii(std::string s);  // a-z to A-Z only
std::string LowerAscii(std::string s);  // A-Z to a-z only
inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// A-Z and a-z the same, without a copy of either text.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Every occurrence of what, letters compared without regard to case, replaced.
std::string ReplaceAllIgnoringCase(const std::string& s,
                                   const std::string& what,
                                   const std::string& with);
// "#0.00": at least one digit before the regional decimal separator, two
// after it, no thousands separator, '-' when negative.
std::string FormatAmount(double value);
// The value with that many decimals and a point, as "%.*f" in the C locale
// writes it.
std::string FixedDecimals(double value, int decimals);
// Two-digit and other zero-padded fields, as "%0*d" writes them.
std::string Pad(int value, int digits);
void AppendPad(std::string& out, int value, int digits);
// printf-style "%-Ns" and "%Ns" in characters of the module's text (a UTF-8
// "€" is one column, not three): pads, never cuts.
std::string PadRight(const std::string& s, size_t width);
std::string PadLeft(const std::string& s, size_t width);
// The same, appended to out.
void AppendPadRight(std::string& out, const std::string& s, size_t width);
void AppendPadLeft(std::string& out, const std::string& s, size_t width);

// Everything up to and including the last folder separator; empty when the
// path has none.
std::string FolderOf(const std::string& path);
// Each name followed by the folder separator: {"data", "logs"} gives
// "data\logs\" on Windows.
std::string FolderPath(std::initializer_list<const char*> names);

// s appended to out with the five predefined entities for & < > " '.
void AppendXmlEscaped(std::string& out, std::string_view s);

}  // namespace text
