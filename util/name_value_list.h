// Ordered list of "name=value" lines with lookup by name, letters compared
// without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NameValueList {
 public:
  int Count() const;
  std::string Line(int index) const;
  // The text before the first "=", and the rest (the whole line has no "=":
  // the name is the line, the value empty).
  std::string NameAt(int index) const;
  std::string ValueAt(int index) const;
  // First line whose name part equals name without regard to ASCII case,
  // or -1. A line without "=" has no name.
  int IndexOfName(std::string_view name) const;
  // Value of the first line of that name, empty when there is none.
  std::string ValueOf(std::string_view name) const;
  // Present name: its line becomes name=value in place. Empty value: the
  // line of that name is removed. Otherwise name=value is appended.
  void Set(std::string_view name, std::string_view value);
  void Append(std::string_view line);
  void Clear();
  // Room for count more lines, so that a long list grows in one step.
  void Reserve(int count);

 private:
  void IndexFrom(std::size_t first);
  // The lines as given, and the first line of each name, lower-cased: an
  // answer may hold thousands of entries, and a search line by line for
  // each would take time growing with their square.
  std::vector<std::string> lines_;
  std::unordered_map<std::string, std::size_t> firstOfName_;
};
