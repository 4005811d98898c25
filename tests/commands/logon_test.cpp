/*
 * Checks the commands that open and close a session, change passwords, handle the clock and read
 * the version text. Request tests give ExpectSends a table of calls with the command code and
 * payload expected, or an empty string where a bad argument must stop the call before anything is
 * sent. Reply tests give ExpectDecodes a reply and the text that a decode function renders from
 * result and outputs. Three whole frames, captured through a Scripted link, also cover address,
 * length and checksum. The date and time helpers are tested directly at the end.
 */
#include "commands/logon.h"

#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

TEST(LogOnCommands, Payloads) {
  // The byte before the colon is the command code, the rest the payload. Decimal digits travel
  // packed two to a byte, so 9462 becomes 94 62.
  ExpectSends({
      {"log on", [](Link& l, ControllerAddress a) { return LogOn(l, a, "9462", "539706"); },
       "48:F0 E0 94 62 53 97 06"},
      {"log off", [](Link& l, ControllerAddress a) { return LogOff(l, a); }, "48:F0 E1"},
      // Check byte 94^62^53^97^06 = 34; one digit more in the system password
      // changes it.
      {"change passwords",
       [](Link& l, ControllerAddress a) { return ChangePasswords(l, a, "9462", "539706"); },
       "48:F0 E2 94 62 53 97 06 34"},
      {"change passwords, one digit changed",
       [](Link& l, ControllerAddress a) { return ChangePasswords(l, a, "9463", "539706"); },
       "48:F0 E2 94 63 53 97 06 35"},
      {"read clock",
       [](Link& l, ControllerAddress a) {
         Date d;
         TimeOfDay t;
         int w;
         return ReadClock(l, a, d, t, w);
       },
       "4A:F2 E0 00"},
      {"read model version",
       [](Link& l, ControllerAddress a) {
         std::string text;
         return ReadModelVersion(l, a, text);
       },
       "4A:F2 EF"},
      // The weekday comes from the date argument, whatever today is.
      {"set clock on a Sunday",
       [](Link& l, ControllerAddress a) {
         // The weekday byte sits between date and time: 07 here for Sunday and 01 for the Monday
         // below, so Sunday closes the week instead of opening it as 0.
         return SetClock(l, a, Date{2024, 6, 16}, TimeOfDay{23, 59, 58});
       },
       "49:F1 E0 20 24 06 16 07 23 59 58"},
      {"set clock on a Monday",
       [](Link& l, ControllerAddress a) {
         return SetClock(l, a, Date{2000, 1, 3}, TimeOfDay{0, 0, 0});
       },
       "49:F1 E0 20 00 01 03 01 00 00 00"},
  });
}

TEST(LogOnCommands, ArgumentChecksSendNothing) {
  // Captures by value, because sys and key are gone once this factory returns, while the call runs
  // later.
  auto log_on = [](std::string sys, std::string key) {
    return [=](Link& l, ControllerAddress a) { return LogOn(l, a, sys, key); };
  };
  // In the letter case for this command a capital O stands where a zero belongs.
  auto change = [](std::string sys, std::string key) {
    return [=](Link& l, ControllerAddress a) { return ChangePasswords(l, a, sys, key); };
  };
  ExpectSends({
      {"3-digit system password", log_on("946", "539706"), ""},
      {"7-digit keyboard password", log_on("9462", "5397061"), ""},
      {"letter in system password", log_on("94A2", "539706"), ""},
      {"letter in keyboard password", log_on("9462", "53970x"), ""},
      {"change: 5-digit system password", change("94621", "539706"), ""},
      {"change: letter", change("9462", "5397O6"), ""},
      {"clock: 30 February",
       [](Link& l, ControllerAddress a) {
         // 2024 is a leap year, so the 29th would exist; the day alone causes the refusal.
         return SetClock(l, a, Date{2024, 2, 30}, {});
       },
       ""},
      {"clock: hour 24",
       [](Link& l, ControllerAddress a) {
         return SetClock(l, a, Date{2024, 2, 3}, TimeOfDay{24, 0, 0});
       },
       ""},
  });
}

