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

// The three separators as read in the current hold. Plain arrays: a
// thread's copy has nothing to destroy at its end. Windows allows at most
// three characters for each.
struct HeldSeparator {
  char text[16];
  unsigned char size;
};
struct HeldSeparators {
  std::uint64_t hold;
  HeldSeparator date, time, decimal;
};
thread_local HeldSeparators held = {};

void Keep(HeldSeparator& into, const std::string& value) {
  into.size = static_cast<unsigned char>(
      value.size() < sizeof into.text ? value.size() : sizeof into.text);
  value.copy(into.text, into.size);
}

// Each separator: its setting, the text where there is none, where it is
// held.
struct SeparatorKind {
  LCTYPE what;
  const char* fallback;
  HeldSeparator HeldSeparators::*held;
};
constexpr SeparatorKind kDate{LOCALE_SDATE, "/", &HeldSeparators::date};
constexpr SeparatorKind kTime{LOCALE_STIME, ":", &HeldSeparators::time};
constexpr SeparatorKind kDecimal{LOCALE_SDECIMAL, ".",
                                 &HeldSeparators::decimal};

std::string Separator(const SeparatorKind& kind) {
  const std::uint64_t hold = CurrentRegionalHold();
  if (hold == 0) return LocaleInfo(kind.what, kind.fallback);
  if (held.hold != hold) {
    for (const SeparatorKind* k : {&kDate, &kTime, &kDecimal})
      Keep(held.*(k->held), LocaleInfo(k->what, k->fallback));
    held.hold = hold;
  }
  const HeldSeparator& s = held.*(kind.held);
  return std::string(s.text, s.size);
}

}  // namespace

std::string DateSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->dateSeparator;
  return Separator(kDate);
}

std::string TimeSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->timeSeparator;
  return Separator(kTime);
}

void DateAndTimeSeparators(std::string* date, std::string* time) {
  *date = DateSeparator();
  *time = TimeSeparator();
}

std::string DecimalSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->decimalSeparator;
  return Separator(kDecimal);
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
