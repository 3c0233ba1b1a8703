// Regional settings on POSIX: read from the environment's locale (LANG,
// LC_*) through a locale object of our own, so the process's global locale,
// which belongs to the host program, is never changed.
#include <langinfo.h>
#include <locale.h>
#include <monetary.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/regional_common.h"

namespace platform {

namespace {

// The text between the first two conversions of a date or time format
// ("%d.%m.%Y" gives ".", "%d. %m. %Y" gives ". "), or fallback when there
// is none.
std::string SeparatorOf(const std::string& format, const char* fallback) {
  bool afterConversion = false;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      size_t end = format.find('%', i);
      if (afterConversion && end != std::string::npos)
        return format.substr(i, end - i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    ++i;
    // Flags and modifiers, then the conversion letter.
    while (i < format.size() &&
           std::string("EO-_0^#").find(format[i]) != std::string::npos)
      ++i;
    ++i;
    afterConversion = true;
  }
  return fallback;
}

// The user's locale, freed when it leaves scope.
class UserLocale {
 public:
  UserLocale()
      : locale_(::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
    // An environment naming a locale that is not installed: use "C".
    if (locale_ == static_cast<locale_t>(0))
      locale_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Worked out once: every log line's time stamp needs them.
    dateSeparator_ = SeparatorOf(Info(D_FMT), "/");
    timeSeparator_ = SeparatorOf(Info(T_FMT), ":");
    const std::string radix = Info(RADIXCHAR);
    decimalSeparator_ = radix.empty() ? std::string(".") : radix;
  }
  ~UserLocale() {
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;
  bool ok() const { return locale_ != static_cast<locale_t>(0); }
  locale_t get() const { return locale_; }
  std::string Info(nl_item item) const {
    if (!ok()) return std::string();
    const char* s = ::nl_langinfo_l(item, locale_);
    return s ? std::string(s) : std::string();
  }
  const std::string& DateSeparator() const { return dateSeparator_; }
  const std::string& TimeSeparator() const { return timeSeparator_; }
  const std::string& DecimalSeparator() const { return decimalSeparator_; }

 private:
  locale_t locale_;
  std::string dateSeparator_;
  std::string timeSeparator_;
  std::string decimalSeparator_;
};

// Making a locale reads its files, so each thread keeps the last one and makes
// it again only when the variables that choose it change.
const UserLocale& CurrentUserLocale() {
  // The first of each name, as getenv finds it, in one pass over the
  // environment rather than one per name: this runs for every log line.
  static constexpr std::string_view kNames[] = {
      "LC_ALL=",  "LC_CTYPE=",    "LC_NUMERIC=",
      "LC_TIME=", "LC_MONETARY=", "LANG="};
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  struct Cached {
    std::string values[kCount];
    bool present[kCount] = {};
    std::unique_ptr<UserLocale> locale;
    std::uint64_t hold = 0;  // the hold the variables were last compared in
  };
  thread_local Cached cached;
  const std::uint64_t hold = CurrentRegionalHold();
  if (hold != 0 && cached.hold == hold && cached.locale) return *cached.locale;
  const char* values[kCount] = {};
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* e = *entry;
    if (e[0] != 'L') continue;
    for (size_t i = 0; i < kCount; ++i)
      if (!values[i] &&
          std::strncmp(e, kNames[i].data(), kNames[i].size()) == 0) {
        values[i] = e + kNames[i].size();
        break;
      }
  }
  bool same = cached.locale != nullptr;
  for (size_t i = 0; same && i < kCount; ++i)
    same = (values[i] != nullptr) == cached.present[i] &&
           (!values[i] || cached.values[i] == values[i]);
  if (!same) {
    cached.locale = std::make_unique<UserLocale>();
    for (size_t i = 0; i < kCount; ++i) {
      cached.present[i] = values[i] != nullptr;
      cached.values[i] = values[i] ? values[i] : "";
    }
  }
  cached.hold = hold;
  return *cached.locale;
}

}  // namespace

std::string DateSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->dateSeparator;
  return CurrentUserLocale().DateSeparator();
}

std::string TimeSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->timeSeparator;
  return CurrentUserLocale().TimeSeparator();
}

void DateAndTimeSeparators(std::string* date, std::string* time) {
  if (auto* pinned = PinnedRegionalSettings()) {
    *date = pinned->dateSeparator;
    *time = pinned->timeSeparator;
    return;
  }
  const UserLocale& locale = CurrentUserLocale();
  *date = locale.DateSeparator();
  *time = locale.TimeSeparator();
}

std::string DecimalSeparator() {
  if (auto* pinned = PinnedRegionalSettings()) return pinned->decimalSeparator;
  return CurrentUserLocale().DecimalSeparator();
}

std::string FormatMoney(double amount) {
  if (auto* pinned = PinnedRegionalSettings())
    return FormatMoneyWith(amount, *pinned);
  const UserLocale& locale = CurrentUserLocale();
  char buf[128];
  if (locale.ok()) {
    ssize_t n = ::strfmon_l(buf, sizeof buf, locale.get(), "%.2n", amount);
    if (n >= 0) return std::string(buf, static_cast<size_t>(n));
  }
  RegionalSettings plain;
  plain.thousandsSeparator.clear();
  return FormatMoneyWith(amount, plain);
}

}  // namespace platform
