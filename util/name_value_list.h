// Ordered list of "name=value" lines with lookup by name, letters compared
// without regard to ASCII case.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class NameValueList {
 public:
  NameValueList();
  ~NameValueList();
  NameValueList(const NameValueList& other);
  NameValueList& operator=(const NameValueList& other);
  NameValueList(NameValueList&& other) noexcept;
  NameValueList& operator=(NameValueList&& other) noexcept;

  int Count() const;
  std::string Line(int index) const;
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
  // The lines and the index of their names, in one arena of their own: an
  // answer's entries are stored without an allocation each.
  struct State;
  State& Own();
  // index: also into the index, when the list has one.
  void Store(std::string_view name, std::string_view value,
             std::size_t nameSize, bool index);
  void Replace(int i, std::string_view name, std::string_view value);
  void CompactIfWasteful();
  void Reindex();
  std::unique_ptr<State> state_;
};
