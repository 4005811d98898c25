// The serial reader and the transaction over a pseudo-terminal whose far end
// is a scripted peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "link/link.h"
#include "support/peer.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::PtyPeer;
using test::ReplyFrame;
using Clock = std::chrono::steady_clock;

const std::string kClockReply = ReplyFrame(0, "2024061405103000");
const Request kClockRequest{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}};

class SerialLink : public ::testing::Test {
 protected:
  void Open(test::Responder responder, int timeout_ms = 2000) {
    peer_.Start(std::move(responder));
    ASSERT_TRUE(link_.OpenSerialLink(peer_.path(), 9600));
    link_.SetReplyTimeout(timeout_ms);
  }
  int ReadClock() {
    const Outcome outcome = link_.Transact(kClockRequest);
    reply_data_ = outcome.data;
    return outcome.result;
  }
  long long TimedReadClock(int& result) {
    const auto t0 = Clock::now();
    result = ReadClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  }
  PtyPeer peer_;
  Link link_;
  std::string reply_data_;
};

// Each row: what the peer writes for a request (the request itself is
// spliced in where "$" stands), the result, and whether it must come well
// before the 2 s time-out.
TEST_F(SerialLink, ReplyShapes) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    int result;
    bool fast;
  } cases[] = {
      {"plain reply", {kClockReply}, 0, true},
      {"echo and reply in one write", {"$" + kClockReply}, 0, true},
      {"echo then reply", {"$", kClockReply}, 0, true},
      {"noise before the frame", {"\x01zz" + kClockReply}, 0, true},
      {"frame split across reads",
       {kClockReply.substr(0, 10), kClockReply.substr(10, 10), kClockReply.substr(20)}, 0, true},
      {"two frames: the first is taken", {kClockReply + ReplyFrame(5, "")}, 0, true},
      {"noise ending in a carriage return fails at once", {"noise\r"}, -1, true},
      {"a frame without its carriage return", {kClockReply.substr(0, 20)}, -1, false},
      {"corrupt reply", {"~1001800000000000\r"}, -3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open([&](const std::string& request) {
      std::vector<PeerAction> actions;
      for (std::string piece : c.pieces) {
        if (piece == "$") piece = request;
        else if (piece.rfind("$", 0) == 0) piece = request + piece.substr(1);
        actions.push_back({piece, actions.empty() ? 0 : 30});
      }
      return actions;
    });
    int result = 99;
    const auto ms = TimedReadClock(result);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(reply_data_, "2024061405103000");
    }
    if (c.fast) {
      EXPECT_LT(ms, 1500);
    } else {
      EXPECT_GE(ms, 1900);
    }
    peer_.Stop();
  }
}

TEST_F(SerialLink, NoReplyTimesOut) {
  Open([](const std::string&) { return std::vector<PeerAction>{}; }, 300);
  int result = 0;
  const auto ms = TimedReadClock(result);
  EXPECT_EQ(result, -1);
  EXPECT_GE(ms, 295);
}

TEST_F(SerialLink, StaleInputIsPurgedBeforeTheRequest) {
  Open([](const std::string&) { return std::vector<PeerAction>{{kClockReply, 20}}; });
  peer_.Inject(ReplyFrame(5, ""));  // a late answer to some earlier request
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadClock(), 0);
}

TEST_F(SerialLink, ClosedAndNeverOpened) {
  Link never;
  EXPECT_EQ(never.Transact(kClockRequest).result, -3);
  EXPECT_EQ(never.kind(), LinkKind::kNone);

  Open([](const std::string&) { return std::vector<PeerAction>{{kClockReply}}; });
  EXPECT_EQ(ReadClock(), 0);
  EXPECT_EQ(link_.CloseSerialLink(), 0);
  EXPECT_EQ(link_.kind(), LinkKind::kSerial);
  EXPECT_EQ(ReadClock(), -1);
}

TEST_F(SerialLink, OpenRefusesMissingDeviceAndSecondUser) {
  EXPECT_FALSE(link_.OpenSerialLink("/dev/rt8100-no-such-port", 9600));
  EXPECT_EQ(link_.kind(), LinkKind::kNone);
  Open([](const std::string&) { return std::vector<PeerAction>{}; });
  if (::geteuid() != 0) {  // the superuser may open an exclusive line anyway
    SerialPort second;
    EXPECT_FALSE(second.Open(peer_.path(), 9600));
  }
  for (int p : {2, 0, 2, 1, 2, 3, 4, 2}) EXPECT_EQ(link_.SetSerialParity(p), 0) << p;
  EXPECT_EQ(link_.SetSerialParity(5), -1);
}

TEST_F(SerialLink, DirectCommandFrames) {
  Open([](const std::string& request) {
    return std::vector<PeerAction>{{request + kClockReply}};
  });
  const auto r = link_.DirectCommand("00014AF2E000");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.frame, "~1001804AA006F2E000FC3D\r");
  EXPECT_EQ(r.reply, kClockReply);
  EXPECT_EQ(r.reply_data, "2024061405103000");
  link_.CloseSerialLink();
  const auto failed = link_.DirectCommand("00014AF2E000");
  EXPECT_EQ(failed.result, -3);
  EXPECT_EQ(failed.frame, "~1001804AA006F2E000FC3D\r");
  EXPECT_EQ(failed.reply, "");
}

}  // namespace
}  // namespace rt8100
