#include "xml/traffic_mask.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.h"
#include "xml/xml_parser.h"

namespace {

using Numbers = std::vector<std::string_view>;

enum class Kind { kNone, kTrack, kPan };

constexpr std::string_view kTrackMask = "Encrypted Data";
constexpr size_t kMinPan = 12, kMaxPan = 19;

// The local name of an element or attribute: after the first colon.
Kind KindOf(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  if (text::EqualsIgnoringAsciiCase(name, "track1") ||
      text::EqualsIgnoringAsciiCase(name, "track2") ||
      text::EqualsIgnoringAsciiCase(name, "track3"))
    return Kind::kTrack;
  if (text::EqualsIgnoringAsciiCase(name, "pan")) return Kind::kPan;
  return Kind::kNone;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t DigitRunEnd(std::string_view s, size_t from) {
  while (from < s.size() && IsDigit(s[from])) ++from;
  return from;
}

bool PassesLuhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (size_t i = digits.size(); i-- > 0;) {
    int d = digits[i] - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

std::string MaskedPanDigits(std::string_view content) {
  const size_t digits = static_cast<size_t>(
      std::count_if(content.begin(), content.end(), IsDigit));
  std::string out(content);
  if (digits <= 10) return out;
  size_t seen = 0;
  for (char& c : out)
    if (IsDigit(c) && ++seen > 6 && seen <= digits - 4) c = '*';
  return out;
}

// --- track shapes -----------------------------------------------------------

// The track whose card number ends at s[k], a separator ('=', 'D' or '^'),
// as [*begin, end); end is 0 when none does. Track 2 is [';'] card number
// ('=' | 'D') digits ['?'], track 1 is ['%'] 'B' card number '^' name '^'
// digits ['?']. Nothing before floor (the end of the track found before)
// takes part.
size_t TrackEndingAt(std::string_view s, size_t floor, size_t k,
                     size_t* begin) {
  const size_t kMaxName = 26;
  size_t i = k;  // the card number's first digit
  while (i > floor && k - i <= kMaxPan && IsDigit(s[i - 1])) --i;
  const size_t pan = k - i;
  if (pan < kMinPan || pan > kMaxPan) return 0;
  // Digits running on from the track before are its own.
  if (i == floor && i > 0 && IsDigit(s[i - 1])) return 0;
  const char before = i > floor ? s[i - 1] : '\0';
  if (s[k] == '^') {
    if (before != 'B' && before != 'b') return 0;
    *begin = i - 1;
    if (*begin > floor && s[*begin - 1] == '%') --*begin;
    size_t end = k + 1;
    const size_t limit = std::min(s.size(), end + kMaxName + 1);
    size_t name = end;
    while (name < limit && s[name] != '^' && s[name] != '?' && s[name] != '<' &&
           s[name] != '\r' && s[name] != '\n')
      ++name;
    if (name < limit && s[name] == '^') {
      // All the digits: a run cut short would leave digits that read as a
      // card number of their own.
      end = DigitRunEnd(s, name + 1);
      if (end < s.size() && s[end] == '?') ++end;
    }
    return end;
  }
  const bool sentinel = before == ';';
  if (!sentinel && (DigitRunEnd(s, k + 1) - k - 1 < 4 ||
                    (s[k] == 'D' && !PassesLuhn(s.substr(i, pan)))))
    return 0;
  *begin = sentinel ? i - 1 : i;
  size_t end = k + 1;
  while (end < s.size() && (IsDigit(s[end]) || s[end] == '=')) ++end;
  if (s[k] == 'D' && end < s.size() && (s[end] == 'F' || s[end] == 'f')) ++end;
  if (end < s.size() && s[end] == '?') ++end;
  return end;
}

// Where text shaped like a track lies in s, as [begin, end) pairs: from one
// separator to the next, looking back from each for the card number.
std::vector<std::pair<size_t, size_t>> FindTrackShapes(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> found;
  constexpr char kSeparators[3] = {'=', 'D', '^'};
  size_t next[3];
  for (size_t j = 0; j < 3; ++j) next[j] = s.find(kSeparators[j], kMinPan);
  size_t floor = 0;
  for (;;) {
    size_t which = 0;
    for (size_t j = 1; j < 3; ++j)
      if (next[j] < next[which]) which = j;
    const size_t k = next[which];
    if (k == std::string_view::npos) return found;
    size_t begin = 0;
    const size_t end = TrackEndingAt(s, floor, k, &begin);
    if (end == 0) {
      next[which] = s.find(kSeparators[which], k + 1);
      continue;
    }
    found.emplace_back(begin, end);
    floor = end;
    for (size_t j = 0; j < 3; ++j)
      if (next[j] < end) next[j] = s.find(kSeparators[j], end);
  }
}

// Text that is not XML (a log line, an error text quoting an answer) read
// as a reader of the XML in it would: character references and the five
// named entities decoded, also behind any number of "amp;", each character
// remembering where it starts.
struct DecodedText {
  std::string chars;
  std::vector<size_t> starts;  // one per character, then the text's size
};

DecodedText Decode(std::string_view s) {
  // ampsAt[p]: how many "amp;" follow one another from p; counted from the
  // end, so that a long run of them is read once, not once per '&'.
  std::vector<size_t> ampsAt(s.size() + 1, 0);
  for (size_t p = s.size(); p-- > 0;)
    if (s.substr(p, 4) == "amp;")
      ampsAt[p] = 1 + (p + 4 <= s.size() ? ampsAt[p + 4] : 0);
  DecodedText d;
  d.chars.reserve(s.size());
  d.starts.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    size_t n = 1;
    if (c == '&') {
      const size_t amps = ampsAt[i + 1];
      const size_t p = i + 1 + 4 * amps;
      // A name of at most eight characters, then ';'.
      const size_t semicolon = s.substr(p, 9).find(';');
      unsigned value = 0;
      bool ok = semicolon != std::string_view::npos && semicolon > 0;
      if (ok) {
        const std::string_view name = s.substr(p, semicolon);
        if (name[0] == '#') {
          const bool hex =
              name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
          const std::string_view digits = name.substr(hex ? 2 : 1);
          ok = !digits.empty();
          for (char h : digits) {
            const char l = text::LowerAscii(h);
            const int v = IsDigit(h)                    ? h - '0'
                          : hex && l >= 'a' && l <= 'f' ? l - 'a' + 10
                                                        : -1;
            ok = ok && v >= 0;
            value = value * (hex ? 16u : 10u) +
                    static_cast<unsigned>(v < 0 ? 0 : v);
          }
        } else {
          const std::pair<std::string_view, char> named[] = {{"lt", '<'},
                                                             {"gt", '>'},
                                                             {"amp", '&'},
                                                             {"quot", '"'},
                                                             {"apos", '\''}};
          ok = false;
          for (const auto& [word, ch] : named)
            if (name == word) ok = true, value = static_cast<unsigned char>(ch);
        }
      }
      if (ok) {
        // Beyond ASCII no character takes part in a track.
        c = value > 0 && value < 128 ? static_cast<char>(value) : '\x01';
        n = p + semicolon + 1 - i;
      } else if (amps > 0) {
        n = 5;  // "&amp;" alone
      }
    }
    d.chars.push_back(c);
    d.starts.push_back(i);
    i += n;
  }
  d.starts.push_back(s.size());
  return d;
}

// Track shapes in text become "Encrypted Data"; encoded says whether the
// text's references are to be read first (text that is not XML).
std::string MaskTrackShapes(const std::string& text, bool encoded) {
  DecodedText decoded;
  encoded = encoded && text.find('&') != std::string::npos;
  if (encoded) decoded = Decode(text);
  const auto found = FindTrackShapes(encoded ? decoded.chars : text);
  if (found.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (auto [begin, end] : found) {
    if (encoded) begin = decoded.starts[begin], end = decoded.starts[end];
    out.append(text, copied, begin - copied);
    out.append(kTrackMask);
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// --- card numbers
// -------------------------------------------------------------

struct CardDigits {
  char digits[kMaxPan];
  size_t size = 0;
  std::string_view view() const { return {digits, size}; }
};

// End of the card number starting at s[i] (a digit after a non-digit): one
// run of 12 to 19 digits passing the Luhn check, or with groups, digits
// joined by single blanks or dashes. 0 when none starts there.
size_t CardNumberEnd(std::string_view s, size_t i, bool groups,
                     CardDigits* card) {
  const size_t runEnd = DigitRunEnd(s, i);
  size_t end = runEnd, total = runEnd - i, parts = 1;
  while (groups && total <= kMaxPan && end + 1 < s.size() &&
         (s[end] == ' ' || s[end] == '-') && IsDigit(s[end + 1])) {
    const size_t next = DigitRunEnd(s, end + 1);
    total += next - end - 1;
    end = next;
    ++parts;
  }
  if (total < kMinPan) return 0;
  auto isCard = [&](size_t upTo) {
    card->size = 0;
    for (size_t k = i; k < upTo; ++k) {
      if (!IsDigit(s[k])) continue;
      if (card->size == kMaxPan) return false;
      card->digits[card->size++] = s[k];
    }
    return card->size >= kMinPan && PassesLuhn(card->view());
  };
  if (parts > 1 && isCard(end)) return end;
  return isCard(runEnd) ? runEnd : 0;
}

bool NamedByAnIdentifier(std::string_view digits, const Numbers& identifiers) {
  for (std::string_view id : identifiers) {
    std::string own;
    for (char c : id)
      if (IsDigit(c)) own.push_back(c);
    if (own.find(digits) != std::string::npos) return true;
  }
  return false;
}

// Card numbers keep their first six and last four digits, unless one of the
// call's identifiers holds the number.
void ShortenCardNumbers(std::string& s, const Numbers& identifiers,
                        bool groups) {
  CardDigits card;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && !IsDigit(s[i])) ++i;
    if (i == s.size()) return;
    const size_t end = CardNumberEnd(s, i, groups, &card);
    if (end == 0) {
      i = DigitRunEnd(s, i);
      continue;
    }
    if (!NamedByAnIdentifier(card.view(), identifiers)) {
      size_t seen = 0;
      for (size_t k = i; k < end; ++k)
        if (IsDigit(s[k]) && ++seen > 6 && seen + 4 <= card.size) s[k] = '*';
    }
    i = end;
  }
}

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 32;
  });
}

