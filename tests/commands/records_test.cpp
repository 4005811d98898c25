/*
 * Tests the event log, a ring of records in the controller described by a bottom, a save and a
 * load pointer, a flag byte and a size. Simple reads and writes are checked as payloads and
 * decoded replies. Restore and clear are sequences, a pointer read followed by a pointer write, so
 * they run on a Scripted link with replies queued in that order and the sent frames inspected
 * afterwards. Moving the load pointer back makes records readable again; the count is the distance
 * from load to save pointer.
 */
#include "commands/records.h"

#include <cstdio>

#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

// Pointer reply INFO: four 16-bit values low byte first and the flag byte.
std::string Pointers(int bottom, int save, int load, int mf, int max) {
  char buf[32];
  // The flag goes before the size, as on the wire, and a size of 1000 (0x03E8) becomes E8 03.
  // Values must stay within 65535 and the flag within 255, or a field gains a digit and the
  // 18-character reply gets longer.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X%02X%02X%02X", bottom & 0xFF, bottom >> 8,
                save & 0xFF, save >> 8, load & 0xFF, load >> 8, mf, max & 0xFF, max >> 8);
  return buf;
}

TEST(RecordCommands, Payloads) {
  // Pointers go out low byte first and are cut to 16 bits: 70000 - 65536 = 4464 = 0x1170, sent as
  // 70 11. Setting the load pointer alone uses the same F0 code with a payload two bytes shorter.
  ExpectSends({
      {"read pointers",
       [](Link& l, ControllerAddress a) {
         RecordPointers p;
         return ReadRecordPointers(l, a, p);
       },
       "4A:F2 E1 00"},
      {"read next record",
       [](Link& l, ControllerAddress a) {
         EventRecord r;
         return ReadNextRecord(l, a, r);
       },
       "4A:F2 E2"},
      {"set pointers",
       [](Link& l, ControllerAddress a) { return SetRecordPointers(l, a, 300, 100, 128); },
       "49:F1 F0 2C 01 64 00 80"},
      {"set pointers modulo 65536",
       [](Link& l, ControllerAddress a) { return SetRecordPointers(l, a, 70000, 65541, 129); },
       "49:F1 F0 70 11 05 00 81"},
      {"set load pointer",
       [](Link& l, ControllerAddress a) { return SetLoadPointer(l, a, 970, 128); },
       "49:F1 F0 CA 03 80"},
  });
}

TEST(RecordCommands, ReadPointersDecoding) {
  auto decode = [](Link& l, ControllerAddress a) {
    // No 16-bit value decodes to -1, so a field still at -1 was not written.
    RecordPointers p{-1, -1, -1, -1, -1};
    const CommandResult r = ReadRecordPointers(l, a, p);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d|%d %d %d %d %d", r, p.iBottom, p.iSaveP, p.iLoadP, p.iMF,
                  p.iMaxLen);
    return std::string(buf);
  };
  ExpectDecodes(decode, {
                            {Pointers(0, 100, 50, 128, 1000), "0|0 100 50 128 1000"},
                            {Pointers(1, 65535, 256, 1, 4096), "0|1 65535 256 1 4096"},
                            {Pointers(0, 100, 50, 128, 1000).substr(0, 16), "-3|-1 -1 -1 -1 -1"},
                            {Pointers(0, 100, 50, 128, 1000) + "00", "-3|-1 -1 -1 -1 -1"},
                            {"", "228|-1 -1 -1 -1 -1", 228},
                        });
}

// Puts result, fields and derived kind on one line, so a single string comparison covers the whole
// record.
std::string RenderRecord(CommandResult r, const EventRecord& e) {
  return std::to_string(r) + "|" + e.Source + " " + FormatDate(e.EventDate) + " " +
         FormatTime(e.EventTime) + " " + std::to_string(e.Status) + " " + std::to_string(e.Remark) +
         " kind " + std::to_string(static_cast<int>(e.Kind()));
}

