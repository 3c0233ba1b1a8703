#include "util/name_value_list.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <unordered_set>
#include <vector>

#include "util/text.h"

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

}  // namespace

struct NameValueList::State {
  // The index holds line numbers; its hash and comparison read the names of
  // those lines (or a name looked up): no copy of a name for the index. Not
  // noexcept, so that the table keeps each hash rather than folding again.
  struct NameHash {
    using is_transparent = void;
    const State* s;
    std::size_t operator()(std::uint32_t line) const {
      return (*this)(s->lines[line].Name());
    }
    std::size_t operator()(std::string_view name) const {
      char folded[64];
      if (name.size() > sizeof folded)
        return std::hash<std::string_view>()(
            text::LowerAscii(std::string(name)));
      for (std::size_t i = 0; i < name.size(); ++i)
        folded[i] = text::LowerAscii(name[i]);
      return std::hash<std::string_view>()(
          std::string_view(folded, name.size()));
    }
  };
  struct SameName {
    using is_transparent = void;
    const State* s;
    std::string_view NameOf(std::uint32_t line) const {
      return s->lines[line].Name();
    }
    static std::string_view NameOf(std::string_view name) { return name; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return text::EqualsIgnoringAsciiCase(NameOf(a), NameOf(b));
    }
  };

  std::pmr::monotonic_buffer_resource arena;
  std::pmr::vector<StoredLine> lines{&arena};
  // The first line of each name; empty while the list is short.
  std::pmr::unordered_set<std::uint32_t, NameHash, SameName> index{
      0, NameHash{this}, SameName{this}, &arena};
  // Bytes of replaced and removed lines the arena still holds.
  std::size_t wasted = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // name=value in the arena; without a value (a null view) name alone.
  std::string_view Join(std::string_view name, std::string_view value) {
    const std::size_t size =
        name.size() + (value.data() ? 1 + value.size() : 0);
    char* p = static_cast<char*>(arena.allocate(size, 1));
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    if (value.data()) {
      p[name.size()] = '=';
      if (!value.empty())
        std::memcpy(p + name.size() + 1, value.data(), value.size());
    }
    return {p, size};
  }
  // The first indexed line of that name, or -1.
  int Find(std::string_view name) const {
    const auto found = index.find(name);
    return found == index.end() ? -1 : static_cast<int>(*found);
  }
  void Index(std::size_t line) {
    if (lines[line].Named()) index.insert(static_cast<std::uint32_t>(line));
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
  if (!state_->index.empty()) return state_->Find(name);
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
    s.Index(s.lines.size() - 1);
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  // A long list's usual case, a new name: the line is added and one insert
  // into the index tells whether its name was there; if so, the new line
  // takes the old one's place.
  if (state_ && !state_->index.empty() && !value.empty() &&
      name.find('=') == std::string_view::npos) {
    State& s = *state_;
    s.lines.push_back(StoredLine{s.Join(name, value), name.size()});
    const auto [at, added] =
        s.index.insert(static_cast<std::uint32_t>(s.lines.size() - 1));
    if (added) return;
    StoredLine& old = s.lines[*at];
    s.wasted += old.text.size();
    old = s.lines.back();
    s.lines.pop_back();
    CompactIfWasteful();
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
  CompactIfWasteful();
}

// Replaced lines are let go of once they outweigh the list.
void NameValueList::CompactIfWasteful() {
  const State& s = *state_;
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
  if (!s.index.empty()) s.index.clear();
  if (s.lines.size() <= kUnindexedLines) return;
  for (std::size_t i = 0; i < s.lines.size(); ++i) s.Index(i);
}
