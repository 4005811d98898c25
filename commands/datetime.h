// Calendar dates and times of day as the controller's commands carry them,
// with the few helpers the commands and their callers share.
//
// Plain values, no time zone: the controller's clock has none. The "zero
// date" 1899-12-30 is what a command delivers when a reply holds a date that
// does not exist; callers show it as it stands.
#pragma once

#include <charconv>
#include <ctime>
#include <string>
#include <string_view>

namespace rt8100 {

struct Date {
  int year = 1899;
  int month = 12;
  int day = 30;
  friend bool operator==(const Date&, const Date&) = default;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The date delivered in place of one that does not exist.
inline constexpr Date kZeroDate{1899, 12, 30};

inline bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Years 1..9999 of the proleptic Gregorian calendar.
inline bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}
inline bool IsValidDate(const Date& d) {
  return IsValidDate(d.year, d.month, d.day);
}

inline bool IsValidTime(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}
inline bool IsValidTime(const TimeOfDay& t) {
  return IsValidTime(t.hour, t.minute, t.second);
}

// Monday 1 ... Saturday 6, Sunday 7, as the controller numbers weekdays.
// Meant for valid dates.
inline int IsoWeekday(const Date& d) {
  // Sakamoto's method: 0 = Sunday.
  static constexpr int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = d.year - (d.month < 3 ? 1 : 0);
  int w = (y + y / 4 - y / 100 + y / 400 + kOffset[(d.month - 1) % 12] + d.day) % 7;
  return w == 0 ? 7 : w;
}

namespace datetime_detail {
inline void AppendPadded(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}
// Exactly `width` decimal digits.
inline bool ReadDigits(std::string_view text, int width, int& value) {
  if (static_cast<int>(text.size()) != width) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return true;
}
}  // namespace datetime_detail

// YYYY-MM-DD.
inline std::string FormatDate(const Date& d) {
  std::string out;
  datetime_detail::AppendPadded(out, d.year, 4);
  out += '-';
  datetime_detail::AppendPadded(out, d.month, 2);
  out += '-';
  datetime_detail::AppendPadded(out, d.day, 2);
  return out;
}

// HH:MM:SS.
inline std::string FormatTime(const TimeOfDay& t) {
  std::string out;
  datetime_detail::AppendPadded(out, t.hour, 2);
  out += ':';
  datetime_detail::AppendPadded(out, t.minute, 2);
  out += ':';
  datetime_detail::AppendPadded(out, t.second, 2);
  return out;
}

// Exactly YYYY-MM-DD naming an existing date; false leaves `out` unchanged.
inline bool ParseDate(std::string_view text, Date& out) {
  Date d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!datetime_detail::ReadDigits(text.substr(0, 4), 4, d.year) ||
      !datetime_detail::ReadDigits(text.substr(5, 2), 2, d.month) ||
      !datetime_detail::ReadDigits(text.substr(8, 2), 2, d.day) || !IsValidDate(d)) {
    return false;
  }
  out = d;
  return true;
}

// Exactly HH:MM:SS naming a valid time of day; false leaves `out` unchanged.
inline bool ParseTime(std::string_view text, TimeOfDay& out) {
  TimeOfDay t;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  if (!datetime_detail::ReadDigits(text.substr(0, 2), 2, t.hour) ||
      !datetime_detail::ReadDigits(text.substr(3, 2), 2, t.minute) ||
      !datetime_detail::ReadDigits(text.substr(6, 2), 2, t.second) || !IsValidTime(t)) {
    return false;
  }
  out = t;
  return true;
}

// The system's current local date and time (whole seconds).
inline void CurrentDateTime(Date& date, TimeOfDay& time) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  date = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  time = TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace rt8100
