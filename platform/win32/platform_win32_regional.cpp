// Regional settings on Windows: the user's settings through GetLocaleInfoA
// and GetCurrencyFormatA.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

std::optional<RegionalSettings>& Pinned() {
  static std::optional<RegionalSettings> pinned;
  return pinned;
}

std::string LocaleInfo(LCTYPE what, const char* fallback) {
  char buf[64];
  int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, what, buf, sizeof buf);
  if (n <= 1) return fallback;  // n counts the terminating zero
  return std::string(buf, static_cast<size_t>(n - 1));
}

std::string GroupedAmount(double amount, const RegionalSettings& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(amount));
  std::string digits = buf;
  size_t dot = digits.find_first_of(".,");
  std::string whole = digits.substr(0, dot);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += r.thousandsSeparator;
    grouped += whole[i];
  }
  bool negative = std::signbit(amount) && digits != "0.00";
  return (negative ? "-" : "") + r.currencySymbol + grouped +
         r.decimalSeparator + digits.substr(dot + 1);
}

}  // namespace

std::string DateSeparator() {
  if (Pinned()) return Pinned()->dateSeparator;
  return LocaleInfo(LOCALE_SDATE, "/");
}

std::string TimeSeparator() {
  if (Pinned()) return Pinned()->timeSeparator;
  return LocaleInfo(LOCALE_STIME, ":");
}

std::string DecimalSeparator() {
  if (Pinned()) return Pinned()->decimalSeparator;
  return LocaleInfo(LOCALE_SDECIMAL, ".");
}

std::string FormatMoney(double amount) {
  if (Pinned()) return GroupedAmount(amount, *Pinned());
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
  return GroupedAmount(amount, plain);
}

void OverrideRegionalSettingsForTesting(const RegionalSettings* settings) {
  if (settings)
    Pinned() = *settings;
  else
    Pinned().reset();
}

}  // namespace platform
