// The reply shaper and the line pacer without a line: each fault option
// stated as the chunks and send times it makes of one reply.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/pacer.h"
#include "sim/reply_shaper.h"

namespace rt8100::sim {

void PrintTo(const ReplyChunk& c, std::ostream* os) {
  *os << "{\"";
  for (unsigned char ch : c.bytes) {
    if (ch == '\r') {
      *os << "\\r";
    } else if (ch < 0x20 || ch >= 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      *os << "\\x" << kHex[ch >> 4] << kHex[ch & 0xF];
    } else {
      *os << ch;
    }
  }
  *os << "\" at " << c.at_ms << "}";
}

namespace {

// Read-clock to controller 0:1 and its reply (RTN 00, no INFO).
const std::string kRequest = "~1001804AA006F2E000FC3D\r";
const std::string kReply = "~100180000000FDB6\r";
constexpr ControllerAddress kController{0, 1};

// The request arrived at 1000 and its turn came at once.
ShapeInput Answered() {
  return {.request = kRequest,
          .received_ms = 1000,
          .start_ms = 1000,
          .addressed = kController,
          .reply = kReply};
}

ShapeInput With(ShapeInput in, void (*change)(ShapeInput&)) {
  change(in);
  return in;
}

struct ShapeRow {
  const char* name;
  FaultOptions faults;
  ShapeInput input;
  int nth;  // the request shaped is the Nth such one on the line
  std::vector<ReplyChunk> chunks;
  bool close_after = false;
};

void PrintTo(const ShapeRow& r, std::ostream* os) {
  *os << r.name;
}

class ReplyShaperTable : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(ReplyShaperTable, ChunksAndTimes) {
  const ShapeRow& row = GetParam();
  ReplyShaper shaper(row.faults);
  for (int i = 1; i < row.nth; ++i) shaper.Shape(row.input);
  const ShapedReply out = shaper.Shape(row.input);
  EXPECT_EQ(out.chunks, row.chunks);
  EXPECT_EQ(out.close_after, row.close_after);
}

const ShapeRow kRows[] = {
    {"NoFault", {}, Answered(), 1, {{kReply, 1000}}},
    {"DropEverySecondLeavesTheSecondUnanswered", {.drop_every = 2}, Answered(), 2, {}},
    {"DropEverySecondAnswersTheThird", {.drop_every = 2}, Answered(), 3, {{kReply, 1000}}},
    {"BadChecksumOnTheSecondReply",
     {.bad_checksum_every = 2},
     Answered(),
     2,
     {{"~100180000000FDB7\r", 1000}}},
    {"NoiseBeforeEveryReply",
     {.noise_every = 1},
     Answered(),
     1,
     {{std::string("\x00\xFF\x55\xAA#noise#\x00", 12), 1000}, {kReply, 1000}}},
    {"SplitInThreePiecesTwentyMsApart",
     {.split_pieces = 3, .split_gap_ms = 20},
     Answered(),
     1,
     {{"~10018", 1000}, {"000000", 1020}, {"0FDB6\r", 1040}}},
    {"SplitIntoMorePiecesThanBytesSkipsEmptyOnes",
     {.split_pieces = 40, .split_gap_ms = 1},
     With(Answered(), [](ShapeInput& in) { in.reply = "~\r"; }),
     1,
     {{"~", 1019}, {"\r", 1039}}},
    {"DelayCountsFromArrival",
     {.reply_delay_ms = 100},
     With(Answered(), [](ShapeInput& in) { in.start_ms = 1030; }),
     1,
     {{kReply, 1100}}},
    {"DelayAlreadyServedInTheQueue",
     {.reply_delay_ms = 100},
     With(Answered(), [](ShapeInput& in) { in.start_ms = 1500; }),
     1,
     {{kReply, 1500}}},
    {"CloseAfterTheConnectionsSecondRequest",
     {.close_after = 2},
     With(Answered(), [](ShapeInput& in) { in.connection_requests = 2; }),
     1,
     {{kReply, 1000}},
     true},
    {"CloseAfterNotYetOnTheFirst",
     {.close_after = 2},
     With(Answered(), [](ShapeInput& in) { in.connection_requests = 1; }),
     1,
     {{kReply, 1000}}},
    {"AnswerCodeReplacesTheReply",
     {.answer_code = 7},
     Answered(),
     1,
     {{"~100180070000FDAF\r", 1000}}},
    {"AnswerCodeOnlyWhereAReplyIsOwed",
     {.answer_code = 7},
     With(Answered(), [](ShapeInput& in) { in.reply.reset(); }),
     1,
     {}},
    {"LineBaudClientAtAnotherSpeedHearsGarbleAfterTheDelay",
     {.reply_delay_ms = 50, .line_baud = 9600},
     With(Answered(), [](ShapeInput& in) { in.understood = false; }),
     1,
     {{"\xFE\xB1\xB0\xB0\xB1\xB8\xB0\xB0\xB2\xB0\xB0\xB0\xB0\xC6\xC4\xC2\xB4\x8D", 1050}}},
    {"EchoComesAtOnceTheReplyAfterTheDelay",
     {.reply_delay_ms = 50},
     With(Answered(), [](ShapeInput& in) { in.echo = true; }),
     1,
     {{kRequest, 1000}, {kReply, 1050}}},
    {"EchoOfARequestNobodyOnTheLineAnswers",
     {.noise_every = 1},
     With(Answered(),
          [](ShapeInput& in) {
            in.echo = true;
            in.addressed.reset();
            in.reply.reset();
          }),
     1,
     {{kRequest, 1000}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, ReplyShaperTable, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

// "Every Nth" runs over the requests a controller on the line took, from
// every connection: requests nobody is addressed by, or nobody heard, do not
// move the count, and a dropped request is no reply for the checksum count.
TEST(ReplyShaper, CountsOnlyRequestsAControllerTook) {
  ReplyShaper shaper({.drop_every = 3, .bad_checksum_every = 2});
  ShapeInput nobody = Answered();
  nobody.addressed.reset();
  nobody.reply.reset();
  ShapeInput unheard = Answered();
  unheard.understood = false;

  EXPECT_EQ(shaper.Shape(Answered()).reply, kReply);  // request 1, reply 1
  shaper.Shape(nobody);
  shaper.Shape(unheard);
  EXPECT_EQ(shaper.Shape(Answered()).reply, "~100180000000FDB7\r");  // request 2, reply 2
  const ShapedReply dropped = shaper.Shape(Answered());              // request 3
  EXPECT_EQ(dropped.note, ShapedReply::Note::kDropped);
  EXPECT_TRUE(dropped.chunks.empty());
  EXPECT_EQ(shaper.Shape(Answered()).reply, kReply);  // request 4, reply 3
}

TEST(ReplyShaper, UnderstandsOnlyTheLineSpeed) {
  EXPECT_TRUE(ReplyShaper({}).Understands(4800));
  EXPECT_TRUE(ReplyShaper({}).Understands(0));
  const ReplyShaper at9600({.line_baud = 9600});
  EXPECT_TRUE(at9600.Understands(9600));
  EXPECT_FALSE(at9600.Understands(4800));
  EXPECT_FALSE(at9600.Understands(0));  // a port whose speed cannot be read
}

// At 9600 baud a byte takes 1041 us: ten bit times.
TEST(LinePacer, BytesGoOneWireTimeApart) {
  LinePacer pacer(9600);
  EXPECT_EQ(pacer.WireMs(18), 18);  // 18.75 ms, whole milliseconds
  // A chunk on an idle line may start at once, with one byte.
  EXPECT_EQ(pacer.Allowance(5000, true, 18), 1u);
  pacer.Sent(1);
  EXPECT_EQ(pacer.NextByteUs(5000), 6041);
  EXPECT_EQ(pacer.Allowance(6000, false, 17), 0u);  // the first byte is still on the wire
  // A late wake-up sends what has fallen due, never more than the chunk holds.
  EXPECT_EQ(pacer.Allowance(6041 + 3 * 1041, false, 17), 4u);
  pacer.Sent(4);
  EXPECT_EQ(pacer.Allowance(1000000, false, 13), 13u);
  pacer.Sent(13);
  // A new chunk after a pause starts from the pause's end, not from the
  // wire time the pause left unused.
  EXPECT_EQ(pacer.Allowance(2000000, true, 18), 1u);

  LinePacer unpaced(0);
  EXPECT_EQ(unpaced.WireMs(4096), 0);
  EXPECT_EQ(unpaced.Allowance(0, true, 4096), 4096u);
}

}  // namespace
}  // namespace rt8100::sim
