#include "transport/name_value_list.h"

#include <cstring>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "transport/text.h"

namespace {

struct StoredLine {
  std::string_view text;  // in the arena
  std::size_t nameSize;   // npos: no "=", no name
  std::string_view Name() const { return text.substr(0, nameSize); }
  bool Named() const { return nameSize != std::string_view::npos; }
};

// Lists this short are searched line by line: an answer's lists mostly are.
// Longer ones keep an index of their names.
constexpr std::size_t kUnindexedLines = 8;

std::string Folded(std::string_view name) {
  return text::LowerAscii(std::string(name));
}

}  // namespace

struct NameValueList::State {
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::vector<StoredLine> lines{&arena};
  // Each name, lower-cased (in the arena), to its first line; empty while
  // the list is short.
  std::pmr::unordered_map<std::string_view, int> index{&arena};
  // Bytes of replaced and removed lines the arena still holds.
  std::size_t wasted = 0;

  // name lower-cased, in the arena.
  std::string_view Fold(std::string_view name) {
    char* p = static_cast<char*>(arena.allocate(name.size() + 1, 1));
    for (std::size_t i = 0; i < name.size(); ++i)
      p[i] = text::LowerAscii(name[i]);
    return {p, name.size()};
  }
  // name=value in the arena; without a value (a null view) name alone.
  std::string_view Join(std::string_view name, std::string_view value) {
    const std::size_t size =
        name.size() + (value.data() ? 1 + value.size() : 0);
    char* p = static_cast<char*>(arena.allocate(size + 1, 1));
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    if (value.data()) {
      p[name.size()] = '=';
      if (!value.empty())
        std::memcpy(p + name.size() + 1, value.data(), value.size());
    }
    return {p, size};
  }
  void Index(int line) {
    const StoredLine& l = lines[static_cast<std::size_t>(line)];
    if (l.Named()) index.emplace(Fold(l.Name()), line);
  }
};

NameValueList::NameValueList() = default;
NameValueList::~NameValueList() = default;
NameValueList::NameValueList(NameValueList&& other) noexcept = default;
NameValueList& NameValueList::operator=(NameValueList&& other) noexcept =
    default;

NameValueList::NameValueList(const NameValueList& other) {
  for (int i = 0; i < other.Count(); ++i)
    Append(other.state_->lines[static_cast<std::size_t>(i)].text);
}

NameValueList& NameValueList::operator=(const NameValueList& other) {
  if (this != &other) *this = NameValueList(other);
  return *this;
}

NameValueList::State& NameValueList::Own() {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

int NameValueList::Count() const {
  return state_ ? static_cast<int>(state_->lines.size()) : 0;
}

std::string NameValueList::Line(int index) const {
  return std::string(state_->lines[static_cast<std::size_t>(index)].text);
}

std::string NameValueList::NameAt(int index) const {
  const StoredLine& l = state_->lines[static_cast<std::size_t>(index)];
  return std::string(l.Named() ? l.Name() : l.text);
}

std::string NameValueList::ValueAt(int index) const {
  const StoredLine& l = state_->lines[static_cast<std::size_t>(index)];
  return l.Named() ? std::string(l.text.substr(l.nameSize + 1)) : std::string();
}

int NameValueList::IndexOfName(std::string_view name) const {
  // A line's name ends before its first "=": a name holding one matches none.
  if (!state_ || name.find('=') != std::string_view::npos) return -1;
  if (!state_->index.empty()) {
    const auto found = state_->index.find(Folded(name));
    return found == state_->index.end() ? -1 : found->second;
  }
  const auto& lines = state_->lines;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Named() &&
        text::EqualsIgnoringAsciiCase(lines[i].Name(), name))
      return static_cast<int>(i);
  return -1;
}

std::string NameValueList::ValueOf(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

void NameValueList::Store(std::string_view name, std::string_view value,
                          std::size_t nameSize, bool index) {
  State& s = Own();
  s.lines.push_back(StoredLine{s.Join(name, value), nameSize});
  if (s.lines.size() == kUnindexedLines + 1)
    Reindex();
  else if (index && !s.index.empty())
    s.Index(Count() - 1);
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  // A long list's usual case, a new name: one look-up in the index, which
  // then holds it.
  if (state_ && !state_->index.empty() && !value.empty() &&
      name.find('=') == std::string_view::npos) {
    State& s = *state_;
    const auto [at, added] = s.index.try_emplace(s.Fold(name), Count());
    if (added) {
      Store(name, value, name.size(), false);
      return;
    }
    Replace(at->second, name, value);
    return;
  }
  const int i = IndexOfName(name);
  if (i < 0) {
    if (value.empty()) return;
    const std::size_t eq = name.find('=');
    Store(name, value, eq == std::string_view::npos ? name.size() : eq, true);
  } else if (value.empty()) {
    State& s = *state_;
    s.wasted += s.lines[static_cast<std::size_t>(i)].text.size();
    s.lines.erase(s.lines.begin() + i);
    Reindex();
  } else {
    Replace(i, name, value);
  }
}

// The same name in another spelling: its key, and so the index, stay.
void NameValueList::Replace(int i, std::string_view name,
                            std::string_view value) {
  State& s = *state_;
  StoredLine& line = s.lines[static_cast<std::size_t>(i)];
  s.wasted += line.text.size();
  line.text = s.Join(name, value);
  line.nameSize = name.size();
  // Replaced lines are let go of once they outweigh the list.
  if (s.wasted > 4096 && s.wasted > 2 * s.lines.size() * 32)
    *this = NameValueList(*this);
}

void NameValueList::Append(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    Store(line, std::string_view(), std::string_view::npos, true);
  else
    Store(line.substr(0, eq), line.substr(eq + 1), eq, true);
}

void NameValueList::Clear() { state_.reset(); }

void NameValueList::Reserve(int count) {
  if (count <= 0) return;
  State& s = Own();
  const std::size_t total = s.lines.size() + static_cast<std::size_t>(count);
  s.lines.reserve(total);
  if (total > kUnindexedLines) s.index.reserve(total);
}

// The first line of each name holds its place.
void NameValueList::Reindex() {
  State& s = *state_;
  s.index.clear();
  if (s.lines.size() <= kUnindexedLines) return;
  for (int i = 0; i < Count(); ++i) s.Index(i);
}
