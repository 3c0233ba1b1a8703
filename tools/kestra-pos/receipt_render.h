// A receipt's printer mark-up laid out as the printer would print it.
#pragma once

#include <string>
#include <vector>

namespace kestrapos {

inline constexpr size_t kReceiptWidth = 38;

// One printed line per "[LF]" (and one for text after the last), each padded
// with blanks to the receipt's width: 38, or the longest line when wider.
// "[CENTRE]" centres, "[LEFT]" aligns left; a line takes the alignment in
// force at its first character. With boldEscapes, "[BOLD]" text is wrapped
// in ANSI bold escapes, opened and closed within each line; without, the
// weight is dropped. Any other bracketed text is printed as it stands.
std::vector<std::string> RenderReceipt(const std::string& markup,
                                       bool boldEscapes);

// The same on paper of a given width: every line padded to it, a longer
// line wrapped at its last blank within the width (or cut at the width).
std::vector<std::string> RenderReceiptToWidth(const std::string& markup,
                                              bool boldEscapes, size_t width);

}  // namespace kestrapos
