// The serial reader and the transaction over a pseudo-terminal whose far end
// is a scripted peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// Once a whole guard window has passed without a byte from the far end
// (echoes of our requests do not count), the next time-outs arm no guard:
// a dead line costs one time-out an exchange. A byte from the far end brings
// the guard back.
TEST(LateReplyGuardOnASilentLine, IsPaidOnceUntilAByteArrives) {
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echoing line" : "silent line");
    PtyPeer peer;
    peer.Start([&](const std::string& request) {
      return echo ? std::vector<PeerAction>{{request}} : std::vector<PeerAction>{};
    });
    SerialPort port;
    ASSERT_TRUE(port.Open(peer.path(), 9600));
    SerialTransport line(port);
    const std::string frame = EncodeRequest(kClockRequest);
    // An exchange as the link runs it: the request, then reads past echoes.
    const auto exchange = [&] {
      std::string reply;
      line.BeginTransaction();
      if (!line.WriteFrame(frame)) return false;
      bool got = line.ReadFrame(reply, 150);
      while (got && IsRequestShaped(reply)) got = line.ReadFrame(reply, 150);
      return got;
    };
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(line.late_reply_expected());  // the first time-out is guarded
    EXPECT_FALSE(exchange());                 // its guard window passes in silence
    EXPECT_TRUE(line.line_silent());
    EXPECT_FALSE(line.late_reply_expected());
    EXPECT_FALSE(exchange());
    EXPECT_FALSE(line.late_reply_expected());
    // A stray byte from the far end: the line speaks again.
    line.BeginTransaction();
    ASSERT_TRUE(line.WriteFrame(frame));
    peer.Inject("?");
    std::string reply;
    while (line.ReadFrame(reply, 150) && IsRequestShaped(reply)) {
    }
    EXPECT_FALSE(line.line_silent());
    EXPECT_TRUE(line.late_reply_expected());
    peer.Stop();
  }
}

// Another program draining the line leaves it readable with nothing to read;
// that is no reason to call the link down before the deadline.
TEST_F(SerialLink, ReadableButEmptyKeepsWaiting) {
  Open([](const std::string&) { return std::vector<PeerAction>{}; });
  // Only the superuser passes the line's exclusive mode.
  const int thief = ::open(peer_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (thief < 0) GTEST_SKIP() << "cannot share the line";
  // The race is the system's to decide; a few rounds make it all but certain
  // that the reader meets a drained line at least once.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::thread other([&] {
      const auto end = Clock::now() + std::chrono::milliseconds(400);
      char buf[64];
      while (Clock::now() < end) {
        peer_.Inject("x");
        pollfd p{thief, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0) (void)!::read(thief, buf, sizeof buf);
      }
      peer_.Inject(kClockReply);
    });
    SerialTransport transport(link_.serial_port());
    std::string reply;
    const bool cut = transport.ReadFrame(reply, 3000);
    other.join();
    EXPECT_TRUE(cut);
    EXPECT_EQ(reply, kClockReply);
  }
  ::close(thief);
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
  SerialPort second;  // refused to the superuser too (the device lock)
  EXPECT_FALSE(second.Open(peer_.path(), 9600));
  for (int p : {2, 0, 2, 1, 2, 3, 4, 2}) EXPECT_EQ(link_.SetSerialParity(p), 0) << p;
  EXPECT_EQ(link_.SetSerialParity(5), -1);
}

TEST_F(SerialLink, DirectCommandFrames) {
  Open([](const std::string& request) { return std::vector<PeerAction>{{request + kClockReply}}; });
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
