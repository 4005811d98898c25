// A link shared by several users: every listener sees every exchange, and a
// transaction started inside another (a handler re-entered from an event loop
// the first one lets run) is refused without touching the line.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/transport.h"
#include "support/peer.h"
#include "support/scripted_link.h"

namespace rt8100 {
namespace {

struct RecordingListener : FrameTrace {
  std::vector<std::string> calls;
  void TraceStart() override { calls.push_back("start"); }
  void TraceRequest(const std::string& cid2, const std::string&, const std::string&,
                    const std::string&, const std::string& frame) override {
    calls.push_back("request " + cid2 + " " + frame);
  }
  void TraceRawReply(const std::string& reply) override { calls.push_back("raw " + reply); }
  void TraceReply(const std::string& rtn, const std::string& data) override {
    calls.push_back("reply " + rtn + " " + data);
  }
};

const Request kClockRead{{0, 1}, kCid2Read, {0xF2, 0xE0, 0x00}};

TEST(SharedLink, EveryListenerSeesEveryExchange) {
  Link link;
  test::ScriptedTransport transport;
  link.UseTransport(transport, LinkKind::kTcp);
  RecordingListener first, second, third;
  link.AddListener(first);
  link.AddListener(second);
  link.AddListener(second);  // twice: still one notification
  transport.replies = {test::ReplyFrame(0, "2024061405103000"), test::ReplyFrame(0xE5, "")};

  EXPECT_EQ(link.Transact(kClockRead).result, 0);
  link.AddListener(third);
  EXPECT_EQ(link.DirectCommand("00014AF2E000").result, 0xE5);
  EXPECT_LT(link.DirectCommand("00014AF2E000").result, 0);  // nothing queued: silent line

  ASSERT_EQ(first.calls.size(), 8u);
  EXPECT_EQ(first.calls[0], "start");
  EXPECT_EQ(first.calls[1], "request 4A ~1001804AA006F2E000FC3D\r");
  EXPECT_EQ(first.calls[3], "reply 00 2024061405103000");
  EXPECT_EQ(first.calls[6], "reply E5 ");
  EXPECT_EQ(first.calls[7], "request 4A ~1001804AA006F2E000FC3D\r");
  EXPECT_EQ(second.calls, first.calls);
  // Added after the first exchange: sees the two that followed, in full.
  EXPECT_EQ(third.calls, std::vector<std::string>(first.calls.begin() + 4, first.calls.end()));

  link.RemoveListener(first);
  link.RemoveListener(first);  // not there any more: no effect
  transport.replies = {test::ReplyFrame(0, "")};
  link.DirectCommand("00014AF2E000");
  EXPECT_EQ(first.calls.size(), 8u);
  EXPECT_EQ(second.calls.size(), 11u);
  EXPECT_EQ(third.calls.size(), 7u);
}

TEST(SharedLink, TransactionInsideAnotherIsRefused) {
  Link link;
  test::ScriptedTransport transport;
  link.UseTransport(transport, LinkKind::kTcp);
  RecordingListener listener;
  link.AddListener(listener);
  transport.replies = {test::ReplyFrame(0, "01")};

  std::vector<CommandResult> inner;
  transport.on_write = [&] {
    EXPECT_TRUE(link.busy());
    inner.push_back(link.DirectCommand("00014AF2E100").result);
    inner.push_back(link.Transact(Request{{0, 1}, kCid2Read, {0xF2, 0xE2, 0x00}}).result);
  };
  const Outcome outer = link.Transact(kClockRead);
  transport.on_write = nullptr;
  EXPECT_EQ(outer.result, 0);

  EXPECT_EQ(inner, (std::vector<CommandResult>{kResultLinkBusy, kResultLinkBusy}));
  // The refused ones sent nothing, told the listeners nothing and left the
  // outer exchange its reply.
  EXPECT_EQ(transport.frames.size(), 1u);
  EXPECT_EQ(outer.data, "01");
  EXPECT_EQ(listener.calls.size(), 4u);
  EXPECT_FALSE(link.busy());
  EXPECT_EQ(ResultCodeText(kResultLinkBusy), ",错误号:-4,上一命令尚未完成");

  // Free again once the outer one is over.
  transport.replies = {test::ReplyFrame(0, "02")};
  EXPECT_EQ(link.DirectCommand("00014AF2E000").result, 0);
}

// A line that never answers: each read waits out its time-out.
struct SilentTransport : Transport {
  bool WriteFrame(const std::string&) override { return true; }
  bool ReadFrame(std::string&, int timeout_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  bool EchoesRequests() const override { return false; }
};

// The no-reply time counts from the first unanswered request, not from when
// the link was chosen: a job that starts long after the connect is not told
// at once that the controller has been silent all along.
TEST(SharedLink, UnansweredTimeCountsFromTheFirstUnansweredRequest) {
  Link link;
  SilentTransport transport;
  link.UseTransport(transport, LinkKind::kTcp);
  link.SetReplyTimeout(30);
  EXPECT_EQ(link.UnansweredForMs(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle after the connect
  EXPECT_EQ(link.Transact(kClockRead).result, kResultLinkFailure);
  const long long after_one = link.UnansweredForMs();
  EXPECT_GE(after_one, 30);
  EXPECT_LT(after_one, link.SilentForMs());
  EXPECT_EQ(link.Transact(kClockRead).result, kResultLinkFailure);
  EXPECT_GE(link.UnansweredForMs(), 60);  // still from the first
}

}  // namespace
}  // namespace rt8100
