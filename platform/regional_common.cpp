// Only operating-system independent code here.
#include "platform/regional_common.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace platform {

namespace {

std::optional<RegionalSettings>& Pinned() {
  static std::optional<RegionalSettings> pinned;
  return pinned;
}

// Plain numbers: a thread's own, with nothing to destroy at its end.
thread_local unsigned holdDepth = 0;
thread_local std::uint64_t holdNumber = 0;
thread_local std::uint64_t holdsOpened = 0;

}  // namespace

RegionalSettingsHold::RegionalSettingsHold() {
  if (holdDepth++ == 0) {
    // 64 bits: no thread opens that many holds, so a number is never
    // reused, and 0 stays "none".
    holdNumber = ++holdsOpened;
  }
}

RegionalSettingsHold::~RegionalSettingsHold() {
  if (--holdDepth == 0) holdNumber = 0;
}

std::uint64_t CurrentRegionalHold() { return holdNumber; }

const RegionalSettings* PinnedRegionalSettings() {
  return Pinned() ? &*Pinned() : nullptr;
}

void OverrideRegionalSettingsForTesting(const RegionalSettings* settings) {
  if (settings)
    Pinned() = *settings;
  else
    Pinned().reset();
}

std::string FormatMoneyWith(double amount, const RegionalSettings& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(amount));
  std::string digits = buf;
  // The C library may write its own locale's point.
  size_t dot = digits.find_first_of(".,");
  std::string whole = digits.substr(0, dot);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += r.thousandsSeparator;
    grouped += whole[i];
  }
  bool negative = std::signbit(amount) &&
                  digits.find_first_not_of("0.,") != std::string::npos;
  return (negative ? "-" : "") + r.currencySymbol + grouped +
         r.decimalSeparator + digits.substr(dot + 1);
}

}  // namespace platform
