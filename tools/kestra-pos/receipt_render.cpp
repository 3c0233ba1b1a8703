#include "tools/kestra-pos/receipt_render.h"

#include <algorithm>
#include <string>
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
    if (line.segments.empty() || line.segments.back().bold != bold)
      line.segments.push_back({"", bold});
    line.segments.back().text.push_back(c);
  };
  for (size_t i = 0; i < markup.size();) {
    size_t length = 0;
    switch (TagAt(markup, i, &length)) {
      case Tag::LineFeed:
        if (!lines.back().alignmentTaken) lines.back().centred = centred;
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

}  // namespace

std::vector<std::string> RenderReceipt(const std::string& markup,
                                       bool boldEscapes) {
  const std::vector<Line> lines = Parse(markup);
  size_t width = kReceiptWidth;
  for (const Line& l : lines) width = std::max(width, l.Width());

  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Line& l : lines) {
    const size_t w = l.Width();
    const size_t before = l.centred ? (width - w) / 2 : 0;
    std::string printed(before, ' ');
    for (const Segment& s : l.segments) {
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

}  // namespace kestrapos
