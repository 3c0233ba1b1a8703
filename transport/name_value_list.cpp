#include "transport/name_value_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "transport/text.h"

namespace {

// The words below are read with the first byte lowest.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Eight bytes of text at p, the first n of them (n <= 8), zeros after: in
// loads of fixed size, which compile to moves rather than library calls.
std::uint64_t Word(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n == 8) {
    std::memcpy(&w, p, 8);
    return w;
  }
  std::size_t i = 0;
  if (n >= 4) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    w = x;
    i = 4;
  }
  if (n - i >= 2) {
    std::uint16_t x;
    std::memcpy(&x, p + i, 2);
    w |= static_cast<std::uint64_t>(x) << (8 * i);
    i += 2;
  }
  if (n > i)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]))
         << (8 * i);
  return w;
}

// Bytes of w outside the printable ASCII range 0x20..0x7E, or "=", as their
// high bits; n of them count.
std::uint64_t NotPlainOrEquals(std::uint64_t w, std::size_t n) {
  const std::uint64_t low = (w - kOnes * 0x20) & ~w;  // below 0x20
  const std::uint64_t high = (w + kOnes * 0x01) | w;  // 0x7F and above
  const std::uint64_t x = w ^ (kOnes * '=');
  const std::uint64_t eq = (x - kOnes) & ~x;
  const std::uint64_t used = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
  return (low | high | eq) & kHighs & used;
}

// A word of printable ASCII with its capitals lower-cased.
std::uint64_t LowerWord(std::uint64_t w) {
  const std::uint64_t fromA = w + kOnes * (0x80 - 'A');
  const std::uint64_t pastZ = w + kOnes * (0x80 - 'Z' - 1);
  return w | (((fromA & ~pastZ) & kHighs) >> 2);
}

