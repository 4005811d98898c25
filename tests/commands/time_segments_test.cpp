/*
 * Tests the commands for time segments, rest days and holidays, and the functions that turn
 * segment lists into display text. A segment is eight characters, start and end as HHMM, and a
 * list is several of them joined without separators. The setters must refuse a list of the wrong
 * length before sending; the readers must refuse a reply of the wrong length and leave their
 * outputs alone. Requests go through ExpectSends, replies through ExpectDecodes, and the text
 * functions are called directly.
 */
#include "commands/time_segments.h"

#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Four segments, 32 characters: one covering the whole day and three filled with F.
const std::string kDaySet = "00002359" + Repeat("FFFFFFFF", 3);
// A weekday list has six segments, 48 characters, so the two constants also serve as wrong-length
// input for each other's commands.
const std::string kWeekDay = "00002359" + Repeat("FFFFFFFF", 5);

// Week groups are sent counting from zero, so group 16 goes out as 0F and group 1 as 00, while
// workday groups keep their number. Rest days are plain binary, 255 being FF, but holidays are
// decimal digits, 1 October being 10 01. Deleting all holidays is the ordinary delete with month
// and day 00. The E4 reads differ in their last byte alone, which picks the set.
TEST(TimeSegmentCommands, Payloads) {
  // Target for the readers below; what they leave in it is not checked here.
  SegmentList list;
  ExpectSends({
      {"week group 16, Sunday",
       [](Link& l, ControllerAddress a) { return SetWeekSegments(l, a, 16, 7, kWeekDay); },
       "49:F1 F1 0F 07 00 00 23 59" + Repeat(" FF", 20)},
      {"workday group 2",
       [](Link& l, ControllerAddress a) {
         return SetWorkdaySegments(l, a, 2, "08301745" + Repeat("FFFFFFFF", 3));
       },
       "49:F1 E1 02 08 30 17 45" + Repeat(" FF", 12)},
      {"non-workday set",
       [](Link& l, ControllerAddress a) { return SetNonWorkdaySegments(l, a, kDaySet); },
       "49:F1 E2 01 00 00 23 59" + Repeat(" FF", 12)},
      {"rest days", [](Link& l, ControllerAddress a) { return SetRestDays(l, a, 6, 7); },
       "49:F1 EA 06 07"},
      {"rest days 255", [](Link& l, ControllerAddress a) { return SetRestDays(l, a, 255, 255); },
       "49:F1 EA FF FF"},
      {"holiday 1 October", [](Link& l, ControllerAddress a) { return SetHoliday(l, a, 10, 1); },
       "49:F1 EB 10 01"},
      {"delete holiday", [](Link& l, ControllerAddress a) { return DeleteHoliday(l, a, 12, 25); },
       "49:F1 EC 12 25"},
      {"delete all holidays", [](Link& l, ControllerAddress a) { return DeleteAllHolidays(l, a); },
       "49:F1 EC 00 00"},
      {"read workday group 4",
       [&](Link& l, ControllerAddress a) { return ReadWorkdaySegments(l, a, 4, list); },
       "4A:F2 E3 04"},
      {"read non-workday",
       [&](Link& l, ControllerAddress a) { return ReadNonWorkdaySegments(l, a, list); },
       "4A:F2 E4 01"},
      {"read open", [&](Link& l, ControllerAddress a) { return ReadOpenSegments(l, a, list); },
       "4A:F2 E4 05"},
      {"read password",
       [&](Link& l, ControllerAddress a) { return ReadPasswordSegments(l, a, list); },
       "4A:F2 E4 06"},
      {"read closed", [&](Link& l, ControllerAddress a) { return ReadClosedSegments(l, a, list); },
       "4A:F2 E4 07"},
      {"read monitor",
       [&](Link& l, ControllerAddress a) { return ReadMonitorSegments(l, a, list); },
       "4A:F2 E4 08"},
      {"read week group 1, Monday",
       [&](Link& l, ControllerAddress a) { return ReadWeekSegments(l, a, 1, 1, list); },
       "4A:F2 EB 00 01"},
      {"read rest days",
       [](Link& l, ControllerAddress a) {
         int d1, d2;
         return ReadRestDays(l, a, d1, d2);
       },
       "4A:F2 E9 00"},
      {"read holidays",
       [](Link& l, ControllerAddress a) {
         int n;
         std::string h;
         return ReadHolidays(l, a, n, h);
       },
       "4A:F2 EA 00"},
  });
}

