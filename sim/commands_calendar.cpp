// Access time segments, holidays and rest days.
#include <algorithm>

#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

// A segment byte is a BCD hour or minute, or 0xFF in a segment not in use.
bool ValidSegmentBytes(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0xFF || IsBcd(b); });
}

// Checks all bytes before copying, so a refused command leaves the stored set as it was and
// records no change. The copy runs for as many bytes as were sent, not for N, so the command's
// length in the table must leave no more than N bytes after the selector bytes.
template <std::size_t N>
Reply StoreSegments(Controller& c, std::array<std::uint8_t, N>& target,
                    std::span<const std::uint8_t> bytes, SimTime now) {
  if (!ValidSegmentBytes(bytes)) return Reply::Code(rtn::kData);
  std::copy(bytes.begin(), bytes.end(), target.begin());
  c.AddChangeRecord(change::kSegments, now);
  return {};
}

// Groups count from 1 in the command and from 0 in the array, so group 1 is stored in workday[0].
Reply SetWorkdaySegments(Controller& c, const CommandArgs& a) {
  const int group = a.bytes[0];
  if (group < 1 || group > Calendar::kWorkdayGroups) return Reply::Code(rtn::kData);
  return StoreSegments(c, c.calendar.workday[group - 1], a.bytes.subspan(1), a.now);
}

// The console sends kind 1 (non-workday); the other day sets take the same
// command so that they can be given values too.
Reply SetDaySetSegments(Controller& c, const CommandArgs& a) {
  // The kind byte picks the set. A null result means that the kind has no set, and it is answered
  // as bad data.
  Segments4* set = c.calendar.DaySet(a.bytes[0]);
  if (set == nullptr) return Reply::Code(rtn::kData);
  return StoreSegments(c, *set, a.bytes.subspan(1), a.now);
}

Reply SetWeekSegments(Controller& c, const CommandArgs& a) {
  const int group = a.bytes[0];  // counted from 0
  const int weekday = a.bytes[1];
  // The group is an index already, while the weekday runs from 1 to 7 and is shifted by one: group
  // 0, weekday 7 lands in week[0][6]. A byte cannot be negative, so the group needs just the upper
  // bound.
  if (group >= Calendar::kWeekGroups || weekday < 1 || weekday > 7) return Reply::Code(rtn::kData);
  return StoreSegments(c, c.calendar.week[group][weekday - 1], a.bytes.subspan(2), a.now);
}

Reply SetRestDays(Controller& c, const CommandArgs& a) {
  // Stored as sent: 255 is how the initialisation writes "no rest day".
  c.calendar.rest_days = {a.bytes[0], a.bytes[1]};
  // Rest days share the change mask of the holiday list.
  c.AddChangeRecord(change::kHolidays, a.now);
  return {};
}

bool ValidHoliday(std::uint8_t month, std::uint8_t day) {
  // The digit test has to come before BcdValue, which would turn a day byte of 0x1A into 20 and
  // let it pass as a real date.
  if (!IsBcd(month) || !IsBcd(day)) return false;
  // Any year: 29 February is a holiday in the years that have it.
  return IsValidDate(2000, BcdValue(month), BcdValue(day));
}

Reply SetHoliday(Controller& c, const CommandArgs& a) {
  const std::array<std::uint8_t, 2> h = {a.bytes[0], a.bytes[1]};
  if (!ValidHoliday(h[0], h[1])) return Reply::Code(rtn::kData);
  auto& list = c.calendar.holidays;
  // A duplicate is answered as success without a change record. Because this test comes before the
  // size test, repeating a listed date succeeds even when the list is full.
  if (std::find(list.begin(), list.end(), h) != list.end()) return {};  // already listed
  if (static_cast<int>(list.size()) >= Calendar::kMaxHolidays) return Reply::Code(rtn::kFull);
  list.push_back(h);
  c.AddChangeRecord(change::kHolidays, a.now);
  return {};
}