Numbers Views(const Identifiers& ids) {
  return Numbers(ids.begin(), ids.end());
}

// Whether masking could change the value: a track element's content, or
// at least eleven digits (a pan's mask starts there, a card number or a
// track needs twelve; digits of references count too). Most values of an
// answer have fewer and are written as they stand.
bool MayNeedMask(std::string_view value, Kind kind) {
  if (kind == Kind::kTrack) return !Blank(value);
  return std::count_if(value.begin(), value.end(), IsDigit) >= 11;
}

// A value as the parser decoded it, masked.
std::string MaskValue(std::string_view value, Kind kind, const Numbers& ids) {
  if (!MayNeedMask(value, kind)) return std::string(value);
  if (kind == Kind::kTrack && !Blank(value)) return std::string(kTrackMask);
  // A value may quote escaped XML itself (a fault string echoing a
  // request): its references are read once more for track shapes.
  std::string s = MaskTrackShapes(std::string(value), true);
  if (kind == Kind::kPan) s = MaskedPanDigits(s);
  ShortenCardNumbers(s, ids, false);
  return s;
}

// Past a fault of the XML nothing is decoded: every digit of a cluster of
// digits, each at most kGap bytes from the next (so that references of any
// padding and separators stay inside one cluster), is masked when the
// cluster holds at least kDigits of them. A text in UTF-16 is read a code
// unit at a time, anything beyond ASCII as '?'.
std::string MaskedTail(std::string_view tail, bool wide, bool bigEndian) {
  constexpr size_t kGap = 8, kDigits = 8;
  std::string s;
  if (wide) {
    for (size_t i = 0; i + 1 < tail.size(); i += 2) {
      const unsigned char hi =
          static_cast<unsigned char>(tail[bigEndian ? i : i + 1]);
      const unsigned char lo =
          static_cast<unsigned char>(tail[bigEndian ? i + 1 : i]);
      s += hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '?';
    }
  } else {
    s.assign(tail);
  }
  size_t i = 0;
  while (i < s.size()) {
    if (!IsDigit(s[i])) {
      ++i;
      continue;
    }
    size_t last = i, count = 0, j = i;
    for (; j < s.size() && j - last <= kGap; ++j)
      if (IsDigit(s[j])) last = j, ++count;
    if (count >= kDigits)
      for (size_t k = i; k <= last; ++k)
        if (IsDigit(s[k])) s[k] = '*';
    i = last + 1;
  }
  return s;
}

