#include "xml/soap_document.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "util/text.h"

// Every walk below is a loop over pugi's parent and sibling links, never a
// recursion: an answer nested a hundred thousand levels deep must not run the
// caller's thread out of stack. pugixml's own parser is a loop too, and the
// document frees its nodes page by page.

namespace {

using Node = pugi::xml_node_struct*;
using Attr = pugi::xml_attribute_struct*;

// Only element content and attributes are read; comments, processing
// instructions and the doctype are skipped. No end-of-line or attribute
// white-space normalisation: values come out as the switch wrote them, with
// entities and character references resolved. White space alone between
// elements makes no node, so it never becomes a text. Text that comes first
// in an element is kept in the element itself rather than in a node of its
// own: half the nodes for an answer of many small elements.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_embed_pcdata;

// Eight bytes at a time: every text of an answer passes here.
bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t left = s.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; left > 0; ++p, --left)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// The reader keeps UTF-8; what it hands out is the module's text.
std::string Out(std::string_view utf8) {
  std::string s(utf8);
  if (IsAscii(s)) return s;
  return platform::Utf8ToModuleText(s);
}

std::string Out(const char* utf8) {
  return Out(std::string_view(utf8 ? utf8 : ""));
}

// Names are compared on every node a search passes, so without copies. The
// same bytes are the usual case; letter case is looked at past the first
// difference only.
bool SameName(const char* utf8, std::string_view wanted) {
  const char* p = utf8 ? utf8 : "";
  const size_t n = wanted.size();
  size_t i = 0;
  while (i < n && p[i] == wanted[i] && p[i] != '\0' &&
         static_cast<unsigned char>(p[i]) < 0x80)
    ++i;
  for (;; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\0') return i == n;
    if (c >= 0x80) {
      // Not ASCII: compared as the module's text, which it is handed out as.
      return text::EqualsIgnoringAsciiCase(Out(utf8), wanted);
    }
    if (i >= n || text::LowerAscii(p[i]) != text::LowerAscii(wanted[i]))
      return false;
  }
}

// The encodings an XML declaration may name that pugi's own detection would
// read as UTF-8.
enum class Declared { kOther, kLatin1, kWindows1252 };

Declared EncodingOf(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return Declared::kOther;
  const std::string_view decl = text.substr(0, text.find("?>"));
  const size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return Declared::kOther;
  const size_t q = decl.find_first_of("\"'", key);
  if (q == std::string_view::npos) return Declared::kOther;
  const size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return Declared::kOther;
  const std::string_view name = decl.substr(q + 1, close - q - 1);
  if (text::EqualsIgnoringAsciiCase(name, "iso-8859-1") ||
      text::EqualsIgnoringAsciiCase(name, "latin1"))
    return Declared::kLatin1;
  if (text::EqualsIgnoringAsciiCase(name, "windows-1252"))
    return Declared::kWindows1252;
  return Declared::kOther;
}

