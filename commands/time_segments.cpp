/*
 * Moves access time tables between segment text and the controller. Setters that take a list check
 * its length, then pack each character pair into a byte; readers hand the reply text back
 * unparsed. The segment readers all finish in TakeSegments, which assigns the list only after the
 * result and length checks, and the day-set readers share one command that differs by a selector
 * byte. No state is kept here between calls.
 */
#include "commands/time_segments.h"

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

// A type byte means something only together with its group: 0xEA sets rest days under kSetGroup
// but reads holidays under kReadGroup, and 0xEB serves set-holiday and read-week in the same way.
constexpr std::uint8_t kSetWorkdayType = 0xE1;
constexpr std::uint8_t kSetNonWorkdayType = 0xE2;
constexpr std::uint8_t kSetWeekType = 0xF1;
constexpr std::uint8_t kSetRestDaysType = 0xEA;
constexpr std::uint8_t kSetHolidayType = 0xEB;
// One holiday, or all of them with month and day 0.
constexpr std::uint8_t kDeleteHolidayType = 0xEC;

constexpr std::uint8_t kReadWorkdayType = 0xE3;
constexpr std::uint8_t kReadDaySetType = 0xE4;
constexpr std::uint8_t kReadWeekType = 0xEB;
constexpr std::uint8_t kReadRestDaysType = 0xE9;
constexpr std::uint8_t kReadHolidaysType = 0xEA;

// Lengths in characters, twice the bytes on the wire: 4 * 8 = 32 characters travel as 16 bytes.
constexpr std::size_t kDaySetChars = kDaySetSegments * kSegmentChars;
constexpr std::size_t kWeekDayChars = kWeekDaySegments * kSegmentChars;

// kAtLeast is used by ReadClosedSegments alone; the other segment readers demand the exact length.
enum class Length { kExactly, kAtLeast };

// Delivers the reply as the segment list when its length fits.
CommandResult TakeSegments(const Outcome& reply, std::size_t chars, Length rule,
                           SegmentList& segments) {
  // Comes before the length test so that a refused or failed transaction keeps its own code and is
  // not reported as a bad length.
  if (!reply.ok()) return reply.result;
  const std::string& data = reply.data;
  const bool fits = rule == Length::kExactly ? data.size() == chars : data.size() >= chars;
  if (!fits) return kResultCheckFailed;
  // Copies the whole reply, so under kAtLeast the list may be longer than `chars`.
  segments = data;
  return 0;
}

CommandResult ReadDaySet(Link& link, ControllerAddress address, int kind, Length rule,
                         SegmentList& segments) {
  const Outcome reply = Payload(link, kReadGroup, kReadDaySetType).Byte(kind).Fetch(address);
  return TakeSegments(reply, kDaySetChars, rule, segments);
}

}  // namespace

std::string SegmentText(std::string_view list, int k) {
  // Must come before the cast: -1 would give an offset 8 below the top of size_t, adding 8 would
  // wrap to 0, the bound test would pass and substr would throw.
  if (k < 0) return {};
  const std::size_t at = static_cast<std::size_t>(k) * kSegmentChars;
  // The segment must fit completely: in a list of 20 characters k = 1 covers 8 to 15, while k = 2
  // would need 24 and gives empty text.
  if (at + kSegmentChars > list.size()) return {};
  const std::string_view s = list.substr(at, kSegmentChars);
  std::string text;
  text.append(s.substr(0, 2)).append(":").append(s.substr(2, 2)).append("->");
  text.append(s.substr(4, 2)).append(":").append(s.substr(6, 2)).append("；");
  return text;
}

std::string SegmentListText(std::string_view list) {
  std::string text;
  // Integer division leaves out an incomplete last segment, and an empty list gives empty text.
  const int count = static_cast<int>(list.size() / kSegmentChars);
  for (int k = 0; k < count; ++k) text += SegmentText(list, k);
  return text;
}

CommandResult SetWorkdaySegments(Link& link, ControllerAddress address, int group,
                                 const SegmentList& segments) {
  if (segments.size() != kDaySetChars) return kResultCheckFailed;
  // The group goes out as given, counted from 1, unlike the week groups, which are shifted to
  // start at 0.
  return Payload(link, kSetGroup, kSetWorkdayType).Byte(group).HexPairs(segments).Send(address);
}

CommandResult SetNonWorkdaySegments(Link& link, ControllerAddress address,
                                    const SegmentList& segments) {
  if (segments.size() != kDaySetChars) return kResultCheckFailed;
  return Payload(link, kSetGroup, kSetNonWorkdayType)
      .Byte(kNonWorkdaySet)
      .HexPairs(segments)
      .Send(address);
}