// --- the answer -------------------------------------------------------------

// Element names whose text is one of the answer's own identifiers.
bool NamesAnIdentifier(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  for (std::string_view id : {"transactionId", "systemTraceAuditNumber",
                              "retrievalReferenceNumber", "UTI"})
    if (text::EqualsIgnoringAsciiCase(name, id)) return true;
  return false;
}

// The answer in pieces as the parser reads it: markup that is written as it
// stands, and values (texts, attribute values, CDATA sections, comments,
// processing instructions) that are masked once every identifier of the
// answer is known, at the end.
class AnswerMask {
 public:
  explicit AnswerMask(XmlParser& parser) : parser_(parser.Get()) {
    parser.SetContext(this);
    XML_SetDefaultHandler(parser_, Default);
    XML_SetElementHandler(parser_, Start, End);
    XML_SetCharacterDataHandler(parser_, Characters);
    XML_SetCdataSectionHandler(parser_, StartCdata, EndCdata);
    XML_SetCommentHandler(parser_, Comment);
    XML_SetProcessingInstructionHandler(parser_, Instruction);
  }

  size_t Consumed() const { return consumed_; }

  // The masked text, then what follows a fault (already masked).
  std::string Result(const Numbers& callIds, const std::string& tail) {
    EndRun();
    Numbers ids = callIds;
    // An identifier that holds a track is none: its card number is no
    // number of the call.
    for (const std::string& id : answerIds_)
      if (MaskTrackShapes(id, true) == id) ids.push_back(id);
    std::string out;
    for (const Piece& p : pieces_) Write(p, ids, out);
    out += tail;
    return out;
  }

