// Ordered list of "name=value" lines with lookup by name, letters compared
// without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NameValueList {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  std::string Line(int index) const { return lines_[Pos(index)].text; }
  // Part before the first "=", and the rest (the whole line has no "=":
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
  struct Entry {
    std::string text;
    std::string::size_type nameSize;  // npos: no "=", no name
  };
  static std::size_t Pos(int index) { return static_cast<std::size_t>(index); }
  // Lists this short are searched line by line: an answer's lists mostly
  // are. Longer ones keep an index of their names.
  static constexpr std::size_t kUnindexedLines = 8;
  void Add(Entry entry);
  void Reindex();

  std::vector<Entry> lines_;
  // Each name, lower-cased, to its first line; empty while the list is
  // short.
  std::unordered_map<std::string, int> index_;
};