bool Plain(std::string_view name) {
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::uint64_t Load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The name's hash without regard to case, a word at a time: names are
// hashed for every entry of an answer. With check, in the same pass, false
// unless the name is plain and free of "=", the name an index can hold;
// without it, for printable ASCII names only.
[[gnu::always_inline]] inline bool HashName(std::string_view name, bool check,
                                            std::uint32_t* hash) {
  constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull;
  constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
  const std::size_t n = name.size();
  const char* p = name.data();
  std::uint64_t h;
  if (n <= 16) {
    // Most names: a first and a last word, overlapping, hashed side by side
    // rather than one after the other.
    std::uint64_t a, b;
    if (n >= 8) {
      a = Load8(p);
      b = Load8(p + n - 8);
      if (check && (NotPlainOrEquals(a, 8) | NotPlainOrEquals(b, 8)))
        return false;
    } else {
      a = Word(p, n);
      b = 0;
      if (check && NotPlainOrEquals(a, n)) return false;
    }
    h = (LowerWord(a) ^ n) * k1 ^ (LowerWord(b) * k2);
  } else {
    h = k1 ^ n;
    const char* last = p + n - 8;
    for (;; p += 8) {
      const std::uint64_t w = Load8(p < last ? p : last);
      if (check && NotPlainOrEquals(w, 8)) return false;
      h = (h ^ LowerWord(w)) * k1;
      h ^= h >> 32;
      if (p >= last) break;
    }
  }
  // Every bit of the name reaches the high bits, which are kept.
  h ^= h >> 29;
  h *= k2;
  *hash = static_cast<std::uint32_t>(h >> 32);
  return true;
}

std::uint32_t HashOf(std::string_view name) {
  std::uint32_t hash;
  HashName(name, false, &hash);
  return hash;
}

bool IndexableName(std::string_view name, std::uint32_t* hash) {
  return HashName(name, true, hash);
}

// Names and values are mostly a few bytes: copied in fixed-size moves
// rather than by a call. Two of a size, at the start and at the end,
// overlapping, cover every length from one to two of them.
template <typename Unit>
void CopyEnds(char* to, const char* from, std::size_t n) {
  Unit first, last;
  std::memcpy(&first, from, sizeof first);
  std::memcpy(&last, from + n - sizeof last, sizeof last);
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

void CopySmall(char* to, const char* from, std::size_t n) {
  if (n >= 16)
    std::memcpy(to, from, n);
  else if (n >= 8)
    CopyEnds<std::uint64_t>(to, from, n);
  else if (n >= 4)
    CopyEnds<std::uint32_t>(to, from, n);
  else
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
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

int NameValueList::FindPlain(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view part;
    if (NameOf(i, &part) && text::EqualsIgnoringAsciiCase(part, name)) return i;
  }
  return -1;
}

int NameValueList::IndexOfName(std::string_view name) const {
  if (unindexed_ == 0 && Plain(name))
    return slots_.empty() ? FindPlain(name) : FindIndexed(name);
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

// Room and Store are inlined into every line's storing, the work done for
// each entry of an answer.
[[gnu::always_inline]] inline char* NameValueList::Room(std::size_t size) {
  Offset(used_ + size);  // the end within reach too
  if (text_.size() - used_ < size)
    text_.resize(std::max({used_ + size, text_.capacity(), 2 * text_.size()}));
  char* at = text_.data() + used_;
  used_ += size;
  return at;
}

[[gnu::always_inline]] inline NameValueList::Span NameValueList::Store(
    std::string_view name, std::string_view value, std::size_t nameSize) {
  const std::size_t size = name.size() + 1 + value.size();
  const std::uint32_t begin = static_cast<std::uint32_t>(used_);
  // Room checks that the end is within reach, and so the begin and sizes.
  char* out = Room(size);
  const Span s{begin, static_cast<std::uint32_t>(size),
               static_cast<std::uint32_t>(nameSize)};
  CopySmall(out, name.data(), name.size());
  out[name.size()] = '=';
  CopySmall(out + name.size() + 1, value.data(), value.size());
  return s;
}

NameValueList::Span NameValueList::Store(std::string_view name,
                                         std::string_view value) {
  // The name part ends at the line's first "=", which may be in name.
  const std::size_t eq = name.find('=');
  return Store(name, value, eq == std::string_view::npos ? name.size() : eq);
}

void NameValueList::Retire(const Span& s) {
  wasted_ += s.size;
  if (wasted_ < 4096 || wasted_ < used_ / 2) return;
  std::string kept;
  kept.reserve(used_ - wasted_);
  for (Span& line : lines_) {
    const std::uint32_t begin = Offset(kept.size());
    kept.append(text_, line.begin, line.size);
    line.begin = begin;
  }
  text_.swap(kept);
  used_ = text_.size();
  wasted_ = 0;
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  std::uint32_t hash;
  if (unindexed_ == 0 && !value.empty() && IndexableName(name, &hash)) {
    // The usual case: one hash and one probe. (A name holding "=" never
    // matches a line's name part, which ends before its first "=".) A short
    // list has no index: its few lines are compared as the index would.
    if (slots_.empty() && Count() < kUnindexedLines) {
      const int i = FindPlain(name);
      if (i >= 0) {
        Span& line = lines_[static_cast<std::size_t>(i)];
        const Span old = line;
        line = Store(name, value, name.size());
        Retire(old);
      } else {
        lines_.push_back(Store(name, value, name.size()));
      }
      return;
    }
    if ((indexed_ + 1) * 3 / 2 + 1 > slots_.size()) Grow(1);
    // The slot is read before the text is copied, which either way comes
    // next: in a long list it is seldom in the cache, and the copy need not
    // wait for it.
    const std::size_t first = hash & (slots_.size() - 1);
    const bool free = slots_[first].line == 0;
    const Span stored = Store(name, value, name.size());
    const std::size_t at = free ? first : Probe(name, hash);
    if (slots_[at].line != 0) {
      Span& line = lines_[static_cast<std::size_t>(slots_[at].line - 1)];
      const Span old = line;
      line = stored;
      Retire(old);
    } else {
      lines_.push_back(stored);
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
    s = Span{Offset(used_), Offset(line.size()), kNoName};
    CopySmall(Room(line.size()), line.data(), line.size());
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
  used_ = 0;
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
  text_.reserve(used_ + static_cast<std::size_t>(count) * 32);
  if (Count() + count > kUnindexedLines) Grow(static_cast<std::size_t>(count));
}

// Room in the index for that many more names, at most two thirds of the
// slots in use.
void NameValueList::Grow(std::size_t lines) {
  // A short list without an index gets one for all its lines.
  const std::size_t have = slots_.empty() ? lines_.size() : indexed_;
  const std::size_t wanted = (have + lines) * 3 / 2 + 1;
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