 private:
  enum class Type { kMarkup, kText, kTag, kCdata, kComment, kInstruction };
  struct Piece {
    Type type = Type::kMarkup;
    std::string raw;   // as written, in UTF-8
    std::string name;  // a tag's or instruction's name
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string value;  // decoded
    Kind kind = Kind::kNone;
  };

  static AnswerMask& Of(void* u) {
    return *static_cast<AnswerMask*>(XmlParser::ContextOf(u));
  }

  // The event's text as written, into capture_ when a handler asks for it.
  static void XMLCALL Default(void* u, const XML_Char* s, int len) {
    AnswerMask& m = Of(u);
    m.Mark();
    if (m.capture_) {
      m.capture_->append(s, static_cast<size_t>(len));
      return;
    }
    m.EndRun();
    if (m.pieces_.empty() || m.pieces_.back().type != Type::kMarkup)
      m.Push(Type::kMarkup);
    m.pieces_.back().raw.append(s, static_cast<size_t>(len));
  }

  // Bytes of the answer read up to the end of the current event: what
  // follows a fault starts there.
  void Mark() {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at >= 0)
      consumed_ =
          std::max(consumed_, static_cast<size_t>(at) +
                                  static_cast<size_t>(std::max(
                                      0, XML_GetCurrentByteCount(parser_))));
  }

  void CaptureCurrent(std::string* into) {
    capture_ = into;
    XML_DefaultCurrent(parser_);
    capture_ = nullptr;
  }

  Kind Enclosing() const {
    return tracks_ > 0 ? Kind::kTrack : pans_ > 0 ? Kind::kPan : Kind::kNone;
  }

  Piece& Push(Type type) {
    pieces_.emplace_back();
    pieces_.back().type = type;
    return pieces_.back();
  }

  static void XMLCALL Start(void* u, const XML_Char* name,
                            const XML_Char** attributes) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.EndRun();
    Piece& p = m.Push(Type::kTag);
    p.name = name;
    for (const XML_Char** a = attributes; a[0]; a += 2)
      p.attributes.emplace_back(a[0], a[1]);
    m.CaptureCurrent(&p.raw);
    const Kind kind = KindOf(name);
    m.tracks_ += kind == Kind::kTrack;
    m.pans_ += kind == Kind::kPan;
    m.kinds_.push_back(kind);
    m.identifier_.push_back(NamesAnIdentifier(name));
  }

  static void XMLCALL End(void* u, const XML_Char*) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.EndRun();
    m.tracks_ -= m.kinds_.back() == Kind::kTrack;
    m.pans_ -= m.kinds_.back() == Kind::kPan;
    m.kinds_.pop_back();
    m.identifier_.pop_back();
    XML_DefaultCurrent(m.parser_);
  }

  static void XMLCALL Characters(void* u, const XML_Char* s, int len) {
    AnswerMask& m = Of(u);
    m.Mark();
    if (m.inCdata_) {
      m.pieces_.back().value.append(s, static_cast<size_t>(len));
      return;
    }
    if (!m.inRun_) {
      m.Push(Type::kText).kind = m.Enclosing();
      m.inRun_ = true;
    }
    Piece& p = m.pieces_.back();
    p.value.append(s, static_cast<size_t>(len));
    m.CaptureCurrent(&p.raw);
  }

  static void XMLCALL StartCdata(void* u) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.EndRun();
    m.Push(Type::kCdata).kind = m.Enclosing();
    m.inCdata_ = true;
  }

  static void XMLCALL EndCdata(void* u) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.inCdata_ = false;
    m.TakeIdentifier(m.pieces_.back().value);
  }

  static void XMLCALL Comment(void* u, const XML_Char* data) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.EndRun();
    Piece& p = m.Push(Type::kComment);
    p.value = data;
    p.kind = m.Enclosing();
  }

  static void XMLCALL Instruction(void* u, const XML_Char* target,
                                  const XML_Char* data) {
    AnswerMask& m = Of(u);
    m.Mark();
    m.EndRun();
    Piece& p = m.Push(Type::kInstruction);
    p.name = target;
    p.value = data;
    p.kind = m.Enclosing();
  }

  void EndRun() {
    if (inRun_) TakeIdentifier(pieces_.back().value);
    inRun_ = false;
  }

  void TakeIdentifier(const std::string& value) {
    if (!identifier_.empty() && identifier_.back())
      answerIds_.emplace_back(value);
  }

  static void Write(const Piece& p, const Numbers& ids, std::string& out) {
    switch (p.type) {
      case Type::kMarkup:
        out += p.raw;
        return;
      case Type::kText: {
        if (!MayNeedMask(p.value, p.kind)) {
          out += p.raw;
          return;
        }
        const std::string masked = MaskValue(p.value, p.kind, ids);
        if (masked == p.value) {
          out += p.raw;
        } else {
          text::AppendXmlEscaped(out, masked);
        }
        return;
      }
      case Type::kTag:
        WriteTag(p, ids, out);
        return;
      case Type::kCdata:
        Wrap(out, "<![CDATA[", MaskValue(p.value, p.kind, ids), "]]>");
        return;
      case Type::kComment:
        Wrap(out, "<!--", MaskValue(p.value, p.kind, ids), "-->");
        return;
      case Type::kInstruction:
        out.append("<?").append(p.name);
        if (!p.value.empty())
          out.append(" ").append(MaskValue(p.value, p.kind, ids));
        out.append("?>");
        return;
    }
  }

  static void Wrap(std::string& out, std::string_view open,
                   const std::string& inner, std::string_view close) {
    out.append(open).append(inner).append(close);
  }

  // A tag whose values are unchanged is written as it stands, another
  // anew from its name and values.
  static void WriteTag(const Piece& p, const Numbers& ids, std::string& out) {
    if (std::none_of(p.attributes.begin(), p.attributes.end(),
                     [](const auto& a) {
                       return MayNeedMask(a.second, KindOf(a.first));
                     })) {
      out += p.raw;
      return;
    }
    std::vector<std::string> masked;
    bool changed = false;
    for (const auto& [name, value] : p.attributes) {
      masked.push_back(MaskValue(value, KindOf(name), ids));
      changed = changed || masked.back() != value;
    }
    if (!changed) {
      out += p.raw;
      return;
    }
    out.append("<").append(p.name);
    for (size_t i = 0; i < masked.size(); ++i) {
      out.append(" ").append(p.attributes[i].first).append("=\"");
      text::AppendXmlEscaped(out, masked[i]);
      out.append("\"");
    }
    out += p.raw.size() >= 2 && p.raw.compare(p.raw.size() - 2, 2, "/>") == 0
               ? "/>"
               : ">";
  }

  XML_Parser parser_;
  std::vector<Piece> pieces_;
  std::string* capture_ = nullptr;
  size_t consumed_ = 0;
  bool inRun_ = false;
  bool inCdata_ = false;
  int tracks_ = 0, pans_ = 0;
  std::vector<Kind> kinds_;
  std::vector<bool> identifier_;
  std::vector<std::string> answerIds_;
};

