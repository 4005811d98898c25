// Request framing and reply validation, against the protocol's worked
// examples and replies that each break exactly one check.
#include <gtest/gtest.h>

#include "link/codec.h"
#include "link/link.h"
#include "link/request.h"
#include "link/transport.h"

namespace rt8100 {
namespace {

// Recomputes CHKSUM so that a test reply carries only the fault it means to.
std::string WithChecksum(const std::string& without_sum) {
  // The sum covers what follows the "~", hence the substr, and is appended high byte first. A row
  // can therefore carry a wrong LENGTH or INFO and still pass the checksum test.
  const auto sum = FrameChecksum(std::string_view(without_sum).substr(1));
  return without_sum + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

// Flattens each callback into one string with "|" between the fields, so a single vector
// comparison checks the fields and the order of the calls.
struct RecordingTrace : FrameTrace {
  std::vector<std::string> calls;
  void TraceStart() override { calls.push_back("start"); }
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override {
    calls.push_back("request " + cid2 + "|" + group + "|" + type + "|" + args + "|" + frame);
  }
  void TraceRawReply(const std::string& reply) override { calls.push_back("raw " + reply); }
  void TraceReply(const std::string& rtn, const std::string& data) override {
    calls.push_back("reply " + rtn + "|" + data);
  }
};

TEST(Frame, RequestWorkedExamples) {
  // In the second row id 17 goes out as 11 (hex) and group 3 as 83 (0x80 + 3). LENGTH counts hex
  // characters, not bytes: three payload bytes give 6, hence A006. Those two address changes raise
  // the character sum by 4, so the checksum falls from FC3D to FC39.
  const struct {
    ControllerAddress address;
    std::vector<std::uint8_t> payload;
    std::uint8_t cid2;
    const char* frame;
  } cases[] = {
      {{0, 1}, {0xF2, 0xE0, 0x00}, 0x4A, "~1001804AA006F2E000FC3D\r"},
      {{3, 17}, {0xF2, 0xE0, 0x00}, 0x4A, "~1011834AA006F2E000FC39\r"},
      {{0, 1}, {0xF0, 0xE1}, 0x48, "~10018048C004F0E1FCA7\r"},
      {{0, 1},
       {0xF1, 0xE0, 0x20, 0x24, 0x06, 0x14, 0x05, 0x05, 0x10, 0x30},
       0x49,
       "~10018049B014F1E02024061405051030F985\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeRequest(Request{c.address, c.cid2, c.payload}), c.frame);
  }
}

TEST(Frame, BodyAndAddressFields) {
  EXPECT_EQ((Request{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}}.Body()), "00014AF2E000");
  const Request empty{{15, 254}, 0x4A, {}};
  EXPECT_EQ(empty.Body(), "0FFE4A");
  EXPECT_EQ(EncodeRequest(empty).substr(0, 9), "~10FE8F4A");
  // Without a payload the frame is "~", eight header characters, four of LENGTH, four of CHKSUM
  // and the carriage return: 1 + 8 + 4 + 4 + 1 = 18.
  EXPECT_EQ(EncodeRequest(empty).size(), 18u);
  // An odd body loses its last character.
  EXPECT_EQ(EncodeRequestBody("00014AF2E").substr(9, 6), "E002F2");
}

TEST(Frame, ParseReplyAcceptsAndRejects) {
  const std::string good = "~10018000F0102024061405103000FA83\r";
  // A frame that passes the checks returns its RTN as the result, even a nonzero one: E0 gives
  // 224. LENGTH E010 fails because 14 + 1 = 15 is no multiple of 16; E020 sums to 16 but announces
  // 32 characters where 16 follow.
  const struct {
    std::string reply;
    int result;
    const char* data;
  } cases[] = {
      {good, 0, "2024061405103000"},
      {"noise" + good, 0, "2024061405103000"},                  // text before "~" dropped
      {WithChecksum("~10FE8FE00000"), 224, ""},                 // empty INFO, RTN E0, other ADR
      {WithChecksum("~100180000000").substr(1), -3, ""},        // no "~"
      {"~1001800000000000\r", -3, ""},                          // 17 characters
      {"~10018000F0102024061405103000FA84\r", -3, ""},          // checksum
      {WithChecksum("~10018000E0102024061405103000"), -3, ""},  // LENGTH nibbles do not sum to 0
      {WithChecksum("~10018000E0202024061405103000"), -3, ""},  // LENID mismatch, nibbles fine
      {WithChecksum("~10018000F01020240614051030a0"), -3, ""},  // lowercase INFO
      {WithChecksum("~10018000F01020240614051030G0"), -3, ""},  // non-hex INFO
  };
  for (const auto& c : cases) {
    const ParsedReply parsed = ParseReplyFrame(c.reply);
    EXPECT_EQ(parsed.result, c.result) << c.reply;
    EXPECT_EQ(parsed.data, c.data) << c.reply;
  }
}

TEST(Frame, LongInfoAccepted) {
  // 256 is 0x100, so the length needs its third hex digit: F100, where 15 + 1 = 16.
  const std::string info(256, 'A');
  const ParsedReply parsed = ParseReplyFrame(WithChecksum("~10018000F100" + info));
  EXPECT_EQ(parsed.result, 0);
  EXPECT_EQ(parsed.data, info);
}

TEST(Frame, ReplyAddressAndRtnText) {
  const ParsedReply parsed = ParseReplyFrame(WithChecksum("~10FE8FE00000"));
  EXPECT_EQ(parsed.result, 224);
  EXPECT_EQ(parsed.rtn_text, "E0");
  // The group is the low half of the byte 8F, and the id is the whole byte FE before it.
  EXPECT_EQ(parsed.from.group, 15);
  EXPECT_EQ(parsed.from.id, 254);
  // A failed check leaves nothing that could pass for reply data.
  const ParsedReply bad = ParseReplyFrame("garbage");
  EXPECT_EQ(bad.result, kResultCheckFailed);
  EXPECT_TRUE(bad.data.empty() && bad.rtn_text.empty());
}

// The listeners see what the frames carry: a transaction over a transport
// that hands back the queued replies.
class QueuedReplies final : public Transport {
 public:
  bool WriteFrame(const std::string&) override { return true; }
  bool ReadFrame(std::string& reply, int) override {
    // An empty queue fails at once; the time-out argument is ignored, so no test waits.
    if (replies.empty()) return false;
    reply = replies.front();
    replies.erase(replies.begin());
    return true;
  }
  bool EchoesRequests() const override { return false; }
  std::vector<std::string> replies;
};

TEST(Frame, TraceReportsFields) {
  Link link;
  QueuedReplies transport;
  link.UseTransport(transport, LinkKind::kTcp);
  RecordingTrace trace;
  link.AddListener(trace);
  // The second reply fails the checks, so its transaction ends at "raw x" with no "reply" entry.
  // Its request has only two payload bytes, which leaves the args field empty.
  transport.replies = {"~10018000F0102024061405103000FA83\r", "x"};
  EXPECT_EQ(link.Transact(Request{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}}).result, 0);
  EXPECT_EQ(link.Transact(Request{{0, 1}, 0x48, {0xF0, 0xE1}}).result, kResultCheckFailed);
  const std::vector<std::string> want = {
      "start",
      "request 4A|F2|E0|00|~1001804AA006F2E000FC3D\r",
      "raw ~10018000F0102024061405103000FA83\r",
      "reply 00|2024061405103000",
      "start",
      "request 48|F0|E1||~10018048C004F0E1FCA7\r",
      "raw x",
  };
  EXPECT_EQ(trace.calls, want);
}

TEST(ResultCodes, Texts) {
  // Codes with no text of their own, here -1, 0 and 8, yield the number alone, without a trailing
  // comma.
  EXPECT_EQ(ResultCodeText(229), ",错误号:229,无相应信息项");
  EXPECT_EQ(ResultCodeText(-1), ",错误号:-1");
  EXPECT_EQ(ResultCodeText(224), ",错误号:224,密码确认不正确");
  EXPECT_EQ(ResultCodeText(0), ",错误号:0");
  EXPECT_EQ(ResultCodeText(8), ",错误号:8");
  EXPECT_EQ(ResultCodeText(3), ",错误号:3,命令帧参数部份累加和错误");
  EXPECT_EQ(ResultCodeText(227), ",错误号:227,参数修改/删除不成功");
}

}  // namespace
}  // namespace rt8100