// windows-1252 is Latin-1 but for 0x80 to 0x9F; the five codes it leaves
// undefined read as the control characters of the same number, as Windows
// reads them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const unsigned u = c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : c;
    if (u < 0x80) {
      out += ch;
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A text pugi reads as UTF-16 or UTF-32 (a byte order mark or a NUL among
// its first two bytes); every other is read a byte at a time.
bool MayBeWide(std::string_view text) {
  return text.size() >= 2 && (static_cast<unsigned char>(text[0]) >= 0xFE ||
                              text[0] == '\0' || text[1] == '\0');
}

// What pugixml lets pass of a text that is not well-formed XML 1.0, in a
// text of one byte per character (UTF-8, Latin-1, windows-1252): a character
// XML forbids (NUL and the other controls but tab, line feed and carriage
// return), a reference to anything but the five predefined entities or an
// allowed character, "]]>" in character data, and anything but white space,
// comments and processing instructions before or after the root element.
// The rest of well-formedness, the elements' nesting above all, is pugi's
// parse; the check leans on it (no "<" in a text or an attribute value).
class MarkupCheck {
 public:
  explicit MarkupCheck(std::string_view s) : s_(s) {}

  bool Sound() const { return PrologSound() && EpilogSound() && BodySound(); }

 private:
  static bool Forbidden(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
  }
  unsigned char At(size_t i) const { return static_cast<unsigned char>(s_[i]); }
  bool StartsAt(size_t i, std::string_view what) const {
    return s_.substr(i, what.size()) == what;
  }

  // Eight bytes at a time, as the text is mostly free of controls: a word
  // with a byte below 0x20 is looked at byte by byte.
  bool HoldsForbidden() const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= s_.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + i, 8);
      if (((w - kOnes * 0x20) & ~w & kHighs) == 0) continue;
      for (size_t j = i; j < i + 8; ++j)
        if (Forbidden(At(j))) return true;
    }
    for (; i < s_.size(); ++i)
      if (Forbidden(At(i))) return true;
    return false;
  }

  // References, "]]>" and sections ("<!", "<?"), found by memchr: a text
  // has few of them.
  class Looks {
   public:
    explicit Looks(std::string_view s) : s_(s) {}
    size_t Next(size_t from) {
      size_t next = s_.size();
      for (size_t k = 0; k < sizeof kChars - 1; ++k) {
        if (at_[k] == kUnknown || (at_[k] < from && at_[k] != s_.size())) {
          const void* found =
              from < s_.size()
                  ? std::memchr(s_.data() + from, kChars[k], s_.size() - from)
                  : nullptr;
          at_[k] = found ? static_cast<size_t>(static_cast<const char*>(found) -
                                               s_.data())
                         : s_.size();
        }
        next = std::min(next, at_[k]);
      }
      return next;
    }

   private:
    static constexpr char kChars[] = "&]!?";
    static constexpr size_t kUnknown = static_cast<size_t>(-1);
    std::string_view s_;
    size_t at_[4] = {kUnknown, kUnknown, kUnknown, kUnknown};
  };

  bool BodySound() const {
    if (HoldsForbidden()) return false;
    Looks looks(s_);
    for (size_t i = looks.Next(0); i < s_.size(); i = looks.Next(i)) {
      const char c = s_[i];
      if (c == '&') {
        if (!Reference(&i)) return false;
      } else if (c == ']') {
        if (StartsAt(i, "]]>") && !InAttributeValue(i)) return false;
        ++i;
      } else if (i > 0 && s_[i - 1] == '<') {  // "<!" or "<?"
        i = SectionEnd(i - 1);
      } else {
        ++i;
      }
    }
    return true;
  }

  // Past the comment, CDATA section, processing instruction or document
  // type declaration at i. One without its end is pugi's to report.
  size_t SectionEnd(size_t i) const {
    if (StartsAt(i, "<!--")) return Past(s_.find("-->", i + 4), 3);
    if (StartsAt(i, "<![CDATA[")) return Past(s_.find("]]>", i + 9), 3);
    if (StartsAt(i, "<?")) return Past(s_.find("?>", i + 2), 2);
    return DoctypeEnd(i);
  }
  size_t Past(size_t found, size_t size) const {
    return found == std::string_view::npos ? s_.size() : found + size;
  }
  // Past the ">" of a declaration, its internal subset in brackets.
  size_t DoctypeEnd(size_t i) const {
    int brackets = 0;
    char quote = 0;
    for (i += 2; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        return i + 1;
      }
    }
    return s_.size();
  }

  // The first ">" outside quoted values after the "<" at open, or limit
  // when none comes before it; *quoted: limit lies in a quoted value.
  size_t TagEnd(size_t open, size_t limit, bool* quoted) const {
    char quote = 0;
    const size_t close = TagClose(s_.substr(0, limit), open + 1, &quote);
    *quoted = close == std::string_view::npos && quote != 0;
    return close == std::string_view::npos ? limit : close;
  }

  // Whether i lies in a quoted attribute value: "]]>" may stand there.
  bool InAttributeValue(size_t i) const {
    const size_t open = s_.rfind('<', i);
    if (open == std::string_view::npos) return false;
    bool quoted = false;
    return TagEnd(open, i, &quoted) == i && quoted;
  }

  // At "&": one of the five entities or a reference to a character XML
  // allows, then ";". *i past it.
  bool Reference(size_t* i) const {
    const size_t semicolon = s_.find(';', *i);
    if (semicolon == std::string_view::npos) return false;
    const std::string_view name = s_.substr(*i + 1, semicolon - *i - 1);
    *i = semicolon + 1;
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" ||
        name == "apos")
      return true;
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t code = 0;
    for (const char d : digits) {
      std::uint32_t v;
      if (d >= '0' && d <= '9')
        v = static_cast<std::uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        v = static_cast<std::uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        v = static_cast<std::uint32_t>(d - 'A' + 10);
      else
        return false;
      code = code * (hex ? 16u : 10u) + v;
    }
    return code == 0x9 || code == 0xA || code == 0xD ||
           (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) ||
           (code >= 0x10000 && code <= 0x10FFFF);
  }

  // Before the root: white space, the declaration, comments, processing
  // instructions, a document type declaration.
  bool PrologSound() const {
    size_t i = StartsAt(0, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < s_.size()) {
      if (IsSpace(s_[i])) {
        ++i;
      } else if (StartsAt(i, "<!") || StartsAt(i, "<?")) {
        i = SectionEnd(i);
      } else {
        return s_[i] == '<';
      }
    }
    return true;
  }

  // After the root: white space, comments and processing instructions, and
  // then the root's last tag, which pugi found to close it. Another element
  // there is told by the tree.
  bool EpilogSound() const {
    size_t end = s_.size();
    for (;;) {
      while (end > 0 && IsSpace(s_[end - 1])) --end;
      const std::string_view head = s_.substr(0, end);
      size_t open = std::string_view::npos;
      if (head.ends_with("-->"))
        open = head.rfind("<!--");
      else if (head.ends_with("?>"))
        open = head.rfind("<?");
      if (open == std::string_view::npos) break;
      end = open;
    }
    if (end == 0 || s_[end - 1] != '>') return false;
    const size_t open = s_.rfind('<', end - 1);
    if (open == std::string_view::npos) return false;
    // Nothing after the ">" that ends the tag at open but white space and
    // the sections skipped above.
    bool quoted = false;
    return TagEnd(open, end, &quoted) + 1 == end;
  }

  std::string_view s_;
};

