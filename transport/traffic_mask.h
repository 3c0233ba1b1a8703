// The safe form of a switch answer for the traffic log.
#pragma once

#include <string>

// Track elements (track1, track2, track3, any prefix and letter case) get
// "Encrypted Data" as their content, and so do attributes of those names;
// the digits of a pan element or attribute holding more than ten of them
// become '*' except the first six and the last four. Track-shaped texts
// anywhere (';' card number '=' ..., '%B' card number '^' ...) become
// "Encrypted Data" as well. A plain scan of the tags, linear in the answer's
// length; never throws.
std::string MaskForTrafficLog(const std::string& answer);

// The same for any line of the module log or the traffic log.
std::string MaskLogLine(const std::string& line);
