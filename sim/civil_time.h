// Calendar arithmetic for the simulated controller clock. The controller keeps
// local civil time with no zone, so everything here counts seconds since
// 1970-01-01 00:00:00 of that civil calendar.
#pragma once

#include <cstdint>

namespace rt8100::sim {

struct CivilDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
std::int64_t DaysFromCivil(int year, int month, int day);
CivilDateTime CivilFromSeconds(std::int64_t seconds);
std::int64_t SecondsFromCivil(const CivilDateTime& t);

bool IsValidDate(int year, int month, int day);
// Monday 1 .. Sunday 7.
int WeekdayOfDay(std::int64_t days);

// The PC's local time now, as civil seconds.
std::int64_t LocalNowSeconds();
// A monotonic millisecond count for timers that must not jump with the clock.
std::int64_t MonotonicMs();

}  // namespace rt8100::sim
