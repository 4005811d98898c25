/*
 * Checks the door parameter commands without a controller: the bytes each one sends, how replies
 * are decoded, and the texts for control bits and reader formats. Each command is wrapped in a
 * callable taking a link and an address, which ExpectSends and ExpectDecodes run against expected
 * payloads or prepared replies. The text tests need no link and call the tables directly.
 */
#include "commands/door_params.h"

#include "link/gb2312.h"
#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

// Setters that take one value.
Call Set(CommandResult (*setter)(Link&, ControllerAddress, int), int value) {
  // Captures by value, as the returned callable runs after Set has returned and its parameters are
  // gone.
  return [=](Link& l, ControllerAddress a) { return setter(l, a, value); };
}

// Writes are expected under 49 and reads under 4A, followed by the payload in hex: a relay delay
// of 10 ends in 0A. The leave delay takes two bytes, so 50 goes as 00 32. For 300, which is 0x12C,
// only 2C is sent.
TEST(DoorParameterCommands, Payloads) {
  ExpectSends({
      {"relay delay", Set(SetRelayDelay, 10), "49:F1 E6 0A"},
      {"open delay", Set(SetOpenDelay, 100), "49:F1 E7 64"},
      {"alarm confirm", Set(SetAlarmConfirm, 20), "49:F1 E8 14"},
      {"alarm delay", Set(SetAlarmDelay, 254), "49:F1 E9 FE"},
      {"leave delay", Set(SetLeaveDelay, 50), "49:F1 EF 00 32"},
      {"open delay minutes", Set(SetOpenDelayEx, 3), "49:F1 DD 03"},
      {"delay of 300 goes as its low byte", Set(SetRelayDelay, 300), "49:F1 E6 2C"},
      {"control word 1", Set(SetControlWord1, 0), "49:F1 E5 00"},
      {"all control parameters",
       [](Link& l, ControllerAddress a) {
         // Same F1 E5 start as control word 1 alone, with four more bytes after it: 10, 100, 20
         // and 20 become 0A 64 14 14.
         return SetAllControlParameters(l, a, 0xC2, 10, 100, 20, 20);
       },
       "49:F1 E5 C2 0A 64 14 14"},
      {"control word 2", Set(SetControlWord2, 3), "49:F1 FC 03"},
      {"control word 3", Set(SetControlWord3, 0xA5), "49:F1 FD A5"},
      {"switch watch", Set(SetSwitchWatch, 1), "49:F1 FB 01"},
      {"ray watch", Set(SetRayWatch, 0), "49:F1 FA 00"},
      {"auto lock", Set(SetAutoLock, 1), "49:F1 F9 01"},
      {"switch open", Set(SetSwitchOpen, 1), "49:F1 F7 01"},
      {"ray alarm", Set(SetRayAlarm, 1), "49:F1 F6 01"},
      {"need password", Set(SetNeedPwd, 1), "49:F1 F5 01"},
      {"reader format", Set(SetReaderFormat, ReaderFormat::Make(3, 2)), "49:F1 EE 32"},
      {"reader bits", Set(SetReaderBits, 44), "49:F1 F2 2C"},
      {"code type", Set(SetCodeType, 3), "49:F1 F3 03"},
      {"read access parameters",
       [](Link& l, ControllerAddress a) {
         // Only the request is checked here; ReadDecoding covers what comes back.
         AccessParameters p;
         return ReadAccessParameters(l, a, p);
       },
       "4A:F2 E8 00"},
      {"read control words",
       [](Link& l, ControllerAddress a) {
         int w2, w3;
         return ReadControlWords(l, a, w2, w3);
       },
       "4A:F2 EC"},
      {"read open delay minutes",
       [](Link& l, ControllerAddress a) {
         int v;
         return ReadOpenDelayEx(l, a, v);
       },
       "4A:F2 DD"},
  });
}