TEST(RecordCommands, ReadNextRecordDecoding) {
  auto decode = [](Link& l, ControllerAddress a) {
    EventRecord e;
    // Marks the record so that the -3 and 228 cases can prove it was left untouched.
    e.Source = "?";
    e.EventDate = Date{1, 1, 1};
    const CommandResult r = ReadNextRecord(l, a, e);
    return RenderRecord(r, e);
  };
  const std::string src = "0000123456";
  // A record is 28 characters: 10 source, 14 date and time, 2 status, 2 remark. Out-of-range parts
  // are repaired one by one: day 32 or month 13 becomes 1, year 2150 becomes 2099, hour 25 or
  // minute 60 becomes 0. A hex letter, year 0 or an impossible day such as 30 February gives up
  // the whole date as 1899-12-30, while a hex letter in the time gives 00:00:00.
  ExpectDecodes(
      decode,
      {
          {src + "20240614103000" + "8A85", "0|0000123456 2024-06-14 10:30:00 138 133 kind 5"},
          {src + "20240632103000" + "0000", "0|0000123456 2024-06-01 10:30:00 0 0 kind 0"},
          {src + "20241314103000" + "0000", "0|0000123456 2024-01-14 10:30:00 0 0 kind 0"},
          {src + "21500614103000" + "0000", "0|0000123456 2099-06-14 10:30:00 0 0 kind 0"},
          {src + "20A40614103000" + "0000", "0|0000123456 1899-12-30 10:30:00 0 0 kind 0"},
          {src + "00000614103000" + "0000", "0|0000123456 1899-12-30 10:30:00 0 0 kind 0"},
          {src + "20230230103000" + "0000", "0|0000123456 1899-12-30 10:30:00 0 0 kind 0"},
          {src + "20240614253045" + "0000", "0|0000123456 2024-06-14 00:30:45 0 0 kind 0"},
          {src + "20240614106045" + "0000", "0|0000123456 2024-06-14 10:00:45 0 0 kind 0"},
          {src + "202406141030B0" + "0000", "0|0000123456 2024-06-14 00:00:00 0 0 kind 0"},
          {src + "20240614103000" + "00", "-3|? 0001-01-01 00:00:00 0 0 kind 0"},
          {"", "-3|? 0001-01-01 00:00:00 0 0 kind 0"},
          {"", "228|? 0001-01-01 00:00:00 0 0 kind 0", 228},
      });
}

TEST(RecordCommands, SourceByKind) {
  EventRecord e;
  // A user ID is the last eight of the ten digits.
  e.Source = "0012345678";
  EXPECT_EQ(RecordUserId(e), "12345678");
  // An operator name is ASCII in hex and ends at the first 0D or 00 byte, so the 41 after 0D is
  // dropped; without such a byte all five characters count.
  e.Source = "5359530D41";
  EXPECT_EQ(RecordOperatorName(e), "SYS");
  e.Source = "4142000043";
  EXPECT_EQ(RecordOperatorName(e), "AB");
  e.Source = "414243444A";
  EXPECT_EQ(RecordOperatorName(e), "ABCDJ");
  e.Source = "00000000A5";
  EXPECT_EQ(RecordSourceCode(e), 0xA5);
  // 0x85 gives kind 5, so the top bit of the remark plays no part in the kind.
  e.Remark = 0x85;
  EXPECT_EQ(e.Kind(), RecordKind::kAlarm);
}

// Pointers as read, restore count -> result and the load-pointer write
// (nothing when no write may be sent).
struct RestoreCase {
  std::string name;
  std::string pointers;
  int count;
  int result;
  std::string write;
};