// Next element in document order below top, or null: down first when
// descend, else across, else up and across.
Node NextElement(Node n, Node top, bool descend) {
  pugi::xml_node cur(n);
  if (descend) {
    for (pugi::xml_node c = cur.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) return c.internal_object();
  }
  while (cur && cur.internal_object() != top) {
    for (pugi::xml_node s = cur.next_sibling(); s; s = s.next_sibling())
      if (s.type() == pugi::node_element) return s.internal_object();
    cur = cur.parent();
  }
  return nullptr;
}

// Prefixes and namespace declarations are left in the tree and passed over
// where names are read: stripping them on load would be a walk and a copy
// per element of every answer.

// The local name of a name in the tree, which stays a C string.
const char* LocalName(const char* name) {
  return ::LocalName(std::string_view(name)).data();
}

bool SameElementName(pugi::xml_node e, std::string_view wanted) {
  return SameName(LocalName(e.name()), wanted);
}

bool SameAttributeName(pugi::xml_attribute a, std::string_view wanted) {
  return SameName(a.name(), wanted) && !IsNamespaceDeclaration(a.name());
}

// Whether an element or attribute of the text may be named Fault: the word
// stands where a name would, after "<", a prefix's colon or white space and
// before the name's end. Without a byte-wise match (a text in UTF-16 or
// UTF-32) the answer is yes, and a search settles it.
bool MayNameFault(std::string_view text) {
  if (MayBeWide(text)) return true;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char first : {'f', 'F'}) {
    for (const char* p = begin;; ++p) {
      p = static_cast<const char*>(
          std::memchr(p, first, static_cast<size_t>(end - p)));
      if (!p) break;
      if (end - p < 5 || p == begin) continue;
      const char before = p[-1];
      if (before != '<' && before != ':' && !IsSpace(before)) continue;
      if (!text::EqualsIgnoringAsciiCase(std::string_view(p + 1, 4), "ault"))
        continue;
      const char after = end - p == 5 ? '>' : p[5];
      if (after == '>' || after == '/' || after == '=' || IsSpace(after))
        return true;
    }
  }
  return false;
}

