// Ordered list of "name=value" lines with case-insensitive lookup by name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NameValueList {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& Line(int index) const { return lines_[index]; }
  // Part before the first "=", and the rest (the whole line has no "=":
  // the name is the line, the value empty).
  std::string NameAt(int index) const;
  std::string ValueAt(int index) const;
  // First line whose name part equals name without regard to case, or -1.
  int IndexOfName(std::string_view name) const;
  // Value of the first line of that name, empty when there is none.
  std::string ValueOf(std::string_view name) const;
  // Present name: its line becomes name=value in place. Empty value: the
  // line of that name is removed. Otherwise name=value is appended.
  void Set(const std::string& name, const std::string& value);
  void Append(const std::string& line);
  void Clear();
  // Room for count more lines, so that a long list grows in one step.
  void Reserve(int count);

 private:
  void Index(int line);
  void Reindex();

  std::vector<std::string> lines_;
  // Names of printable ASCII, lower-cased, to their first line, so that a
  // list of thousands is filled and searched in linear time. Other names
  // follow the platform's own comparison, which a key cannot stand for:
  // while any line has one, lookups go through the lines.
  std::unordered_map<std::string, int> index_;
  int unindexed_ = 0;
};