// Every byte stored, changed or not: the loop then needs no branch.
void BlankLineBreaks(std::string& s, bool tabs) {
  const char tab = tabs ? '\t' : '\r';
  for (char& c : s) c = c == '\r' || c == '\n' || c == tab ? ' ' : c;
}

// A text in UTF-16, by its byte order mark or its first character '<'.
bool IsWide(std::string_view s, bool* bigEndian) {
  if (s.size() < 2) return false;
  const unsigned char a = static_cast<unsigned char>(s[0]);
  const unsigned char b = static_cast<unsigned char>(s[1]);
  *bigEndian = (a == 0xFE && b == 0xFF) || (a == 0 && b == '<');
  return *bigEndian || (a == 0xFF && b == 0xFE) || (a == '<' && b == 0);
}

}  // namespace

std::string MaskForTrafficLog(const std::string& answer,
                              const Identifiers& identifiers) {
  try {
    XmlParser parser;
    AnswerMask mask(parser);
    std::string tail;
    if (!parser.Parse(answer)) {
      bool bigEndian = false;
      const bool wide = IsWide(answer, &bigEndian);
      tail = MaskedTail(std::string_view(answer).substr(
                            std::min(mask.Consumed(), answer.size())),
                        wide, bigEndian);
    }
    // Last, the line as it stands: a reference's ';' and the digits after
    // it read as a track to whoever reads the log, whatever they decode to.
    return MaskTrackShapes(mask.Result(Views(identifiers), tail), false);
  } catch (...) {
    // Out of memory: better a line without the answer than card data.
    return {};
  }
}

std::string MaskLogLine(const std::string& line,
                        const Identifiers& identifiers) {
  try {
    std::string masked = MaskTrackShapes(line, true);
    ShortenCardNumbers(masked, Views(identifiers), false);
    return masked;
  } catch (...) {
    return {};
  }
}

std::string MaskForPos(const std::string& text,
                       const Identifiers& identifiers) {
  std::string masked = MaskLogLine(text, identifiers);
  BlankLineBreaks(masked, false);
  return masked;
}

std::string MaskReceipt(const std::string& receipt,
                        std::initializer_list<std::string_view> identifiers) {
  try {
    std::string masked = MaskTrackShapes(receipt, true);
    ShortenCardNumbers(masked, Numbers(identifiers), true);
    BlankLineBreaks(masked, true);
    return masked;
  } catch (...) {
    return {};
  }
}

bool HoldsCardData(const std::string& text) {
  return MaskTrackShapes(text, true) != text;
}

std::string MaskOutputValue(const std::string& value) {
  return HoldsCardData(value) ? std::string(kTrackMask) : value;
}

std::string MaskPan(const std::string& pan) {
  return HoldsCardData(pan) ? std::string(kTrackMask) : MaskedPanDigits(pan);
}