// Element names from the top level down to n.
std::vector<const char*> ChainOf(Node n) {
  std::vector<const char*> chain;
  for (pugi::xml_node e(n); e && e.type() == pugi::node_element; e = e.parent())
    chain.push_back(LocalName(e.name()));
  return {chain.rbegin(), chain.rend()};
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

size_t TagClose(std::string_view text, size_t from, char* openQuote) {
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      if (openQuote) *openQuote = 0;
      return i;
    }
  }
  if (openQuote) *openQuote = quote;
  return std::string_view::npos;
}

bool IsNamespaceDeclaration(std::string_view name) {
  return name.substr(0, 5) == "xmlns";
}

TSoapNativeXMl::TSoapNativeXMl() : doc_(new pugi::xml_document) {}
TSoapNativeXMl::~TSoapNativeXMl() = default;

void TSoapNativeXMl::LoadFromText(const std::string& text) {
  wellFormed_ = false;
  holdsFault_ = false;
  try {
    // A text that is not well-formed keeps the tree pugi built of it; the
    // parse result only says whether it was whole.
    pugi::xml_parse_result parsed;
    const Declared declared = EncodingOf(text);
    if (declared == Declared::kWindows1252) {
      // pugi knows no windows-1252: read as the UTF-8 it stands for.
      const std::string utf8 = Windows1252ToUtf8(text);
      parsed = doc_->load_buffer(utf8.data(), utf8.size(), kParseOptions,
                                 pugi::encoding_utf8);
    } else {
      parsed = doc_->load_buffer(text.data(), text.size(), kParseOptions,
                                 declared == Declared::kLatin1
                                     ? pugi::encoding_latin1
                                     : pugi::encoding_auto);
    }
    holdsFault_ = MayNameFault(text);
    // One element at the top, beside nothing but the declaration, comments,
    // processing instructions and a document type.
    int elements = 0;
    bool texts = false;
    for (pugi::xml_node c = doc_->first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) ++elements;
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
        texts = true;
    }
    wellFormed_ = static_cast<bool>(parsed) && elements == 1 && !texts &&
                  (MayBeWide(text) || MarkupCheck(text).Sound());
  } catch (...) {
    // Out of memory while parsing: no answer to read.
    doc_->reset();
  }
}

SoapNode TSoapNativeXMl::RootElement() const {
  for (pugi::xml_node c = doc_->first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element)
      return SoapNode(c.internal_object(), nullptr);
  return {};
}

pugi::xml_node_struct* SoapNode::Element() const {
  return static_cast<Node>(node_);
}

std::string SoapNode::Name() const {
  if (attribute_)
    return Out(pugi::xml_attribute(static_cast<Attr>(attribute_)).name());
  return node_ ? Out(LocalName(pugi::xml_node(Element()).name()))
               : std::string();
}

std::string SoapNode::PathFromRoot() const {
  if (!node_) return {};
  std::string path;
  for (const char* name : ChainOf(Element())) path.append("/").append(name);
  if (attribute_)
    path.append("/").append(
        pugi::xml_attribute(static_cast<Attr>(attribute_)).name());
  return Out(path.c_str());
}