// Month and day 0 stand for all holidays.
Reply DeleteHoliday(Controller& c, const CommandArgs& a) {
  auto& list = c.calendar.holidays;
  const std::array<std::uint8_t, 2> h = {a.bytes[0], a.bytes[1]};
  const bool all = h[0] == 0 && h[1] == 0;
  // The 0, 0 form has to skip the date check, as month 0 would fail it. A malformed date is
  // reported as bad data even if the list is empty.
  if (!all && !ValidHoliday(h[0], h[1])) return Reply::Code(rtn::kData);
  // An empty list gets its own code, also for a request to delete all, so a change is recorded
  // only when something was removed.
  if (list.empty()) return Reply::Code(rtn::kEmpty);
  if (all) {
    list.clear();
  } else {
    const auto it = std::find(list.begin(), list.end(), h);
    if (it == list.end()) return Reply::Code(rtn::kNoItem);
    list.erase(it);
  }
  c.AddChangeRecord(change::kHolidays, a.now);
  return {};
}

// Answers with the stored bytes alone; the group number is not repeated in the reply. Unused
// segments come back as the 0xFF bytes that were written.
Reply ReadWorkdaySegments(Controller& c, const CommandArgs& a) {
  const int group = a.bytes[0];
  if (group < 1 || group > Calendar::kWorkdayGroups) return Reply::Code(rtn::kData);
  const auto& s = c.calendar.workday[group - 1];
  return {rtn::kOk, {s.begin(), s.end()}};
}

Reply ReadDaySetSegments(Controller& c, const CommandArgs& a) {
  const Segments4* set = c.calendar.DaySet(a.bytes[0]);
  if (set == nullptr) return Reply::Code(rtn::kData);
  return {rtn::kOk, {set->begin(), set->end()}};
}

// Takes the same group and weekday numbering as SetWeekSegments, so a reader gets back what was
// stored under the same two bytes. The two range checks must stay alike.
Reply ReadWeekSegments(Controller& c, const CommandArgs& a) {
  const int group = a.bytes[0];
  const int weekday = a.bytes[1];
  if (group >= Calendar::kWeekGroups || weekday < 1 || weekday > 7) return Reply::Code(rtn::kData);
  const auto& s = c.calendar.week[group][weekday - 1];
  return {rtn::kOk, {s.begin(), s.end()}};
}

Reply ReadRestDays(Controller& c, const CommandArgs&) {
  return {rtn::kOk, {c.calendar.rest_days[0], c.calendar.rest_days[1]}};
}

// The reply is a count byte followed by month and day pairs in the order in which they were added.
// Two holidays give 5 bytes, and an empty list gives a single 0.
Reply ReadHolidays(Controller& c, const CommandArgs&) {
  Reply r;
  r.info.push_back(static_cast<std::uint8_t>(c.calendar.holidays.size()));
  for (const auto& h : c.calendar.holidays) Put(r.info, h);
  return r;
}

// The third column counts the two command bytes plus the arguments. SetWorkdaySegments has 19: two
// command bytes, the group and 16 segment bytes. SetWeekSegments has 28, because two selector
// bytes come before 24 segment bytes. The handlers index their arguments without checking the
// size, so a length here must cover every byte its handler reads. Writing needs a log-on, reading
// does not.
constexpr CommandEntry kCalendarCommands[] = {
    {0xF1, 0xE1, 19, Access::kLogOn, "SetWorkdaySegments", SetWorkdaySegments},
    {0xF1, 0xE2, 19, Access::kLogOn, "SetNonWorkdaySegments", SetDaySetSegments},
    {0xF1, 0xF1, 28, Access::kLogOn, "SetWeekSegments", SetWeekSegments},
    {0xF1, 0xEA, 4, Access::kLogOn, "SetRestDays", SetRestDays},
    {0xF1, 0xEB, 4, Access::kLogOn, "SetHoliday", SetHoliday},
    {0xF1, 0xEC, 4, Access::kLogOn, "DeleteHoliday/DeleteAllHolidays", DeleteHoliday},
    {0xF2, 0xE3, 3, Access::kFree, "ReadWorkdaySegments", ReadWorkdaySegments},
    {0xF2, 0xE4, 3, Access::kFree, "ReadNonWorkday/Open/Password/Closed/MonitorSegments",
     ReadDaySetSegments},
    {0xF2, 0xEB, 4, Access::kFree, "ReadWeekSegments", ReadWeekSegments},
    {0xF2, 0xE9, 3, Access::kFree, "ReadRestDays", ReadRestDays},
    {0xF2, 0xEA, 3, Access::kFree, "ReadHolidays", ReadHolidays},
};

}  // namespace

std::span<const CommandEntry> CalendarCommands() {
  // The span points into the constant table, which lives as long as the program, so callers may
  // keep it.
  return kCalendarCommands;
}

}  // namespace rt8100::sim
