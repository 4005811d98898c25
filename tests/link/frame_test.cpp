// Request framing and reply validation, against the protocol's worked
// examples and replies that each break exactly one check.
#include <gtest/gtest.h>

#include "link/codec.h"
#include "link/link.h"

namespace rt8100 {
namespace {

// Recomputes CHKSUM so that a test reply carries only the fault it means to.
std::string WithChecksum(const std::string& without_sum) {
  const auto sum = FrameChecksum(std::string_view(without_sum).substr(1));
  return without_sum + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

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
  Link link;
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
    for (std::size_t i = 0; i < c.payload.size(); ++i) link.payload[i] = c.payload[i];
    link.BuildCommandBody(c.address, c.cid2, static_cast<int>(c.payload.size()));
    link.BuildRequestFrame();
    EXPECT_EQ(link.request_frame(), c.frame);
  }
}

TEST(Frame, BodyAndAddressFields) {
  Link link;
  link.payload[0] = 0xF2;
  link.payload[1] = 0xE0;
  link.payload[2] = 0x00;
  link.BuildCommandBody({0, 1}, 0x4A, 3);
  EXPECT_EQ(link.request_body(), "00014AF2E000");
  link.BuildCommandBody({15, 254}, 0x4A, 0);
  EXPECT_EQ(link.request_body(), "0FFE4A");
  link.BuildRequestFrame();
  EXPECT_EQ(link.request_frame().substr(0, 9), "~10FE8F4A");
  EXPECT_EQ(link.request_frame().size(), 18u);
  // An odd body loses its last character.
  link.SetRequestBody("00014AF2E");
  link.BuildRequestFrame();
  EXPECT_EQ(link.request_frame().substr(9, 6), "E002F2");
}

TEST(Frame, ParseReplyAcceptsAndRejects) {
  const std::string good = "~10018000F0102024061405103000FA83\r";
  const struct {
    std::string reply;
    int result;
    const char* data;
  } cases[] = {
      {good, 0, "2024061405103000"},
      {"noise" + good, 0, "2024061405103000"},                  // text before "~" dropped
      {WithChecksum("~10FE8FE00000"), 224, ""},                   // empty INFO, RTN E0, other ADR
      {WithChecksum("~100180000000").substr(1), -3, ""},          // no "~"
      {"~1001800000000000\r", -3, ""},                           // 17 characters
      {"~10018000F0102024061405103000FA84\r", -3, ""},            // checksum
      {WithChecksum("~10018000E0102024061405103000"), -3, ""},    // LENGTH nibbles do not sum to 0
      {WithChecksum("~10018000E0202024061405103000"), -3, ""},    // LENID mismatch, nibbles fine
      {WithChecksum("~10018000F01020240614051030a0"), -3, ""},    // lowercase INFO
      {WithChecksum("~10018000F01020240614051030G0"), -3, ""},    // non-hex INFO
  };
  for (const auto& c : cases) {
    Link link;
    link.SetReplyText(c.reply);
    EXPECT_EQ(link.ParseReply(), c.result) << c.reply;
    EXPECT_EQ(link.reply_data(), c.data) << c.reply;
  }
}

TEST(Frame, LongInfoAccepted) {
  Link link;
  const std::string info(256, 'A');
  link.SetReplyText(WithChecksum("~10018000F100" + info));
  EXPECT_EQ(link.ParseReply(), 0);
  EXPECT_EQ(link.reply_data(), info);
}

TEST(Frame, FailedParseKeepsPreviousData) {
  Link link;
  link.SetReplyText("~10018000F0102024061405103000FA83\r");
  ASSERT_EQ(link.ParseReply(), 0);
  link.SetReplyText("garbage");
  EXPECT_EQ(link.ParseReply(), -3);
  EXPECT_EQ(link.reply_data(), "2024061405103000");
}

TEST(Frame, TraceReportsFields) {
  Link link;
  RecordingTrace trace;
  link.AddListener(trace);
  link.SetRequestBody("00014AF2E000");
  link.BuildRequestFrame();
  link.SetRequestBody("000148F0E1");
  link.BuildRequestFrame();
  link.SetReplyText("~10018000F0102024061405103000FA83\r");
  link.ParseReply();
  link.SetReplyText("x");
  link.ParseReply();
  const std::vector<std::string> want = {
      "request 4A|F2|E0|00|~1001804AA006F2E000FC3D\r",
      "request 48|F0|E1||~10018048C004F0E1FCA7\r",
      "raw ~10018000F0102024061405103000FA83\r",
      "reply 00|2024061405103000",
      "raw x",
  };
  EXPECT_EQ(trace.calls, want);
}

TEST(ResultCodes, Texts) {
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
