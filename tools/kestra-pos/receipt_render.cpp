#include "tools/kestra-pos/receipt_render.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kestrapos {

namespace {

constexpr const char* kBoldOn = "\x1b[1m";
constexpr const char* kBoldOff = "\x1b[22m";

struct Segment {
  std::string text;
  bool bold = false;
};

struct Line {
  bool centred = false;
  bool alignmentTaken = false;  // set by the line's first character
  std::vector<Segment> segments;
  size_t Width() const {
    size_t w = 0;
    for (const Segment& s : segments) w += s.text.size();
    return w;
  }
};

// The tag at pos, or none.
enum class Tag { None, LineFeed, Left, Centre, Bold, Normal };

Tag TagAt(const std::string& s, size_t pos, size_t* length) {
  static const struct {
    const char* text;
    Tag tag;
  } kTags[] = {{"[LF]", Tag::LineFeed},
               {"[LEFT]", Tag::Left},
               {"[CENTRE]", Tag::Centre},
               {"[BOLD]", Tag::Bold},
               {"[NORMAL]", Tag::Normal}};
  // Near the end of the text compare sees only the characters left, so a cut-off tag such as
  // "[BOL" matches nothing and is printed. pos must not lie beyond the end, or compare throws.
  for (const auto& t : kTags) {
    const std::string tag = t.text;
    if (s.compare(pos, tag.size(), tag) == 0) {
      *length = tag.size();
      return t.tag;
    }
  }
  return Tag::None;
}

std::vector<Line> Parse(const std::string& markup) {
  std::vector<Line> lines(1);
  bool centred = false, bold = false;
  auto addChar = [&](char c) {
    Line& line = lines.back();
    if (!line.alignmentTaken) {
      line.centred = centred;
      line.alignmentTaken = true;
    }
    // A character opens a segment, a tag never does: "[BOLD][NORMAL]A" gives one plain segment and
    // no empty bold one. A line without segments is therefore an empty line.
    if (line.segments.empty() || line.segments.back().bold != bold)
      line.segments.push_back({"", bold});
    line.segments.back().text.push_back(c);
  };
  for (size_t i = 0; i < markup.size();) {
    size_t length = 0;
    switch (TagAt(markup, i, &length)) {
      case Tag::LineFeed:
        if (!lines.back().alignmentTaken) lines.back().centred = centred;
        // centred and bold carry on into the new line until another tag changes them.
        lines.emplace_back();
        break;
      case Tag::Left:
        centred = false;
        break;
      case Tag::Centre:
        centred = true;
        break;
      case Tag::Bold:
        bold = true;
        break;
      case Tag::Normal:
        bold = false;
        break;
      case Tag::None:
        addChar(markup[i]);
        length = 1;
        break;
    }
    i += length;
  }
  // Text after the last line feed is a line; nothing after it is not.
  if (lines.back().segments.empty()) lines.pop_back();
  return lines;
}

// A line wider than the paper, broken at its last blank within the width
// (or at the width, for a word longer than it), as a printer wraps it.
std::vector<Line> Wrapped(const Line& line, size_t width) {
  std::vector<std::pair<char, bool>> chars;
  for (const Segment& s : line.segments)
    for (char c : s.text) chars.emplace_back(c, s.bold);
  std::vector<Line> out;
  size_t start = 0;
  while (start < chars.size() || out.empty()) {
    // Blanks as wide as the paper before the text would print as a line of
    // nothing.
    size_t text = start;
    while (text < chars.size() && chars[text].first == ' ') ++text;
    if (text - start >= width && text < chars.size()) start = text;
    size_t end = std::min(chars.size(), start + width);
    size_t next = end;
    if (end < chars.size()) {
      // The last blank that ends some text; a run of blanks alone (a
      // label's padding) is not worth a line of its own.
      for (size_t i = end; i > start; --i) {
        if (chars[i - 1].first != ' ') continue;
        size_t text = i - 1;
        while (text > start && chars[text - 1].first == ' ') --text;
        if (text > start) {
          end = text;
          next = i;
          break;
        }
      }
    }
    Line piece;
    piece.centred = line.centred;
    piece.alignmentTaken = true;
    for (size_t i = start; i < end; ++i) {
      if (piece.segments.empty() ||
          piece.segments.back().bold != chars[i].second)
        piece.segments.push_back({"", chars[i].second});
      piece.segments.back().text += chars[i].first;
    }
    out.push_back(piece);
    // A continued line starts at its text, never with the blanks it was
    // broken at.
    while (next < chars.size() && chars[next].first == ' ') ++next;
    if (next >= chars.size()) break;
    start = next;
  }
  return out;
}

std::vector<std::string> Layout(const std::vector<Line>& lines, size_t width,
                                bool boldEscapes);

}  // namespace

std::vector<std::string> RenderReceipt(const std::string& markup,
                                       bool boldEscapes) {
  const std::vector<Line> lines = Parse(markup);
  size_t width = kReceiptWidth;
  for (const Line& l : lines) width = std::max(width, l.Width());
  return Layout(lines, width, boldEscapes);
}

std::vector<std::string> RenderReceiptToWidth(const std::string& markup,
                                              bool boldEscapes, size_t width) {
  // At width 0 Wrapped would take no character per round and never finish.
  width = std::max<size_t>(width, 1);
  std::vector<Line> lines;
  for (const Line& l : Parse(markup)) {
    if (l.Width() <= width) {
      lines.push_back(l);
      continue;
    }
    for (Line& piece : Wrapped(l, width)) lines.push_back(std::move(piece));
  }
  return Layout(lines, width, boldEscapes);
}

namespace {

std::vector<std::string> Layout(const std::vector<Line>& lines, size_t width,
                                bool boldEscapes) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Line& l : lines) {
    const size_t w = l.Width();
    // "TOTAL" on 38 columns gets (38 - 5) / 2 = 16 blanks before it and 17 after; the odd blank
    // goes to the right.
    const size_t before = l.centred ? (width - w) / 2 : 0;
    std::string printed(before, ' ');
    for (const Segment& s : l.segments) {
      // The escapes lengthen the string but not w, so the padding is counted from the printed text
      // alone.
      if (s.bold && boldEscapes)
        printed += kBoldOn + s.text + kBoldOff;
      else
        printed += s.text;
    }
    printed.append(width - w - before, ' ');
    out.push_back(printed);
  }
  return out;
}

}  // namespace

}  // namespace kestrapos
