// Ordered list of "name=value" lines with case-insensitive lookup by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NameValueList {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  std::string Line(int index) const { return std::string(LineView(index)); }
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
  void Set(std::string_view name, std::string_view value);
  void Append(std::string_view line);
  void Clear();
  // Room for count more lines, so that a long list grows in one step.
  void Reserve(int count);

 private:
  // A line is a piece of text_; a line without "=" has no name. Offsets of
  // 32 bits keep a long list's bookkeeping small: a list is far below 4 GB.
  struct Span {
    std::uint32_t begin;
    std::uint32_t size;
    std::uint32_t nameSize;  // kNoName when the line has no "="
  };
  static constexpr std::uint32_t kNoName = 0xFFFFFFFFu;
  // A name's hash and its first line + 1; line 0 marks an empty slot.
  struct Slot {
    std::uint32_t hash;
    std::int32_t line;
  };

  std::string_view LineView(int index) const {
    const Span& s = lines_[static_cast<std::size_t>(index)];
    return std::string_view(text_).substr(s.begin, s.size);
  }
  bool NameOf(int index, std::string_view* name) const;
  Span Store(std::string_view name, std::string_view value);
  Span Store(std::string_view name, std::string_view value,
             std::size_t nameSize);
  // size more bytes at the end of the text's part in use.
  char* Room(std::size_t size);
  void Retire(const Span& s);
  // The slot of that name, or the empty slot where it would go.
  std::size_t Probe(std::string_view name, std::uint32_t hash) const;
  int FindIndexed(std::string_view name) const;
  // The first line of a printable ASCII name, line by line.
  int FindPlain(std::string_view name) const;
  // Lists this short have no index: an answer's lists mostly are.
  static constexpr int kUnindexedLines = 8;
  void Index(int line);
  void Grow(std::size_t lines);
  void Reindex();

  // Every line's text, one after the other, so that a list of thousands is
  // a few allocations. A replaced line's old text stays until the waste
  // outweighs what is in use.
  // The text's first used_ bytes are in use; the rest is room, so that
  // storing a line is a copy rather than a call to grow the string.
  std::string text_;
  std::size_t used_ = 0;
  std::size_t wasted_ = 0;
  std::vector<Span> lines_;
  // Names of printable ASCII, hashed without regard to case, to their first
  // line (open addressing), so that a list of thousands is filled and
  // searched in linear time. Other names follow the platform's own
  // comparison, which a hash cannot stand for: while any line has one,
  // lookups go through the lines.
  std::vector<Slot> slots_;
  std::size_t indexed_ = 0;
  int unindexed_ = 0;
};
