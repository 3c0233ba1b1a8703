// A check on what the masking lets out, written apart from it: no decoding,
// only the two shapes no masked text may show as they stand. Track 2: ';'
// 12 to 19 digits '=' four digits. Track 1: 'B' 12 to 19 digits '^'.
#pragma once

#include <cstddef>
#include <string_view>

inline bool ShowsATrack(std::string_view s) {
  auto digitsFrom = [&](size_t i) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j - i;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ';' && s[i] != 'B') continue;
    const size_t n = digitsFrom(i + 1);
    // A card number is 12 to 19 digits: a longer run is none.
    if (n < 12 || n > 19 || i + 1 + n >= s.size()) continue;
    const char separator = s[i + 1 + n];
    if (s[i] == 'B' && separator == '^') return true;
    if (s[i] == ';' && separator == '=' && digitsFrom(i + 2 + n) >= 4)
      return true;
  }
  return false;
}