SoapNode SoapNode::FindDescendant(const std::string& text) const {
  if (!node_ || attribute_) return {};  // an attribute has no sub-nodes
  const Node start = Element();
  const bool byPath = !text.empty() && text[0] == '/';
  if (!byPath) {
    for (pugi::xml_attribute a = pugi::xml_node(start).first_attribute(); a;
         a = a.next_attribute())
      if (SameAttributeName(a, text))
        return SoapNode(start, a.internal_object());
    for (Node n = NextElement(start, start, true); n;
         n = NextElement(n, start, true)) {
      pugi::xml_node e(n);
      if (SameElementName(e, text)) return SoapNode(n, nullptr);
      for (pugi::xml_attribute a = e.first_attribute(); a;
           a = a.next_attribute())
        if (SameAttributeName(a, text)) return SoapNode(n, a.internal_object());
    }
    return {};
  }

  // By path: only nodes whose ancestors match the leading parts of the path
  // can match, so the walk enters no other branch. depth counts the parts
  // matched by the current element.
  const std::vector<std::string_view> parts = SplitPath(text);
  const std::vector<const char*> chain = ChainOf(start);
  if (chain.size() >= parts.size()) return {};
  for (size_t i = 0; i < chain.size(); ++i)
    if (!SameName(chain[i], parts[i])) return {};

  auto attributeMatch = [&](Node e, size_t depth) -> Attr {
    if (depth + 1 != parts.size()) return nullptr;
    for (pugi::xml_attribute a = pugi::xml_node(e).first_attribute(); a;
         a = a.next_attribute())
      if (SameAttributeName(a, parts[depth])) return a.internal_object();
    return nullptr;
  };
  if (Attr a = attributeMatch(start, chain.size())) return SoapNode(start, a);

  size_t depth = chain.size();
  Node n = start;
  bool descend = true;
  for (;;) {
    // Step to the next element, keeping depth in line with it.
    pugi::xml_node cur(n);
    Node next = nullptr;
    if (descend) {
      for (pugi::xml_node c = cur.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
          next = c.internal_object();
          ++depth;
          break;
        }
    }
    while (!next && cur && cur.internal_object() != start) {
      for (pugi::xml_node s = cur.next_sibling(); s; s = s.next_sibling())
        if (s.type() == pugi::node_element) {
          next = s.internal_object();
          break;
        }
      if (!next) {
        cur = cur.parent();
        --depth;
      }
    }
    if (!next) return {};
    n = next;
    descend = false;
    if (!SameElementName(pugi::xml_node(n), parts[depth - 1])) continue;
    if (depth == parts.size()) return SoapNode(n, nullptr);
    if (Attr a = attributeMatch(n, depth)) return SoapNode(n, a);
    descend = true;
  }
}

namespace {

std::string_view OutView(std::string_view utf8, std::string* scratch) {
  if (IsAscii(utf8)) return utf8;
  *scratch = Out(utf8);
  return *scratch;
}

// Codes 0 to 32 trimmed before the conversion: they are never part of a
// UTF-8 sequence, so the result is the same as trimming after it.
std::string_view Trimmed(const char* utf8) {
  return TrimmedText(utf8 ? utf8 : "");
}

}  // namespace

std::string_view SoapNode::TextView(std::string* scratch) const {
  if (attribute_)
    return OutView(pugi::xml_attribute(static_cast<Attr>(attribute_)).value(),
                   scratch);
  if (!node_) return {};
  const pugi::xml_node e(Element());
  // Text first in the element is in the element (see kParseOptions).
  const char* first = e.value();
  if (*first != '\0') return OutView(Trimmed(first), scratch);
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata)
      return OutView(Trimmed(c.value()), scratch);
    if (c.type() == pugi::node_cdata) return OutView(c.value(), scratch);
  }
  return {};
}

std::string_view SoapNode::AttributeView(std::string_view name,
                                         std::string* scratch) const {
  if (!node_ || attribute_) return {};
  for (pugi::xml_attribute a = pugi::xml_node(Element()).first_attribute(); a;
       a = a.next_attribute())
    if (SameAttributeName(a, name)) return OutView(a.value(), scratch);
  return {};
}

void SoapNode::VisitChildElements(std::string_view attribute, ChildVisit visit,
                                  void* context) const {
  if (!node_ || attribute_) return;
  std::string nameScratch, textScratch;
  for (pugi::xml_node c = pugi::xml_node(Element()).first_child(); c;
       c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const SoapNode child(c.internal_object(), nullptr);
    visit(context, child.AttributeView(attribute, &nameScratch),
          child.TextView(&textScratch));
  }
}

