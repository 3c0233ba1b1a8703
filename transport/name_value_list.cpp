#include "transport/name_value_list.h"

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"
#include "transport/text.h"

namespace {

bool Plain(std::string_view name) {
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// FNV-1a over the lower-cased name.
std::uint32_t HashOf(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(text::LowerAscii(c));
    h *= 16777619u;
  }
  return h;
}

std::uint32_t Offset(std::size_t n) {
  if (n >= 0xFFFFFFFFu) throw std::length_error("name=value list too long");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool NameValueList::NameOf(int index, std::string_view* name) const {
  const Span& s = lines_[static_cast<std::size_t>(index)];
  if (s.nameSize == kNoName) return false;
  *name = std::string_view(text_).substr(s.begin, s.nameSize);
  return true;
}

std::string NameValueList::NameAt(int index) const {
  std::string_view name;
  return NameOf(index, &name) ? std::string(name)
                              : std::string(LineView(index));
}

std::string NameValueList::ValueAt(int index) const {
  const Span& s = lines_[static_cast<std::size_t>(index)];
  if (s.nameSize == kNoName) return std::string();
  return std::string(LineView(index).substr(s.nameSize + 1));
}

std::size_t NameValueList::Probe(std::string_view name,
                                 std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at].line != 0; at = (at + 1) & mask) {
    if (slots_[at].hash != hash) continue;
    std::string_view candidate;
    if (NameOf(slots_[at].line - 1, &candidate) &&
        text::EqualsIgnoringAsciiCase(candidate, name))
      break;
  }
  return at;
}

int NameValueList::FindIndexed(std::string_view name) const {
  if (slots_.empty()) return -1;
  return slots_[Probe(name, HashOf(name))].line - 1;
}

int NameValueList::IndexOfName(std::string_view name) const {
  if (unindexed_ == 0 && Plain(name)) return FindIndexed(name);
  for (int i = 0; i < Count(); ++i) {
    std::string_view part;
    if (!NameOf(i, &part)) continue;  // a line without "=" has no name
    if (platform::SameTextIgnoringCase(part, name)) return i;
  }
  return -1;
}

std::string NameValueList::ValueOf(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

NameValueList::Span NameValueList::Store(std::string_view name,
                                         std::string_view value) {
  const std::size_t eq = name.find('=');
  // The name part ends at the line's first "=", which may be in name.
  Span s{Offset(text_.size()), Offset(name.size() + 1 + value.size()),
         Offset(eq == std::string_view::npos ? name.size() : eq)};
  Offset(text_.size() + s.size);  // the end within reach too
  text_.append(name).append(1, '=').append(value);
  return s;
}

void NameValueList::Retire(const Span& s) {
  wasted_ += s.size;
  if (wasted_ < 4096 || wasted_ < text_.size() / 2) return;
  std::string kept;
  kept.reserve(text_.size() - wasted_);
  for (Span& line : lines_) {
    const std::uint32_t begin = Offset(kept.size());
    kept.append(text_, line.begin, line.size);
    line.begin = begin;
  }
  text_.swap(kept);
  wasted_ = 0;
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  if (unindexed_ == 0 && Plain(name) && !value.empty() &&
      name.find('=') == std::string_view::npos) {
    // The usual case: one hash and one probe. (A name holding "=" never
    // matches a line's name part, which ends before its first "=".)
    Grow(1);
    const std::uint32_t hash = HashOf(name);
    const std::size_t at = Probe(name, hash);
    if (slots_[at].line != 0) {
      Span& line = lines_[static_cast<std::size_t>(slots_[at].line - 1)];
      const Span old = line;
      line = Store(name, value);
      Retire(old);
    } else {
      lines_.push_back(Store(name, value));
      slots_[at] = Slot{hash, Count()};
      ++indexed_;
    }
    return;
  }
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) {
      const Span old = lines_[static_cast<std::size_t>(i)];
      lines_.erase(lines_.begin() + i);
      Retire(old);
      Reindex();
    }
    return;
  }
  if (i >= 0) {
    const Span old = lines_[static_cast<std::size_t>(i)];
    lines_[static_cast<std::size_t>(i)] = Store(name, value);
    Retire(old);
    // Another spelling of a name may change what the index holds.
    Reindex();
  } else {
    Append(std::string(name) + "=" + std::string(value));
  }
}

void NameValueList::Append(std::string_view line) {
  const std::size_t eq = line.find('=');
  Span s;
  if (eq == std::string_view::npos) {
    s = Span{Offset(text_.size()), Offset(line.size()), kNoName};
    Offset(text_.size() + line.size());
    text_.append(line);
  } else {
    s = Store(line.substr(0, eq), line.substr(eq + 1));
  }
  Grow(1);
  lines_.push_back(s);
  std::string_view name;
  if (NameOf(Count() - 1, &name) && !Plain(name)) ++unindexed_;
  Index(Count() - 1);
}

void NameValueList::Clear() {
  text_.clear();
  wasted_ = 0;
  lines_.clear();
  slots_.clear();
  indexed_ = 0;
  unindexed_ = 0;
}

void NameValueList::Reserve(int count) {
  if (count <= 0) return;
  lines_.reserve(lines_.size() + static_cast<std::size_t>(count));
  // Room for lines of a usual length too; longer ones grow the text.
  text_.reserve(text_.size() + static_cast<std::size_t>(count) * 32);
  Grow(static_cast<std::size_t>(count));
}

// Room in the index for that many more names, at most two thirds of the
// slots in use.
void NameValueList::Grow(std::size_t lines) {
  const std::size_t wanted = (indexed_ + lines) * 3 / 2 + 1;
  if (wanted <= slots_.size()) return;
  std::size_t size = slots_.empty() ? 16 : slots_.size();
  while (size < wanted) size *= 2;
  slots_.assign(size, Slot{0, 0});
  indexed_ = 0;
  for (int i = 0; i < Count(); ++i) Index(i);
}

// The first line of a name holds its slot.
void NameValueList::Index(int line) {
  std::string_view name;
  if (slots_.empty() || !NameOf(line, &name) || !Plain(name)) return;
  const std::uint32_t hash = HashOf(name);
  const std::size_t at = Probe(name, hash);
  if (slots_[at].line != 0) return;
  slots_[at] = Slot{hash, line + 1};
  ++indexed_;
}

void NameValueList::Reindex() {
  std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
  indexed_ = 0;
  unindexed_ = 0;
  for (int i = 0; i < Count(); ++i) {
    std::string_view name;
    if (NameOf(i, &name) && !Plain(name)) ++unindexed_;
    Index(i);
  }
}
