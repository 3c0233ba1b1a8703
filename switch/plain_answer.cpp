#include "switch/plain_answer.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "transport/soap_document.h"
#include "transport/text.h"

namespace plain_answer {

namespace {

// What a byte may be, by table, as an XML parser reads text a byte at a time.
enum : unsigned char {
  kSpace = 1,      // space, tab, CR, LF
  kNameStart = 2,  // A-Z a-z _ :
  kName = 4,       // a name's start, digits, "-", "."
  kPlain = 8,      // text and attribute values: printable ASCII and the
                   // spaces, but not "<" or "&"
};

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> c{};
  for (int b = 0x20; b < 0x7F; ++b) c[b] = kPlain;
  c['<'] = 0;
  c['&'] = 0;
  for (int b : {' ', '\t', '\r', '\n'}) c[b] = kSpace | kPlain;
  for (int b = 'a'; b <= 'z'; ++b) c[b] |= kNameStart | kName;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] |= kNameStart | kName;
  for (int b = '0'; b <= '9'; ++b) c[b] |= kName;
  c['_'] |= kNameStart | kName;
  c[':'] |= kNameStart | kName;
  c['-'] |= kName;
  c['.'] |= kName;
  return c;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

bool Is(char c, unsigned char what) {
  return (kClasses[static_cast<unsigned char>(c)] & what) != 0;
}

// The first byte from p on that is not of that class. In a local pointer:
// the loops run over every byte of an answer.
const char* Past(const char* p, unsigned char what) {
  while (Is(*p, what)) ++p;
  return p;
}

// n bytes at a and b the same, in loads of fixed size: the n bytes at
// either must be readable. Inlined at each use, where n is mostly the same
// every time or known, so that its branches are foreseen.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b,
                                             size_t n) {
  auto load8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto load4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4)
    return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// "Fault" in any letter case, with or without a prefix.
bool MayNameFault(std::string_view name) {
  const size_t n = name.size();
  return n >= 5 && (n == 5 || name[n - 6] == ':') &&
         text::EqualsIgnoringAsciiCase(name.substr(n - 5), "fault");
}

// Set by Scanner::StartTag alone, field by field: one is made for every
// element, and zeroing the whole of it first cost as much as reading a tag.
struct Tag {
  std::string_view name;
  bool empty;             // <name ... />
  bool declarationsOnly;  // no attribute but xmlns ones
  bool hasNameAttribute;
  bool expected;                   // named as Scanner::Expect said
  std::string_view nameAttribute;  // the first attribute called "name"
};

// Deeper elements than this are left to the document reader, whose walks
// need no stack.
constexpr int kMaxDepth = 64;

