// The safe form of a switch answer for the traffic log.
#pragma once

#include <string>

// Track elements (track1, track2, track3, any prefix and letter case) get
// "Encrypted Data" as their content; the digits of a pan element holding more
// than ten of them become '*' except the first six and the last four. A plain
// scan of the tags, linear in the answer's length; never throws.
std::string MaskForTrafficLog(const std::string& answer);