CommandResult SetWeekSegments(Link& link, ControllerAddress address, int group, int weekday,
                              const SegmentList& segments) {
  // 48 characters become 24 bytes; with group byte, type, week group and weekday the payload is 28
  // bytes, well inside Payload::kMaxBytes, past which bytes would be dropped.
  if (segments.size() != kWeekDayChars) return kResultCheckFailed;
  return Payload(link, kSetGroup, kSetWeekType)
      .Byte(group - 1)
      .Byte(weekday)
      .HexPairs(segments)
      .Send(address);
}

CommandResult SetRestDays(Link& link, ControllerAddress address, int day1, int day2) {
  // The days go out as plain binary bytes, whereas the holiday commands send month and day in BCD.
  return Payload(link, kSetGroup, kSetRestDaysType).Byte(day1).Byte(day2).Send(address);
}

CommandResult SetHoliday(Link& link, ControllerAddress address, int month, int day) {
  // 25 December is sent as 0x12 0x25.
  return Payload(link, kSetGroup, kSetHolidayType).Bcd(month).Bcd(day).Send(address);
}

CommandResult DeleteHoliday(Link& link, ControllerAddress address, int month, int day) {
  // Month 0 with day 0 encodes to the same payload as DeleteAllHolidays, so a caller that passes
  // both as 0 clears the whole list.
  return Payload(link, kSetGroup, kDeleteHolidayType).Bcd(month).Bcd(day).Send(address);
}

CommandResult DeleteAllHolidays(Link& link, ControllerAddress address) {
  return Payload(link, kSetGroup, kDeleteHolidayType).Zeros(2).Send(address);
}

CommandResult ReadWorkdaySegments(Link& link, ControllerAddress address, int group,
                                  SegmentList& segments) {
  const Outcome reply = Payload(link, kReadGroup, kReadWorkdayType).Byte(group).Fetch(address);
  return TakeSegments(reply, kDaySetChars, Length::kExactly, segments);
}

CommandResult ReadNonWorkdaySegments(Link& link, ControllerAddress address, SegmentList& segments) {
  return ReadDaySet(link, address, kNonWorkdaySet, Length::kExactly, segments);
}

CommandResult ReadOpenSegments(Link& link, ControllerAddress address, SegmentList& segments) {
  return ReadDaySet(link, address, kOpenSet, Length::kExactly, segments);
}

CommandResult ReadPasswordSegments(Link& link, ControllerAddress address, SegmentList& segments) {
  return ReadDaySet(link, address, kPasswordSet, Length::kExactly, segments);
}

CommandResult ReadClosedSegments(Link& link, ControllerAddress address, SegmentList& segments) {
  return ReadDaySet(link, address, kClosedSet, Length::kAtLeast, segments);
}

CommandResult ReadMonitorSegments(Link& link, ControllerAddress address, SegmentList& segments) {
  return ReadDaySet(link, address, kMonitorSet, Length::kExactly, segments);
}

CommandResult ReadWeekSegments(Link& link, ControllerAddress address, int group, int weekday,
                               SegmentList& segments) {
  // Applies the same group - 1 shift as SetWeekSegments, so one group number names the same table
  // in both directions; change them together.
  const Outcome reply =
      Payload(link, kReadGroup, kReadWeekType).Byte(group - 1).Byte(weekday).Fetch(address);
  return TakeSegments(reply, kWeekDayChars, Length::kExactly, segments);
}

CommandResult ReadRestDays(Link& link, ControllerAddress address, int& day1, int& day2) {
  const Outcome reply = Payload(link, kReadGroup, kReadRestDaysType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  // Two bytes, one per day: "0607" gives 6 and 7.
  if (reply.data.size() != 4) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  day1 = in.Byte();
  day2 = in.Byte();
  return 0;
}

CommandResult ReadHolidays(Link& link, ControllerAddress address, int& count,
                           std::string& holidays) {
  const Outcome reply = Payload(link, kReadGroup, kReadHolidaysType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  // The count byte alone is a complete reply: "00" gives count 0 and empty text.
  if (reply.data.size() < 2) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  // Has to be read before Rest, which takes everything left. "0201011225" gives count 2 and the
  // text "01011225", 1 January and 25 December.
  count = in.Byte();
  // Assigning to the string copies the characters, which is needed because the view points into
  // `reply`, gone when this function returns.
  holidays = in.Rest();
  return 0;
}

}  // namespace rt8100
