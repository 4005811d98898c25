// What the serial and the TCP link do alike, stated once and run over each:
// a pseudo-terminal whose far end is a scripted peer, and a scripted
// loopback TCP peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "link/link.h"
#include "link/tcp_client.h"
#include "link/transports.h"
#include "support/peer.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::ReplyFrame;
using Clock = std::chrono::steady_clock;

const std::string kClockData = "2024061405103000";
const std::string kClockReply = ReplyFrame(0, kClockData);
const Request kClockRequest{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}};

// What the peer writes for a request ("$" at the start of a piece stands for
// the request itself, as an echoing line hands it back), the result, and
// whether it must come well before the 2 s time-out.
struct ShapeRow {
  const char* name;
  std::vector<PeerAction> actions;
  int result;
  bool fast = true;
};

// A serial line: the link opened on a pseudo-terminal.
struct SerialLine {
  bool Open(test::Responder responder, int timeout_ms) {
    peer.Start(std::move(responder));
    if (!link.OpenSerialLink(peer.path(), 9600)) return false;
    link.SetReplyTimeout(timeout_ms);
    return true;
  }
  void Close() { peer.Stop(); }
  std::unique_ptr<SerialTransport> Reader() {
    return std::make_unique<SerialTransport>(link.serial_port());
  }
  // The flooder may wait for room on the line: make it.
  void EndFlood(const std::atomic<bool>& flood_over) {
    while (!flood_over) {
      link.serial_port().Purge();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static constexpr std::size_t kFloodPiece = 4096;
  // What the reader may hold beyond one frame: less than a read.
  static constexpr std::size_t kHeldBeyondAFrame = 500;

  // Where the line differs from TCP: a carriage return ends what came
  // before it, and of two frames the first is the answer.
  static std::vector<ShapeRow> OwnShapes() {
    return {
        {"two frames: the first is taken", {{kClockReply + ReplyFrame(5, "")}}, 0},
        {"noise ending in a carriage return fails at once", {{"noise\r"}}, -1},
        {"a frame without its carriage return", {{kClockReply.substr(0, 20)}}, -1, false},
    };
  }

  test::PtyPeer peer;
  Link link;
};

// A TCP line: the link over a client connected to a loopback peer.
struct TcpLine {
  bool Open(test::Responder responder, int timeout_ms) {
    peer.Start(std::move(responder));
    client.host = "127.0.0.1";
    client.port = peer.port();
    if (!client.Open()) return false;
    link.UseTcpLink(client, timeout_ms);
    return client.WaitConnected(2000);
  }
  void Close() {
    client.Close();
    peer.Stop();
  }
  std::unique_ptr<TcpTransport> Reader() { return std::make_unique<TcpTransport>(client); }
  void EndFlood(const std::atomic<bool>&) { peer.CloseClient(); }
  static constexpr std::size_t kFloodPiece = 65536;
  static constexpr std::size_t kHeldBeyondAFrame = TcpClient::kReceiveChunk;

  // Where TCP differs from the line: bytes before the first "~" are dropped
  // with their carriage return, of two frames in one piece the last is the
  // answer, and a "~" after the last carriage return fails the read.
  static std::vector<ShapeRow> OwnShapes() {
    return {
        {"pieces before the first ~ are ignored, their CR too", {{"xx\r"}, {kClockReply, 30}}, 0},
        {"two frames in one piece give the second", {{ReplyFrame(5, "") + kClockReply}}, 0},
        {"~ after the last carriage return fails", {{kClockReply + "~1001"}}, -1},
    };
  }

  test::TcpPeer peer;
  TcpClient client;
  Link link;
};

template <typename Line>
class BothTransports : public ::testing::Test {
 protected:
  void Open(test::Responder responder, int timeout_ms = 2000) {
    ASSERT_TRUE(line_.Open(std::move(responder), timeout_ms));
  }
  int ReadClock(long long* ms = nullptr) {
    const auto t0 = Clock::now();
    const Outcome outcome = line_.link.Transact(kClockRequest);
    reply_data_ = outcome.data;
    if (ms) {
      *ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
    return outcome.result;
  }

  Line line_;
  std::string reply_data_;
};

using Lines = ::testing::Types<SerialLine, TcpLine>;
class LineNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, SerialLine> ? "Serial" : "Tcp";
  }
};
TYPED_TEST_SUITE(BothTransports, Lines, LineNames);

TYPED_TEST(BothTransports, ReplyShapes) {
  std::vector<ShapeRow> rows = {
      {"plain reply", {{kClockReply}}, 0},
      {"echo and reply in one write", {{"$" + kClockReply}}, 0},
      {"echo then reply", {{"$"}, {kClockReply, 30}}, 0},
      {"noise before the frame", {{"\x01zz" + kClockReply}}, 0},
      {"frame split across reads",
       {{kClockReply.substr(0, 7)}, {kClockReply.substr(7, 13), 20}, {kClockReply.substr(20), 30}},
       0},
      {"corrupt reply", {{"~1001800000000000\r"}}, -3},
  };
  for (auto& own : TypeParam::OwnShapes()) rows.push_back(own);
  for (const ShapeRow& row : rows) {
    SCOPED_TRACE(row.name);
    this->Open([&](const std::string& request) {
      std::vector<PeerAction> actions = row.actions;
      for (PeerAction& a : actions) {
        if (a.bytes.rfind("$", 0) == 0) a.bytes = request + a.bytes.substr(1);
      }
      return actions;
    });
    long long ms = 0;
    EXPECT_EQ(this->ReadClock(&ms), row.result);
    EXPECT_EQ(this->reply_data_, row.result == 0 ? kClockData : "");
    if (row.fast) {
      EXPECT_LT(ms, 1500);
    } else {
      EXPECT_GE(ms, 1900);
    }
    this->line_.Close();
  }
}

// A reply that comes after its request timed out, still on its way when the
// next request goes out: waited out and dropped, never taken for the next
// answer.
TYPED_TEST(BothTransports, LateReplyIsNotTakenForTheNextAnswer) {
  int n = 0;
  this->Open(
      [&](const std::string&) {
        ++n;
        // The later answer takes a while too, so that the late one arrives
        // alone, inside the second request's wait.
        return n == 1 ? std::vector<PeerAction>{{ReplyFrame(0, "0000000000000001"), 700}}
                      : std::vector<PeerAction>{{kClockReply, 100}};
      },
      500);
  EXPECT_EQ(this->ReadClock(), -1);
  EXPECT_EQ(this->ReadClock(), 0);
  EXPECT_EQ(this->reply_data_, kClockData);
  EXPECT_EQ(this->line_.peer.Requests().size(), 2u);
}

// A peer that floods without ever ending a frame: the reader keeps its
// deadline and holds no more than can still become one frame.
TYPED_TEST(BothTransports, FloodHonoursTheDeadlineAndTheCap) {
  this->Open([](const std::string&) { return std::vector<PeerAction>{}; });
  std::atomic<bool> flooding{true};
  std::atomic<bool> flood_over{false};
  std::thread flood([&] {
    const std::string piece = "~" + std::string(TypeParam::kFloodPiece - 1, '1');
    const auto end = Clock::now() + std::chrono::seconds(4);
    while (flooding && Clock::now() < end) this->line_.peer.Inject(piece);
    flood_over = true;
  });
  auto reader = this->line_.Reader();
  std::string reply;
  const auto t0 = Clock::now();
  EXPECT_FALSE(reader->ReadFrame(reply, 300));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  flooding = false;
  this->line_.EndFlood(flood_over);
  flood.join();
  EXPECT_LT(ms, 2300);
  EXPECT_GT(reader->held_high_water(), 0u);
  EXPECT_LE(reader->held_high_water(), kMaxFrameChars + TypeParam::kHeldBeyondAFrame);
}

}  // namespace
}  // namespace rt8100