std::string SoapNode::TextValue() const {
  std::string scratch;
  const std::string_view text = TextView(&scratch);
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

std::string SoapNode::AttributeText(std::string_view name) const {
  std::string scratch;
  const std::string_view text = AttributeView(name, &scratch);
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

int SoapNode::ChildElementCount() const {
  if (!node_ || attribute_) return 0;
  int count = 0;
  for (pugi::xml_node c = pugi::xml_node(Element()).first_child(); c;
       c = c.next_sibling())
    if (c.type() == pugi::node_element) ++count;
  return count;
}

SoapNode SoapNode::FirstChildElement() const {
  if (!node_ || attribute_) return {};
  for (pugi::xml_node c = pugi::xml_node(Element()).first_child(); c;
       c = c.next_sibling())
    if (c.type() == pugi::node_element)
      return SoapNode(c.internal_object(), nullptr);
  return {};
}

SoapNode SoapNode::NextSiblingElement() const {
  if (!node_ || attribute_) return {};
  for (pugi::xml_node c = pugi::xml_node(Element()).next_sibling(); c;
       c = c.next_sibling())
    if (c.type() == pugi::node_element)
      return SoapNode(c.internal_object(), nullptr);
  return {};
}

SoapNode SoapNode::ChildElement(std::string_view name, int* count) const {
  SoapNode first;
  int seen = 0;
  for (SoapNode c = FirstChildElement(); c; c = c.NextSiblingElement()) {
    if (!SameElementName(pugi::xml_node(c.Element()), name)) continue;
    if (!first) first = c;
    ++seen;
    if (!count) break;
  }
  if (count) *count = seen;
  return first;
}

SoapNode SoapNode::Step(std::string_view name) const {
  if (!node_ || attribute_) return {};
  for (pugi::xml_attribute a = pugi::xml_node(Element()).first_attribute(); a;
       a = a.next_attribute())
    if (SameAttributeName(a, name)) return SoapNode(node_, a.internal_object());
  return ChildElement(name);
}

void SoapNode::StepAll(const std::string_view* names, size_t count,
                       SoapNode* found) const {
  for (size_t i = 0; i < count; ++i) found[i] = SoapNode();
  if (!node_ || attribute_) return;
  size_t open = count;
  // An attribute goes before a child element of the same name; the first
  // attribute of a name is the one.
  for (pugi::xml_attribute a = pugi::xml_node(Element()).first_attribute(); a;
       a = a.next_attribute())
    for (size_t i = 0; i < count; ++i)
      if (!found[i] && SameAttributeName(a, names[i])) {
        found[i] = SoapNode(node_, a.internal_object());
        --open;
      }
  // Names chained by their first byte, lower-cased: each child is compared
  // with the few names that could be its own. Names beyond the chains'
  // reach, empty or not ASCII, are compared with every child.
  constexpr size_t kChained = 64;
  constexpr unsigned char kEnd = 0xFF;
  unsigned char head[128], next[kChained];
  std::memset(head, kEnd, sizeof head);
  std::vector<size_t> always;
  for (size_t i = count; i-- > 0;) {
    const unsigned char first =
        names[i].empty() ? 0x80 : static_cast<unsigned char>(names[i][0]);
    if (i >= kChained || first >= 0x80) {
      always.push_back(i);
      continue;
    }
    const unsigned char key =
        static_cast<unsigned char>(text::LowerAscii(static_cast<char>(first)));
    next[i] = head[key];
    head[key] = static_cast<unsigned char>(i);
  }
  auto match = [&](size_t i, pugi::xml_node c, const char* name) {
    if (found[i] || !SameName(name, names[i])) return;
    found[i] = SoapNode(c.internal_object(), nullptr);
    --open;
  };
  for (pugi::xml_node c = pugi::xml_node(Element()).first_child(); c && open;
       c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = LocalName(c.name());
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first >= 0x80) {
      // Compared as the module's text: any name may be its match.
      for (size_t i = 0; i < count; ++i) match(i, c, name);
      continue;
    }
    for (unsigned char i = head[static_cast<unsigned char>(
             text::LowerAscii(static_cast<char>(first)))];
         i != kEnd; i = next[i])
      match(i, c, name);
    for (size_t i : always) match(i, c, name);
  }
}

SoapNode SoapNode::ChildElementAt(int index) const {
  if (!node_ || attribute_ || index < 0) return {};
  for (pugi::xml_node c = pugi::xml_node(Element()).first_child(); c;
       c = c.next_sibling())
    if (c.type() == pugi::node_element && index-- == 0)
      return SoapNode(c.internal_object(), nullptr);
  return {};
}
