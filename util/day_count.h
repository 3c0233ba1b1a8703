// Calendar arithmetic on local times, without the C library's time zones.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
std::int64_t DaysFromCivil(int year, int month, int day);
// The date of a day count, the inverse of DaysFromCivil.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day);

// Whether the day exists: 1 to 12 for the month, the month's length for
// the day, leap years included.
bool IsCalendarDate(int year, int month, int day);

// Milliseconds since 1970-01-01 00:00:00.000 of a local time, and back.
std::int64_t MillisecondsOf(const platform::LocalTime& t);
platform::LocalTime LocalTimeFromMilliseconds(std::int64_t ms);

// Whole minutes between two local times, whichever is later, truncated.
std::int64_t MinutesBetween(const platform::LocalTime& a,
                            const platform::LocalTime& b);