class Scanner {
 public:
  explicit Scanner(const std::string& text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool AtEnd() const { return p_ == end_; }
  const char* At() const { return p_; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

  // Every loop stops at the text's terminating NUL, which no class holds:
  // no loop needs to look at the end.
  void SkipSpace() { p_ = Past(p_, kSpace); }

  // The XML declaration, when the text opens with one; pugixml passes over
  // it without reading it.
  bool SkipDeclaration() {
    if (end_ - p_ < 6 || std::memcmp(p_, "<?xml", 5) != 0) return true;
    if (!Is(p_[5], kSpace) && p_[5] != '?') return false;
    // Plain text up to "?>", which must follow.
    const char* q = p_ + 5;
    while (*q != '?' && Is(*q, kPlain)) ++q;
    if (q[0] != '?' || q[1] != '>') return false;
    p_ = q + 2;
    return true;
  }

  // Text up to the next "<", which must follow.
  bool Text(std::string_view* text) {
    const char* start = p_;
    p_ = Past(p_, kPlain);
    if (*p_ != '<') return false;
    *text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // What follows a "<": an end tag, a start tag or something else.
  bool AtEndTag() const { return p_[1] == '/'; }
  bool AtStartTag() const { return *p_ == '<' && Is(p_[1], kNameStart); }

  // hint: the name the tag is likely to have (a valid one), which is then
  // compared rather than read a byte at a time.
  bool StartTag(Tag* tag, std::string_view hint) {
    ++p_;  // "<"
    tag->empty = false;
    tag->declarationsOnly = true;
    tag->hasNameAttribute = false;
    tag->expected = false;
    tag->nameAttribute = std::string_view();
    if (Matches(hint, &tag->name))
      tag->expected = expectedHint_;
    else if (!Name(&tag->name))
      return false;
    for (;;) {
      const char* before = p_;
      SkipSpace();
      if (*p_ == '>') {
        ++p_;
        return true;
      }
      if (*p_ == '/') {
        if (p_[1] != '>') return false;
        p_ += 2;
        tag->empty = true;
        return true;
      }
      if (p_ == before) return false;  // attributes stand apart
      std::string_view name, value;
      const bool nameAttribute = Matches("name", &name);
      if (!nameAttribute && !Name(&name)) return false;
      SkipSpace();
      if (*p_ != '=') return false;
      ++p_;
      SkipSpace();
      if (*p_ != '"' && *p_ != '\'') return false;
      const char quote = *p_++;
      const char* start = p_;
      const char* q = p_;
      while (*q != quote && Is(*q, kPlain)) ++q;
      p_ = q;
      if (*p_ != quote) return false;
      value = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      if (!IsNamespaceDeclaration(name)) {
        tag->declarationsOnly = false;
        if (!tag->hasNameAttribute &&
            (nameAttribute || text::EqualsIgnoringAsciiCase(name, "name"))) {
          tag->hasNameAttribute = true;
          tag->nameAttribute = value;
        }
      }
    }
  }

  bool EndTag(std::string_view name) {
    const size_t n = name.size();
    if (static_cast<size_t>(end_ - p_) < n + 3) return false;
    const char* at = p_ + 2;
    if (!SameBytes(at, name.data(), n)) return false;
    if (at[n] != '>') return false;
    p_ += n + 3;
    return true;
  }

  // The rest of an element whose start tag was read, whatever it holds.
  bool Skip(const Tag& tag) {
    if (tag.empty) return true;
    std::string_view open[kMaxDepth];
    int depth = 0;
    open[depth++] = tag.name;
    while (depth > 0) {
      std::string_view text;
      if (!Text(&text)) return false;
      if (AtEndTag()) {
        if (!EndTag(open[--depth])) return false;
        continue;
      }
      if (!AtStartTag()) return false;  // comments, CDATA, instructions
      Tag child;
      if (!StartTag(&child, std::string_view())) return false;
      if (child.empty) continue;
      if (depth == kMaxDepth) return false;
      open[depth++] = child.name;
    }
    return true;
  }

  // The text of an element that holds nothing else, trimmed.
  bool OnlyText(const Tag& tag, std::string_view* text) {
    *text = std::string_view();
    if (tag.empty) return true;
    std::string_view raw;
    if (!Text(&raw) || !AtEndTag() || !EndTag(tag.name)) return false;
    *text = TrimmedText(raw);
    return true;
  }

  // An entry as switches write it, <tag name="...">text</tag> and nothing
  // else, named as the entry before it, read at once: an answer may hold
  // thousands. False leaves the scanner where it was, for any other shape.
  bool Entry(std::string_view tag, std::string_view* name,
             std::string_view* text) {
    const size_t n = tag.size();
    const char* p = p_;
    // The NUL at end_ stops every loop below; the loads of fixed size need
    // the room.
    if (Left() < n + 9 || !SameBytes(p + 1, tag.data(), n)) return false;
    p += 1 + n;
    if (!SameBytes(p, " name=\"", 7)) return false;
    p += 7;
    const char* value = p;
    while (*p != '"' && Is(*p, kPlain)) ++p;
    if (p[0] != '"' || p[1] != '>') return false;
    *name = std::string_view(value, static_cast<size_t>(p - value));
    p += 2;
    const char* raw = p;
    p = Past(p, kPlain);
    if (*p != '<' || p[1] != '/' || static_cast<size_t>(end_ - p) < n + 3 ||
        !SameBytes(p + 2, tag.data(), n) || p[2 + n] != '>')
      return false;
    *text = TrimmedText(std::string_view(raw, static_cast<size_t>(p - raw)));
    p_ = p + n + 3;
    return true;
  }

  // One child after another until the end tag of the element: text between
  // them is passed over, each child's start tag goes to child.
  // Siblings are mostly named alike: each start tag is first compared with
  // the name of the one before, or with the hint given by child.
  template <typename Child>
  bool Children(const Tag& tag, Child child) {
    if (tag.empty) return true;
    std::string_view previous;
    for (;;) {
      std::string_view text;
      if (!Text(&text)) return false;
      if (AtEndTag()) {
        hint_ = std::string_view();  // meant for a child that never came
        return EndTag(tag.name);
      }
      if (!AtStartTag()) return false;
      Tag next;
      expectedHint_ = !hint_.empty();
      const std::string_view hint = expectedHint_ ? hint_ : previous;
      hint_ = std::string_view();
      if (!StartTag(&next, hint) || !child(next)) return false;
      previous = next.name;
    }
  }

  // The name the next start tag in Children likely has.
  void Expect(std::string_view name) { hint_ = name; }

 private:
  // The name at p_ when it is that one.
  bool Matches(std::string_view hint, std::string_view* name) {
    const size_t n = hint.size();
    if (n == 0 || static_cast<size_t>(end_ - p_) <= n) return false;
    if (!SameBytes(p_, hint.data(), n) || Is(p_[n], kName)) return false;
    *name = std::string_view(p_, n);
    p_ += n;
    return true;
  }

  // A name read a byte at a time; one that may name a fault ends the
  // reading, so that the document reader looks for the fault.
  bool Name(std::string_view* name) {
    const char* start = p_;
    if (!Is(*p_, kNameStart)) return false;
    p_ = Past(p_, kName);
    *name = std::string_view(start, static_cast<size_t>(p_ - start));
    return !MayNameFault(*name);
  }

  const char* p_;
  const char* end_;
  std::string_view hint_;
  bool expectedHint_ = false;
};

// A list's entries to the sink; once the first is read, the rest of the
// answer measured in entries like it tells how many may follow.
bool ReadEntries(Scanner& in, const Tag& tag, int list, EntrySink* entries) {
  if (tag.empty) return true;
  const char* start = in.At();
  std::string_view previous;  // the last entry's element name
  for (;;) {
    std::string_view between;
    if (!in.Text(&between)) return false;
    if (in.AtEndTag()) return in.EndTag(tag.name);
    std::string_view name, text;
    const bool first = previous.empty();
    if (first || !in.Entry(previous, &name, &text)) {
      if (!in.AtStartTag()) return false;
      Tag entry;
      if (!in.StartTag(&entry, previous) || !in.OnlyText(entry, &text))
        return false;
      name = entry.nameAttribute;
      previous = entry.name;
    }
    entries->Take(list, name, text);
    if (first) {
      const size_t one = static_cast<size_t>(in.At() - start);
      entries->Expect(list, in.Left() / (one > 0 ? one : 1));
    }
  }
}

}  // namespace

bool Read(const std::string& answer, const Wanted& wanted, Found* found,
          EntrySink* entries) {
  if (wanted.fieldCount > kMaxFields) return false;
  found->texts.fill(std::string_view());
  std::uint64_t seen = 0;  // fields already read

  auto list = [&](size_t field) {
    for (int i = 0; i < 2; ++i)
      if (wanted.lists[i] == static_cast<int>(field)) return i;
    return -1;
  };
  // Fields usually come in the order asked for: the one after the last
  // found is tried first.
  size_t next = 0;
  auto fieldOf = [&](std::string_view name) {
    if (next < wanted.fieldCount &&
        text::EqualsIgnoringAsciiCase(name, wanted.fields[next]))
      return static_cast<int>(next++);
    for (size_t i = 0; i < wanted.fieldCount; ++i)
      if (text::EqualsIgnoringAsciiCase(name, wanted.fields[i])) {
        next = i + 1;
        return static_cast<int>(i);
      }
    return -1;
  };

  Scanner in(answer);
  if (!in.SkipDeclaration()) return false;
  in.SkipSpace();
  if (!in.AtStartTag()) return false;
  Tag root;
  if (!in.StartTag(&root, std::string_view()) || root.empty ||
      !root.declarationsOnly ||
      !text::EqualsIgnoringAsciiCase(LocalName(root.name), "Envelope"))
    return false;

  int bodies = 0, responses = 0;
  auto readField = [&](const Tag& tag) {
    const int field =
        tag.expected ? static_cast<int>(next++) : fieldOf(LocalName(tag.name));
    if (field < 0) return in.Skip(tag);
    // A field given twice (two statuses, say) is left to the document
    // reader, which judges what they mean together.
    if (seen >> field & 1) return false;
    seen |= std::uint64_t{1} << field;
    const int l = list(static_cast<size_t>(field));
    const bool read =
        l < 0 ? in.OnlyText(tag, &found->texts[static_cast<size_t>(field)])
              : ReadEntries(in, tag, l, entries);
    if (next < wanted.fieldCount) in.Expect(wanted.fields[next]);
    return read;
  };
  auto readBody = [&](const Tag& body) {
    return in.Children(body, [&](const Tag& child) {
      if (!text::EqualsIgnoringAsciiCase(LocalName(child.name),
                                         wanted.responseElement))
        return in.Skip(child);
      if (++responses > 1 || !child.declarationsOnly) return false;
      if (wanted.fieldCount > 0) in.Expect(wanted.fields[0]);
      return in.Children(child, readField);
    });
  };
  const bool whole = in.Children(root, [&](const Tag& child) {
    if (!text::EqualsIgnoringAsciiCase(LocalName(child.name), "Body"))
      return in.Skip(child);
    return ++bodies == 1 && readBody(child);
  });
  if (!whole) return false;
  in.SkipSpace();
  return in.AtEnd() && bodies == 1 && responses == 1;
}

}  // namespace plain_answer