// The worked examples, frame for frame.
TEST(LogOnCommands, WorkedExampleFrames) {
  {
    Scripted s;
    SetClock(s.link, s.address, Date{2024, 6, 14}, TimeOfDay{5, 10, 30});
    ASSERT_EQ(s.transport.frames.size(), 1u);
    // In B014 the last three digits are the payload length in hex digits (0x14 = 20), and B brings
    // the digit sum to a multiple of 16: 11 + 0 + 1 + 4 = 16.
    EXPECT_EQ(s.transport.frames[0], "~10018049B014F1E02024061405051030F985\r");
  }
  {
    Scripted s;
    LogOff(s.link, s.address);
    ASSERT_EQ(s.transport.frames.size(), 1u);
    // The last four digits are the two's complement of the sum of the ASCII codes between ~ and
    // the checksum: 0x10000 - 0x0359 = 0xFCA7.
    EXPECT_EQ(s.transport.frames[0], "~10018048C004F0E1FCA7\r");
  }
  {
    Scripted s;
    Date d;
    TimeOfDay t;
    int w;
    // An address with two distinct parts shows where they land: 17 is sent as hex 11, and 3 as 83,
    // that is 0x80 + 3.
    ReadClock(s.link, ControllerAddress{3, 17}, d, t, w);
    ASSERT_EQ(s.transport.frames.size(), 1u);
    EXPECT_EQ(s.transport.frames[0], "~1011834AA006F2E000FC39\r");
  }
}

TEST(LogOnCommands, ReadClockDecoding) {
  auto decode = [](Link& l, ControllerAddress a) {
    // Unlikely starting values make an output that was not written visible in the rendered text.
    Date d{1, 1, 1};
    TimeOfDay t{9, 9, 9};
    int w = -1;
    const CommandResult r = ReadClock(l, a, d, t, w);
    return std::to_string(r) + "|" + FormatDate(d) + " " + std::to_string(w) + " " + FormatTime(t);
  };
  // The reply must be exactly 16 digits; 14 or 18 give -3 and leave the outputs alone. Date,
  // weekday and time are judged apart: month 13 costs the date but not the time, and hour 25
  // resets the whole time, minutes included, but not the date.
  ExpectDecodes(decode, {
                            {"2024061405103000", "0|2024-06-14 5 10:30:00"},
                            {"20240614051030", "-3|0001-01-01 -1 09:09:09"},
                            {"202406140510300000", "-3|0001-01-01 -1 09:09:09"},
                            // An impossible date or time is delivered, not refused.
                            {"2024131405103000", "0|1899-12-30 5 10:30:00"},
                            {"2024023005103000", "0|1899-12-30 5 10:30:00"},
                            {"2024061405253000", "0|2024-06-14 5 00:00:00"},
                            {"", "7|0001-01-01 -1 09:09:09", 7},
                        });
}

TEST(LogOnCommands, ReadModelVersionDecoding) {
  auto decode = [](Link& l, ControllerAddress a) {
    // Tells an empty version text, which is a success and clears the string, from an error code,
    // which leaves it as it was.
    std::string text = "untouched";
    const CommandResult r = ReadModelVersion(l, a, text);
    return std::to_string(r) + "|" + text;
  };
  ExpectDecodes(decode, {
                            {"56312E30", "0|V1.0"},
                            {"56312E303", "0|V1.0"},  // an odd last character is ignored
                            {"", "0|"},
                            {"", "5|untouched", 5},
                            // GB2312 bytes arrive as UTF-8 text.
                            {"C3C5BDFB", "0|门禁"},
                        });
}

TEST(DateHelpers, WeekdayParseAndFormat) {
  EXPECT_EQ(IsoWeekday(Date{2024, 6, 14}), 5);
  EXPECT_EQ(IsoWeekday(Date{2024, 6, 16}), 7);
  EXPECT_EQ(IsoWeekday(Date{2024, 2, 29}), 4);
  EXPECT_EQ(IsoWeekday(Date{2000, 1, 1}), 6);
  EXPECT_EQ(IsoWeekday(kZeroDate), 6);  // 1899-12-30 was a Saturday

  Date d;
  EXPECT_TRUE(ParseDate("2099-12-30", d));
  EXPECT_EQ(d, (Date{2099, 12, 30}));
  // In turn: a one-digit day, wrong separators, 29 February outside a leap year, month 13, and the
  // right length without separators.
  for (const char* bad : {"2099-12-3", "2099/12/30", "2023-02-29", "2099-13-01", "20991230xx"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDate(bad, d));
  }
  TimeOfDay t;
  EXPECT_TRUE(ParseTime("23:59:59", t));
  EXPECT_EQ(FormatTime(t), "23:59:59");
  EXPECT_FALSE(ParseTime("24:00:00", t));
  EXPECT_FALSE(ParseTime("1:02:03", t));
  EXPECT_EQ(FormatDate(Date{987, 1, 2}), "0987-01-02");
}

}  // namespace
}  // namespace rt8100::test