// Each row holds a reply's hex text, the expected "result|values", and the controller's answer
// code where it is not 0. A reply of the wrong length gives -3, while a nonzero code is returned
// as it is.
TEST(DoorParameterCommands, ReadDecoding) {
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        // Starts from all ones to show that a failed read leaves the caller's values alone. The
        // reply must be exactly ten hex digits: C2 0A 64 14 32 gives 194 10 100 20 50, while eight
        // or twelve digits give -3.
        AccessParameters p{1, 1, 1, 1, 1};
        const CommandResult r = ReadAccessParameters(l, a, p);
        return std::to_string(r) + "|" + std::to_string(p.ControlWord1) + " " +
               std::to_string(p.RelayDelay) + " " + std::to_string(p.OpenDelay) + " " +
               std::to_string(p.AlarmConfirm) + " " + std::to_string(p.ReaderFormat);
      },
      {
          {"C20A641432", "0|194 10 100 20 50"},
          {"C20A64143200", "-3|1 1 1 1 1"},
          {"C20A6414", "-3|1 1 1 1 1"},
          {"", "7|1 1 1 1 1", 7},
      });
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        // -1 cannot come from a byte, so it marks a value left unwritten. Unlike the access
        // parameters, a longer reply is accepted here.
        int w2 = -1, w3 = -1;
        const CommandResult r = ReadControlWords(l, a, w2, w3);
        return std::to_string(r) + "|" + std::to_string(w2) + " " + std::to_string(w3);
      },
      {
          {"03A5", "0|3 165"},
          {"03A5FF", "0|3 165"},  // further characters are ignored
          {"03", "-3|-1 -1"},
      });
  ExpectDecodes(
      [](Link& l, ControllerAddress a) {
        // An empty reply shows which check wins: with code 0 it is a length error, -3, but with
        // code 229 the code is returned.
        int v = -1;
        const CommandResult r = ReadOpenDelayEx(l, a, v);
        return std::to_string(r) + "|" + std::to_string(v);
      },
      {
          {"FF", "0|255"},
          {"0F00", "-3|-1"},
          {"", "-3|-1"},
          {"", "229|-1", 229},
      });
}

TEST(DoorParameterTexts, ControlBits) {
  // Text takes the whole control word and picks out its own bit, so callers need not mask it
  // first.
  EXPECT_STREQ(ControlWord1::KeyOpen.Text(0x10), "禁止");    // 1 means refused
  EXPECT_STREQ(ControlWord1::EnterOpen.Text(0x01), "允许");  // 1 means allowed
  EXPECT_STREQ(ControlWord1::AutoLock.Text(0x00), "自动锁上");
  EXPECT_STREQ(ControlWord2::Emergency.Text(0x02), "闭门，任何卡不响应");
  EXPECT_STREQ(ControlWord3::NoExpiryCheck.Text(0x10), "不检查");
  // Each word's bits are distinct and cover the documented positions.
  int mask = 0;
  for (const auto& b : ControlWord1::kBits) mask |= b.Mask();
  EXPECT_EQ(mask, 0xFF);
  mask = 0;
  for (const auto& b : ControlWord2::kBits) mask |= b.Mask();
  // 0x0B is bits 0, 1 and 3: bit 2 has no entry in this table.
  EXPECT_EQ(mask, 0x0B);
  mask = 0;
  for (int i = 0; i < 8; ++i) {
    // Here the order counts as well: entry i must describe bit i.
    EXPECT_EQ(ControlWord3::kBits[static_cast<std::size_t>(i)].bit, i);
    mask |= ControlWord3::kBits[static_cast<std::size_t>(i)].Mask();
  }
  EXPECT_EQ(mask, 0xFF);
}

TEST(DoorParameterTexts, ReaderFormat) {
  // The byte holds two hex digits, code type high and card type low: 0x32 is code type 3 with card
  // type 2, the same byte that Make(3, 2) sends above.
  EXPECT_STREQ(ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(0x32)), "44BIT");
  EXPECT_EQ(ReaderFormat::CodeTypeOf(0x32), 3);
  EXPECT_STREQ(ReaderFormat::CodeTypeReportText(3),
               "除去校验位,取低位3字节,高位补0          ,TYPE=3X");
  EXPECT_STREQ(ReaderFormat::CodeTypeShortText(5), "除去校验位,取低位5字节");
  // 0x64 gives card type 4 and code type 6, both without an entry. The text must then be empty,
  // not null, which EXPECT_STREQ tells apart.
  EXPECT_STREQ(ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(0x64)), "");
  EXPECT_STREQ(ReaderFormat::CodeTypeReportText(ReaderFormat::CodeTypeOf(0x64)), "");
  EXPECT_EQ(ReaderFormat::CardTypeBits(3), 34);
  EXPECT_EQ(ReaderFormat::CardTypeBits(4), 0);
  // Padded before ",TYPE=" so that every report text is 48 GB2312 bytes.
  for (int code = 0; code <= 5; ++code) {
    SCOPED_TRACE(code);
    // A Chinese character counts as two bytes and an ASCII one as one. For code 3 that is 30 bytes
    // of text, 10 spaces and 8 for ",TYPE=3X", so a reworded text needs its padding adjusted.
    EXPECT_EQ(Gb2312Width(ReaderFormat::CodeTypeReportText(code)), 48u);
  }
}

}  // namespace
}  // namespace rt8100::test
