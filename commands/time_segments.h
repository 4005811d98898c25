// Access time segments, holidays and weekly rest days.
//
// Segment lists travel as text: each pair of characters becomes one byte on
// the wire, and readers deliver the reply text as it stands. Out-parameters
// are written only when the result is 0.
#pragma once

#include <string>
#include <string_view>

#include "link/link.h"

namespace rt8100 {

// `TimeSegment`: one period of a day as 8 hex characters, start hour, start
// minute, end hour, end minute, each two BCD digits (08:30-17:45 is
// "08301745").
using TimeSegment = std::string;
inline constexpr std::string_view kSegmentNotInUse = "FFFFFFFF";
inline constexpr std::string_view kSegmentWholeDay = "00002359";
inline constexpr int kSegmentChars = 8;

// `SegmentList`: consecutive segments; 4 segments (32 characters) for a
// workday group and the day sets, 6 (48 characters) for one day of a week group.
using SegmentList = std::string;
inline constexpr int kDaySetSegments = 4;
inline constexpr int kWeekDaySegments = 6;

// `SegmentText`: segment k (from 0) of a list shown as "HH:MM->HH:MM；" with
// the characters copied as they stand ("FF:FF->FF:FF；" when not in use).
// Empty when the list holds no complete segment k.
std::string SegmentText(std::string_view list, int k);
// Every complete segment of the list, in a row.
std::string SegmentListText(std::string_view list);

// Day-set kinds of ReadNonWorkdaySegments and its siblings (the selector byte).
inline constexpr int kNonWorkdaySet = 1;
inline constexpr int kOpenSet = 5;
inline constexpr int kPasswordSet = 6;
inline constexpr int kClosedSet = 7;
inline constexpr int kMonitorSet = 8;

// Set commands; a segment text of the wrong length gives -3 and sends nothing.
// Workday groups count from 1 (1-4); week groups from 1 (1-16, sent as
// group - 1); weekdays Monday 1 ... Sunday 7. Numbers go out as their low
// 8 bits, unchecked.
CommandResult SetWorkdaySegments(Link& link, ControllerAddress address, int group,
                                 const SegmentList& segments);  // 32 characters
CommandResult SetNonWorkdaySegments(Link& link, ControllerAddress address,
                                    const SegmentList& segments);  // 32 characters
CommandResult SetWeekSegments(Link& link, ControllerAddress address, int group, int weekday,
                              const SegmentList& segments);  // 48 characters
CommandResult SetRestDays(Link& link, ControllerAddress address, int day1, int day2);
// 226 when the controller already holds 40 holidays.
CommandResult SetHoliday(Link& link, ControllerAddress address, int month, int day);
// 228 the list is empty, 229 no such holiday.
CommandResult DeleteHoliday(Link& link, ControllerAddress address, int month, int day);
CommandResult DeleteAllHolidays(Link& link, ControllerAddress address);

// Read commands: replies of exactly 32 (week: 48) characters, else -3.
CommandResult ReadWorkdaySegments(Link& link, ControllerAddress address, int group,
                                  SegmentList& segments);
CommandResult ReadNonWorkdaySegments(Link& link, ControllerAddress address, SegmentList& segments);
CommandResult ReadOpenSegments(Link& link, ControllerAddress address, SegmentList& segments);
CommandResult ReadPasswordSegments(Link& link, ControllerAddress address, SegmentList& segments);
// Accepts 32 characters or more and delivers the whole reply; callers use its
// first 32 characters.
CommandResult ReadClosedSegments(Link& link, ControllerAddress address, SegmentList& segments);
CommandResult ReadMonitorSegments(Link& link, ControllerAddress address, SegmentList& segments);
CommandResult ReadWeekSegments(Link& link, ControllerAddress address, int group, int weekday,
                               SegmentList& segments);
// Exactly 4 characters, else -3.
CommandResult ReadRestDays(Link& link, ControllerAddress address, int& day1, int& day2);
// At least 2 characters, else -3. `holidays` is the rest of the reply, 4
// characters per holiday (month then day, two BCD digits each), as it stands;
// it may hold fewer entries than `count` says.
CommandResult ReadHolidays(Link& link, ControllerAddress address, int& count,
                           std::string& holidays);

}  // namespace rt8100
