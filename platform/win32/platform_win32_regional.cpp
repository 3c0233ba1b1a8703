// Regional settings on Windows: the user's settings through GetLocaleInfoA
// and GetCurrencyFormatA.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/regional_common.h"

namespace platform {

namespace {

std::string LocaleInfo(LCTYPE what, const char* fallback) {
  char buf[64];
  int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, what, buf, sizeof buf);
  if (n <= 1) return fallback;  // n counts the terminating zero
  return std::string(buf, static_cast<size_t>(n - 1));
}

}  // namespace

std::string DateSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->dateSeparator;
  return LocaleInfo(LOCALE_SDATE, "/");
}

std::string TimeSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->timeSeparator;
  return LocaleInfo(LOCALE_STIME, ":");
}

void DateAndTimeSeparators(std::string* date, std::string* time) {
  *date = DateSeparator();
  *time = TimeSeparator();
}

std::string DecimalSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->decimalSeparator;
  return LocaleInfo(LOCALE_SDECIMAL, ".");
}

std::string FormatMoney(double amount) {
  if (auto* pinned = PinnedRegionalSettings())
    return FormatMoneyWith(amount, *pinned);
  // GetCurrencyFormatA takes the amount as plain digits with a '.' point.
  char number[64];
  std::snprintf(number, sizeof number, "%.2f", amount);
  for (char* p = number; *p; ++p)
    if (*p == ',') *p = '.';
  char buf[128];
  int n = ::GetCurrencyFormatA(LOCALE_USER_DEFAULT, 0, number, nullptr, buf,
                               sizeof buf);
  if (n > 1) return std::string(buf, static_cast<size_t>(n - 1));
  RegionalSettings plain;
  plain.thousandsSeparator.clear();
  return FormatMoneyWith(amount, plain);
}

}  // namespace platform
