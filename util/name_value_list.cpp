/*
 * Keeps the lines in a vector and, beside it, a hash map from lower-cased name to the position of
 * its first line. Lookups by name go through the map, and Set uses the same lookup to choose
 * between appending, removing and replacing. The map holds positions, so a change that moves lines
 * must rebuild it.
 */
#include "util/name_value_list.h"

#include "util/text.h"

namespace {

constexpr std::size_t kNoName = std::string::npos;

std::string Joined(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(1, '=').append(value);
  return line;
}

}  // namespace

int NameValueList::Count() const { return static_cast<int>(lines_.size()); }

// The index is not checked here: it must lie from 0 to Count() - 1.
std::string NameValueList::Line(int index) const {
  return lines_[static_cast<std::size_t>(index)];
}

std::string NameValueList::NameAt(int index) const {
  const std::string& line = lines_[static_cast<std::size_t>(index)];
  return line.substr(0, line.find('='));
}

std::string NameValueList::ValueAt(int index) const {
  const std::string& line = lines_[static_cast<std::size_t>(index)];
  const std::size_t eq = line.find('=');
  return eq == kNoName ? std::string() : line.substr(eq + 1);
}

int NameValueList::IndexOfName(std::string_view name) const {
  // A line's name ends before its first "=": a name holding one matches none.
  const auto found = firstOfName_.find(text::LowerAscii(std::string(name)));
  return found == firstOfName_.end() ? -1 : static_cast<int>(found->second);
}

std::string NameValueList::ValueOf(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (i < 0) {
    // An empty value for an absent name adds no line.
    if (!value.empty()) Append(Joined(name, value));
  } else if (value.empty()) {
    // Later lines move up by one, and a second line of the same name may now be the first, so the
    // whole map is built anew.
    lines_.erase(lines_.begin() + i);
    firstOfName_.clear();
    IndexFrom(0);
  } else {
    // The same name, maybe in another spelling: its place stays.
    lines_[static_cast<std::size_t>(i)] = Joined(name, value);
  }
}

void NameValueList::Append(std::string_view line) {
  lines_.emplace_back(line);
  IndexFrom(lines_.size() - 1);
}

void NameValueList::Clear() {
  lines_.clear();
  firstOfName_.clear();
}

void NameValueList::Reserve(int count) {
  // A negative count would turn into a huge size_t.
  if (count > 0)
    lines_.reserve(lines_.size() + static_cast<std::size_t>(count));
}

// Lines from first on, each where no earlier line has its name.
void NameValueList::IndexFrom(std::size_t first) {
  for (std::size_t i = first; i < lines_.size(); ++i) {
    const std::size_t eq = lines_[i].find('=');
    // emplace leaves an existing key alone, so of "A=1" and "a=2" the first keeps the name.
    if (eq != kNoName)
      firstOfName_.emplace(text::LowerAscii(lines_[i].substr(0, eq)), i);
  }
}
