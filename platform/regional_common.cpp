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
thread_local unsigned holdNumber = 0;
thread_local unsigned holdsOpened = 0;

}  // namespace

RegionalSettingsHold::RegionalSettingsHold() {
  if (holdDepth++ == 0) {
    holdNumber = ++holdsOpened;
    if (holdNumber == 0) holdNumber = ++holdsOpened;  // 0 means none
  }
}

RegionalSettingsHold::~RegionalSettingsHold() {
  if (--holdDepth == 0) holdNumber = 0;
}

unsigned CurrentRegionalHold() { return holdNumber; }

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
