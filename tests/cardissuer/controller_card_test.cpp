// The card number of the controller's next card record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "link/link.h"
#include "support/peer.h"
#include "support/scripted_link.h"

namespace rt8100 {
namespace {

using test::ScriptedTransport;

// A 28-character record: source, 2024-06-14 05:10:30, status, remark.
std::string Record(const std::string& source, const std::string& remark) {
  // 10 + 8 + 6 + 2 + 2 = 28 characters, so the length is right only with a ten-character source
  // and a two-character remark.
  return source + "20240614" + "051030" + "00" + remark;
}

class ReadCardNumberFromControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { link.UseTransport(transport, LinkKind::kTcp); }

  // The one scripted reply replaces those of an earlier call, so a test can call this in a loop.
  // The number is not reset here.
  CommandResult Read(const std::string& reply) {
    transport.replies = {reply};
    return ReadCardNumberFromController(link, ControllerAddress{0, 1}, number);
  }

  Link link;
  ScriptedTransport transport;
  std::string number = "unchanged";
};

TEST_F(ReadCardNumberFromControllerTest, SendsReadNextRecord) {
  Read(test::ReplyFrame(0, Record("0000123456", "00")));
  // The first 17 characters run from the "~" through the type; the checksum behind them is not
  // compared.
  ASSERT_EQ(transport.frames.size(), 1u);
  // CID2 4A, LENGTH C004 (four INFO characters), group F2, type E2.
  EXPECT_EQ(transport.frames[0].substr(0, 17), "~1001804AC004F2E2");
}

TEST_F(ReadCardNumberFromControllerTest, CardEventsGiveTheirSource) {
  for (const char* remark : {"00", "01", "08", "09", "0A", "0B"}) {
    SCOPED_TRACE(remark);
    // Reset in each round, or the number left by the round before would satisfy the check below.
    number = "unchanged";
    EXPECT_EQ(Read(test::ReplyFrame(0, Record("00A1B2C3D4", remark))), 0);
    EXPECT_EQ(number, "00A1B2C3D4");
  }
}

// Masked with 0x7F, the remarks 80, 88 and 81 would become 00, 08 and 01, which are accepted
// above; the whole byte has to be compared.
TEST_F(ReadCardNumberFromControllerTest, OtherRecordsAreRefused) {
  // 0x80 and 0x88: card kinds with bit 7 set; 02, 05, 0C: not card events.
  for (const char* remark : {"80", "88", "81", "02", "05", "0C", "FF"}) {
    SCOPED_TRACE(remark);
    EXPECT_EQ(Read(test::ReplyFrame(0, Record("00A1B2C3D4", remark))), -3);
  }
}

TEST_F(ReadCardNumberFromControllerTest, FailuresLeaveTheNumber) {
  struct Case {
    const char* name;
    std::string reply;
    CommandResult result;
  };
  // A non-zero RTN comes back as the result itself (0xE4 is 228), even when a valid record came
  // with it. A reply that arrived but cannot be used gives -3. The two wrong lengths are the 28
  // characters without the remark and with two more appended.
  const Case cases[] = {
      {"no record (RTN E4)", test::ReplyFrame(0xE4, ""), 228},
      {"other RTN with a record", test::ReplyFrame(7, Record("00A1B2C3D4", "00")), 7},
      {"26 characters", test::ReplyFrame(0, Record("00A1B2C3D4", "00").substr(0, 26)), -3},
      {"30 characters", test::ReplyFrame(0, Record("00A1B2C3D4", "00") + "00"), -3},
      {"bad reply frame", "~1001800000000000\r", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.reply), c.result);
    EXPECT_EQ(number, "unchanged");
  }
  // With no scripted reply left the exchange itself fails: -1, as distinct from the -3 for an
  // unusable reply.
  transport.replies.clear();
  EXPECT_EQ(ReadCardNumberFromController(link, ControllerAddress{0, 1}, number), -1);
  EXPECT_EQ(number, "unchanged");
}

}  // namespace
}  // namespace rt8100
