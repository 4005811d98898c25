/*
 * Tests the live status readers, the duress release and the remote door opening. Requests are
 * compared as command code and payload, replies as text rendered from the result and the output
 * bytes. Those outputs start at 0xEE, printed as 238, so a failed read shows that it wrote
 * nothing.
 */
#include "commands/monitor.h"

#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

Call Open(std::string name) {
  return [=](Link& l, ControllerAddress a) { return RemoteOpenDoor(l, a, name); };
}

TEST(MonitorCommands, Payloads) {
  // The name field holds five bytes: a shorter name is filled with spaces (20) and a longer one
  // cut, so ABCDEFG leaves 41 to 45.
  ExpectSends({
      {"status, two-byte form",
       [](Link& l, ControllerAddress a) {
         std::uint8_t w, s;
         return ReadMonitorStatus(l, a, w, s);
       },
       "4A:F2 E7 00"},
      {"status, three-byte form",
       [](Link& l, ControllerAddress a) {
         std::uint8_t w, s, e;
         return ReadMonitorStatusWithEvent(l, a, w, s, e);
       },
       "4A:F2 E7 03"},
      {"release duress", [](Link& l, ControllerAddress a) { return ReleaseDuress(l, a); },
       "49:F1 DE 00"},
      {"open door as SYS", Open("SYS"), "49:F1 ED 01 53 59 53 20 20"},
      {"open door, seven characters", Open("ABCDEFG"), "49:F1 ED 01 41 42 43 44 45"},
      {"open door, empty name", Open(""), "49:F1 ED 01 20 20 20 20 20"},
      // GB2312: 张三 is D5C5 C8FD; a third character would not fit whole.
      {"open door, Chinese name", Open("张三李"), "49:F1 ED 01 D5 C5 C8 FD 20"},
  });
}

TEST(MonitorCommands, StatusDecoding) {
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        std::uint8_t w = 0xEE, s = 0xEE;
        const CommandResult r = ReadMonitorStatus(l, a, w, s);
        return std::to_string(r) + "|" + std::to_string(w) + " " + std::to_string(s);
      },
      {
          {"0A18", "0|10 24"},
          {"0A1803", "-3|238 238"},
          {"", "255|238 238", 255},
      });
  // Two bytes are too short here, just as three are too long for the reader above.
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        std::uint8_t w = 0xEE, s = 0xEE, e = 0xEE;
        const CommandResult r = ReadMonitorStatusWithEvent(l, a, w, s, e);
        return std::to_string(r) + "|" + std::to_string(w) + " " + std::to_string(s) + " " +
               std::to_string(e);
      },
      {
          {"0A180C", "0|10 24 12"},
          {"0A18", "-3|238 238 238"},
      });
}

TEST(MonitorCommands, SilentControllerIsALinkFailure) {
  Scripted s;  // no reply queued
  std::uint8_t w = 0xEE, l = 0xEE;
  // Silence gives -1, distinct from -3 for a reply of the wrong length.
  EXPECT_EQ(ReadMonitorStatus(s.link, s.address, w, l), -1);
  EXPECT_EQ(w, 0xEE);
  EXPECT_EQ(l, 0xEE);
}

}  // namespace
}  // namespace rt8100::test