TEST(RecordCommands, RestoreRecords) {
  const std::string ring = Pointers(0, 100, 50, 0, 1000);
  // Worked through for 80 records: 50 lie between load pointer and bottom, the other 30 come off
  // the top, so the pointer lands on 1000 - 30 = 970 (CA 03) with flag 80. Asking for 1000 stops
  // ten slots above the save pointer, at 110 (6E 00), which gives 50 + 890 = 940.
  const std::vector<RestoreCase> cases = {
      {"within the ring", ring, 30, 30, "49:F1 F0 14 00 00"},
      {"down to the bottom exactly", ring, 50, 50, "49:F1 F0 00 00 00"},
      {"wrapping to the top", ring, 80, 80, "49:F1 F0 CA 03 80"},
      {"wrapping, limited by the save pointer", ring, 1000, 940, "49:F1 F0 6E 00 80"},
      {"save pointer wrapped, flag kept", Pointers(0, 100, 500, 129, 1000), 1000, 390,
       "49:F1 F0 6E 00 81"},
      // Fewer than RestoreGap slots of room: nothing restored, nothing written.
      {"no room below the load pointer", Pointers(0, 100, 105, 128, 1000), 5, 0, ""},
      {"no room at the top", Pointers(0, 995, 50, 0, 1000), 100, 0, ""},
      {"room exactly zero", Pointers(0, 100, 110, 128, 1000), 5, 0, ""},
      // No room at the top: the records below come back without a wrap.
      {"no room at the top, some below", Pointers(0, 990, 5, 0, 1000), 10, 5, "49:F1 F0 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.Reply(c.pointers);
    // Acknowledges the pointer write; it stays unused in the cases that send none.
    s.Reply("");
    EXPECT_EQ(RestoreRecords(s.link, s.address, c.count), c.result);
    EXPECT_EQ(s.Sent(0), "4A:F2E100");
    if (c.write.empty()) {
      EXPECT_EQ(s.transport.frames.size(), 1u);
    } else {
      EXPECT_EQ(s.Sent(1), Hex(c.write));
    }
  }
}

TEST(RecordCommands, RestoreRecordsFailuresAndNothingToDo) {
  // A count of zero or less returns before even the pointers are read.
  for (int count : {0, -5}) {
    Scripted s;
    EXPECT_EQ(RestoreRecords(s.link, s.address, count), 0);
    EXPECT_TRUE(s.transport.frames.empty());
  }
  {
    Scripted s;
    s.Reply("", 7);
    // A refused read, a short reply, a refused write and silence all become -2, because results
    // from 0 up are record counts.
    EXPECT_EQ(RestoreRecords(s.link, s.address, 10), -2);
  }
  {
    Scripted s;
    s.Reply(Pointers(0, 100, 50, 0, 1000).substr(0, 16));
    EXPECT_EQ(RestoreRecords(s.link, s.address, 10), -2);
  }
  {
    Scripted s;
    s.Reply(Pointers(0, 100, 50, 0, 1000));
    s.Reply("", 7);
    EXPECT_EQ(RestoreRecords(s.link, s.address, 10), -2);
  }
  {
    Scripted s;  // silent controller
    EXPECT_EQ(RestoreRecords(s.link, s.address, 10), -2);
  }
}

TEST(RecordCommands, ReadRecordCount) {
  struct Case {
    std::string pointers;
    int rtn;
    int count;
  };
  // With load below save the count is the difference, 100 - 50. Otherwise bit 7 of the flag must
  // be set, and the count runs over the top: 1000 - 970 + 100 = 130. Equal pointers mean a full
  // ring with the bit set and an empty one without it. A failed or short read gives -1.
  const std::vector<Case> cases = {
      {Pointers(0, 100, 50, 0, 1000), 0, 50},
      {Pointers(0, 100, 150, 0, 1000), 0, -1},
      {Pointers(0, 100, 150, 1, 1000), 0, -1},  // only bit 7 is the wrap flag
      {Pointers(0, 100, 970, 128, 1000), 0, 130},
      {Pointers(0, 100, 970, 129, 1000), 0, 130},
      {Pointers(0, 100, 50, 128, 1000), 0, 50},
      {Pointers(0, 100, 100, 128, 1000), 0, 1000},
      {Pointers(0, 100, 100, 0, 1000), 0, 0},
      {"", 7, -1},
      {"00", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointers);
    Scripted s;
    s.Reply(c.pointers, c.rtn);
    EXPECT_EQ(ReadRecordCount(s.link, s.address), c.count);
    EXPECT_EQ(s.transport.frames.size(), 1u);
  }
}

TEST(RecordCommands, ClearRecords) {
  {
    Scripted s;
    s.Reply(Pointers(0, 100, 50, 128, 1000));
    s.Reply("");
    EXPECT_EQ(ClearRecords(s.link, s.address), 0);
    // Load is set to the save pointer and the flag to 0. The flag matters: with bit 7 left set,
    // equal pointers would count as a full ring.
    EXPECT_EQ(s.Sent(1), Hex("49:F1 F0 64 00 64 00 00"));
  }
  {
    Scripted s;
    s.Reply("", 7);
    EXPECT_EQ(ClearRecords(s.link, s.address), 7);
    // Without valid pointers nothing may be written, and the code of the failed read is returned
    // as it came.
    EXPECT_EQ(s.transport.frames.size(), 1u);
  }
  {
    Scripted s;
    s.Reply(Pointers(0, 100, 50, 128, 1000));
    s.Reply("", 227);
    EXPECT_EQ(ClearRecords(s.link, s.address), 227);
  }
}

}  // namespace
}  // namespace rt8100::test
