// The controller's frame checks and the cutting of frames out of a stream.
#include <gtest/gtest.h>

#include <functional>

#include "link/codec.h"
#include "sim/frame.h"
#include "support/sim_harness.h"

namespace rt8100::simtest {
namespace {

using sim::ControllerLine;
using sim::SimTime;

// Recomputes CHKSUM so that a frame carries exactly the one fault a test put in.
std::string RepairChecksum(std::string frame) {
  const std::size_t n = frame.size();
  // The sum covers everything between the leading "~" and the four checksum digits. For the 24
  // characters of kReadClock that is indexes 1 to 18; the digits are at 19 to 22 and the "\r" at
  // 23. The replacement keeps the length, so a caller's indexes stay valid.
  const std::uint16_t sum = FrameChecksum(std::string_view(frame).substr(1, n - 6));
  frame.replace(n - 5, 4, HexByte(sum >> 8) + HexByte(sum & 0xFF));
  return frame;
}

// RTN of a reply as the link's own parser reads it; -3 when it rejects it.
int ReplyCode(const std::string& reply) {
  // No row expects -3, so a reply that is itself malformed fails the test instead of passing for
  // some code.
  return ParseReplyFrame(reply).result;
}

// The good frame that most rows start from. The rows edit it by index: version at 1, address at 3,
// LENGTH at 9 to 12, INFO from 13. A change to its layout or length moves those positions.
const std::string kReadClock = RequestFrame({0, 1}, 0x4A, {0xF2, 0xE0, 0x00});

struct FrameCase {
  const char* name;
  // Called inside the test body, so each case builds its frame when it runs, from its own copy of
  // kReadClock.
  std::function<std::string()> frame;
  int expected;  // RTN, or -1 for no reply at all
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameCheckTest : public ::testing::TestWithParam<FrameCase> {};

// Each case gets a new line holding only controller 0-1. A negative expectation means silence, so
// it returns before the reply is looked at; any other must produce a reply that parses and carries
// the expected code.
TEST_P(FrameCheckTest, AnswersWithTheCodeOfTheFault) {
  ControllerLine line({{0, 1}}, {});
  const auto out = line.HandleFrame(GetParam().frame(), SimTime{});
  if (GetParam().expected < 0) {
    EXPECT_FALSE(out.reply.has_value());
    return;
  }
  ASSERT_TRUE(out.reply.has_value());
  EXPECT_EQ(ReplyCode(*out.reply), GetParam().expected);
}

// The names become part of the gtest test names, so they must be unique and made of letters,
// digits or underscores only. Each row should break one rule and keep the rest intact, or the code
// it gets would depend on which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Faults, FrameCheckTest,
    ::testing::Values(FrameCase{"Good", [] { return kReadClock; }, 0},
                      FrameCase{"VersionNot10",
                                [] {
                                  auto f = kReadClock;
                                  f[2] = '1';
                                  // Without the repair the frame would carry a wrong checksum as
                                  // well as the wrong version.
                                  return RepairChecksum(f);
                                },
                                1},
                      FrameCase{"ChecksumOffByOne",
                                [] {
                                  auto f = kReadClock;
                                  // Picks a digit that differs from the one present, whatever the
                                  // checksum is, so the frame is certain to be wrong. It is not
                                  // repaired, because the checksum is the fault.
                                  f[f.size() - 2] = f[f.size() - 2] == '0' ? '1' : '0';
                                  return f;
                                },
                                2},
                      FrameCase{"ChecksumNotHex",
                                [] {
                                  auto f = kReadClock;
                                  f[f.size() - 3] = 'x';
                                  return f;
                                },
                                2},
                      FrameCase{"LengthCheckNibble",
                                [] {
                                  auto f = kReadClock;  // A006 -> B006
                                  // The first digit of LENGTH checks the other three: in A006 all
                                  // four add up to 16, in B006 to 17.
                                  f[9] = 'B';
                                  return RepairChecksum(f);
                                },
                                3},
                      FrameCase{"LenidDisagreesWithInfo",
                                [] {
                                  auto f = kReadClock;  // LENID 8 with its own right check nibble
                                  // The field is consistent in itself, but it announces 8
                                  // characters where INFO still has 6.
                                  f.replace(9, 4, LengthField(8));
                                  return RepairChecksum(f);
                                },
                                3},
                      FrameCase{"LowercaseInfo",
                                [] {
                                  auto f = kReadClock;
                                  // The checksum is taken over the characters, so "f" for "F"
                                  // changes it even though both mean the same hex value; hence the
                                  // repair.
                                  f[13] = 'f';
                                  return RepairChecksum(f);
                                },
                                6},
                      FrameCase{"UnknownCid2",
                                [] {
                                  return RequestFrame({0, 1}, 0x50, {0xF2, 0xE0, 0x00});
                                },
                                4},
                      FrameCase{"Cid2OfAnotherGroup",
                                [] {
                                  // The command code differs from the good frame's 4A while the
                                  // INFO bytes stay the same; the answer is 4, about the code, and
                                  // not 5.
                                  return RequestFrame({0, 1}, 0x49, {0xF2, 0xE0, 0x00});
                                },
                                4},
                      FrameCase{"UnknownGroup",
                                [] {
                                  return RequestFrame({0, 1}, 0x4A, {0xF5, 0xE0, 0x00});
                                },
                                5},
                      FrameCase{"UnknownType",
                                [] {
                                  return RequestFrame({0, 1}, 0x4A, {0xF2, 0x99, 0x00});
                                },
                                5},
                      FrameCase{"KnownTypeWrongLength",
                                [] {
                                  // One byte more than the good request, with LENGTH and checksum
                                  // built to match, so only the length expected for this type is
                                  // wrong.
                                  return RequestFrame({0, 1}, 0x4A, {0xF2, 0xE0, 0x00, 0x00});
                                },
                                5},
                      FrameCase{"EmptyInfo",
                                [] {
                                  // A frame with no INFO is 1 + 8 + 4 + 4 + 1 = 18 characters, so
                                  // the cut at 18 keeps all of it.
                                  return RequestFrame({0, 1}, 0x4A, {}).substr(0, 18);
                                },
                                5},
                      FrameCase{"TooShortToCut", [] { return kReadClock.substr(0, 16) + "\r"; },
                                -1},
                      FrameCase{"AnotherId",
                                [] {
                                  return RequestFrame({0, 2}, 0x4A, {0xF2, 0xE0, 0x00});
                                },
                                -1},
                      FrameCase{"AnotherGroup",
                                [] {
                                  // Same id as the controller on the line, but another group: both
                                  // parts of the address must match before it answers.
                                  return RequestFrame({3, 1}, 0x4A, {0xF2, 0xE0, 0x00});
                                },
                                -1},
                      FrameCase{"AddressNotHex",
                                [] {
                                  auto f = kReadClock;
                                  // Index 4 is the second digit of the id. An address that cannot
                                  // be read belongs to nobody, so the controller stays silent
                                  // instead of reporting a fault.
                                  f[4] = 'g';
                                  return RepairChecksum(f);
                                },
                                -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FrameCheck, OddInfoLengthIsInvalidData) {
  // LENGTH and CHKSUM both right for five INFO characters.
  const std::string body = std::string("1001804A") + LengthField(5) + "F2E00";
  // Built by hand because RequestFrame takes whole bytes and so cannot give an odd number of INFO
  // characters. The body has no "~" yet, so the sum runs over all of it.
  const std::uint16_t sum = FrameChecksum(body);
  const std::string frame = "~" + body + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
  ControllerLine line({{0, 1}}, {});
  const auto out = line.HandleFrame(frame, SimTime{});
  ASSERT_TRUE(out.reply.has_value());
  EXPECT_EQ(ReplyCode(*out.reply), 6);
}

TEST(FrameCheck, ReplyCarriesTheAnsweringControllersAddress) {
  ControllerLine line({{0, 1}, {3, 17}}, {});
  const auto out = line.HandleFrame(RequestFrame({3, 17}, 0x4A, {0xF2, 0xE0, 0x00}), SimTime{});
  ASSERT_TRUE(out.reply.has_value());
  // Version 10, then id 17 as hex 11, then 80 plus group 3 as 83, then the return code 00.
  EXPECT_EQ(out.reply->substr(0, 9), "~10118300");
  EXPECT_EQ(ReplyCode(*out.reply), 0);
}

TEST(RequestFrameCutter, CutsFramesOutOfNoiseSplitsAndRestarts) {
  sim::RequestFrameCutter cutter;
  std::string frame;
  const std::string f = kReadClock;
  cutter.Feed("\x00\xFFnoise\r\r");
  EXPECT_FALSE(cutter.Next(frame));
  // Split anywhere, with a torn frame before it: a new "~" starts over.
  cutter.Feed("~10018");
  cutter.Feed(f.substr(0, 7));
  cutter.Feed(f.substr(7));
  ASSERT_TRUE(cutter.Next(frame));
  EXPECT_EQ(frame, f);
  // A frame is handed out once; asking again without new input gives nothing.
  EXPECT_FALSE(cutter.Next(frame));
  // Two frames in one piece come out in order.
  const std::string g = RequestFrame({0, 1}, 0x4A, {0xF2, 0xEF});
  // Both frames are complete after a single Feed, so the cutter must keep the second until the
  // next call, and drop the characters between them.
  cutter.Feed(f + "junk" + g);
  ASSERT_TRUE(cutter.Next(frame));
  EXPECT_EQ(frame, f);
  ASSERT_TRUE(cutter.Next(frame));
  EXPECT_EQ(frame, g);
}

TEST(RequestFrameCutter, DropsAFrameLongerThanAnyLengthField) {
  sim::RequestFrameCutter cutter;
  cutter.Feed("~" + std::string(kMaxFrameChars + 10, 'A'));
  // The "\r" ends the oversized run, which must not come out as a frame, and the "~" after it must
  // start a good one. Exactly one frame is therefore expected.
  cutter.Feed("\r" + kReadClock);
  std::string frame;
  ASSERT_TRUE(cutter.Next(frame));
  EXPECT_EQ(frame, kReadClock);
  EXPECT_FALSE(cutter.Next(frame));
}

}  // namespace
}  // namespace rt8100::simtest