// One character too few and one too many show that the length must match exactly.
TEST(TimeSegmentCommands, SegmentLengthChecksSendNothing) {
  ExpectSends({
      {"workday, 31 characters",
       [](Link& l, ControllerAddress a) { return SetWorkdaySegments(l, a, 1, kDaySet.substr(1)); },
       ""},
      {"workday, 33 characters",
       [](Link& l, ControllerAddress a) { return SetWorkdaySegments(l, a, 1, kDaySet + "F"); }, ""},
      {"non-workday, a week list",
       [](Link& l, ControllerAddress a) { return SetNonWorkdaySegments(l, a, kWeekDay); }, ""},
      {"week, a day-set list",
       [](Link& l, ControllerAddress a) { return SetWeekSegments(l, a, 1, 1, kDaySet); }, ""},
  });
}

TEST(TimeSegmentCommands, ReadDecoding) {
  const std::string forty = kDaySet + "12345678";
  // Wraps readers that share one signature, passed as a function pointer. The pointer is captured
  // by value because the parameter ends with this call.
  auto reader = [](CommandResult (*read)(Link&, ControllerAddress, SegmentList&)) {
    return [=](Link& l, ControllerAddress a) {
      SegmentList list = "untouched";
      const CommandResult r = read(l, a, list);
      return std::to_string(r) + "|" + list;
    };
  };
  // Here 32 characters are required exactly: 40 are refused as well as 30.
  ExpectDecodes(reader(ReadOpenSegments), {
                                              {kDaySet, "0|" + kDaySet},
                                              {forty, "-3|untouched"},
                                              {kDaySet.substr(2), "-3|untouched"},
                                          });
  // The closed set takes any reply of 32 characters or more, whole.
  ExpectDecodes(reader(ReadClosedSegments), {
                                                {forty, "0|" + forty},
                                                {kDaySet, "0|" + kDaySet},
                                                {kDaySet.substr(2), "-3|untouched"},
                                            });
  // A week list must be 48 characters, so a day-set reply of 32 gives -3.
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        SegmentList list = "untouched";
        const CommandResult r = ReadWeekSegments(l, a, 3, 2, list);
        return std::to_string(r) + "|" + list;
      },
      {
          {kWeekDay, "0|" + kWeekDay},
          {kDaySet, "-3|untouched"},
          {"", "229|untouched", 229},
      });
  // Each day is one byte, and a third byte makes the reply invalid.
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        int d1 = -1, d2 = -1;
        const CommandResult r = ReadRestDays(l, a, d1, d2);
        return std::to_string(r) + "|" + std::to_string(d1) + " " + std::to_string(d2);
      },
      {
          {"0607", "0|6 7"},
          {"FFFF", "0|255 255"},
          {"060700", "-3|-1 -1"},
      });
  // The first byte is the count and the remaining digits are handed over undecoded: 02 10011001
  // gives 2 and 10011001. At least one full byte is needed, so an empty reply is an error and 00
  // is how no holidays are reported.
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        int n = -1;
        std::string h = "untouched";
        const CommandResult r = ReadHolidays(l, a, n, h);
        return std::to_string(r) + "|" + std::to_string(n) + " " + h;
      },
      {
          {"00", "0|0 "},
          {"0210011001", "0|2 10011001"},
          {"05", "0|5 "},  // the count may exceed the entries present
          {"0", "-3|-1 untouched"},
          {"", "-3|-1 untouched"},
          {"", "228|-1 untouched", 228},
      });
}

TEST(TimeSegmentTexts, SegmentText) {
  const std::string list = "08301745" + Repeat("FFFFFFFF", 3);
  // The index counts segments from zero, so 0 takes characters 0 to 7. Index 4 lies past the end
  // of a four-segment list and gives an empty string.
  EXPECT_EQ(SegmentText(list, 0), "08:30->17:45；");
  // An F-filled segment is shown as it stands, not skipped, and so also appears three times in the
  // list text.
  EXPECT_EQ(SegmentText(list, 3), "FF:FF->FF:FF；");
  EXPECT_EQ(SegmentText(list, 4), "");
  EXPECT_EQ(SegmentListText(list), "08:30->17:45；FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；");
  EXPECT_EQ(SegmentListText("0000235912"), "00:00->23:59；");  // incomplete tail left out
}

}  // namespace
}  // namespace rt8100::test
