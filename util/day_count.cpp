/*
 * Turns dates and times of day into integer counts and back, so that differences and validity
 * checks are plain arithmetic. DaysFromCivil and CivilFromDays handle the date; the millisecond
 * functions add the time of day, and MinutesBetween subtracts two such counts. Each day counts
 * 86400000 ms, clock changes ignored.
 */
#include "util/day_count.h"

namespace {
constexpr std::int64_t kMsPerDay = 86400000;

// Rounds down where C++ division cuts toward zero, so the rest stays at or above 0 before 1970: -1
// ms is day -1, rest 86399999, which reads 1969-12-31 23:59:59.999.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

// Eras of 400 years repeat exactly; March first makes the leap day the last
// day of a year.
std::int64_t DaysFromCivil(int year, int month, int day) {
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  std::int64_t era = FloorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  // Days before month mp, counted from March: April, mp 1, gives 155 / 5 = 31.
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int* year, int* month, int* day) {
  std::int64_t z = days + 719468;
  std::int64_t era = FloorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. An era's last day, 146096, becomes 145999 and
  // so year 399; undivided by that step it would come out as 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

bool IsCalendarDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  int y, m, d;
  // 2023-02-29 comes back as March 1, and 1 is not 29.
  CivilFromDays(DaysFromCivil(year, month, day), &y, &m, &d);
  return d == day;  // a day past the month's end counts into the next
}

std::int64_t MillisecondsOf(const platform::LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
         ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
}

platform::LocalTime LocalTimeFromMilliseconds(std::int64_t ms) {
  platform::LocalTime t;
  std::int64_t days = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - days * kMsPerDay;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.second = static_cast<int>(rest % 60);
  rest /= 60;
  t.minute = static_cast<int>(rest % 60);
  t.hour = static_cast<int>(rest / 60);
  return t;
}

// Whole milliseconds keep the truncation exact: a file written exactly 30
// minutes ago is 30 minutes old, never 29.999.
std::int64_t MinutesBetween(const platform::LocalTime& a,
                            const platform::LocalTime& b) {
  std::int64_t diff = MillisecondsOf(a) - MillisecondsOf(b);
  if (diff < 0) diff = -diff;
  return diff / 60000;
}
