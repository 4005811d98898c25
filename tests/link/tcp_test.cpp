// The TCP reader and client socket against a scripted loopback peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/link.h"
#include "link/tcp_client.h"
#include "support/peer.h"

namespace rt8100 {
namespace {

using test::PeerAction;
using test::ReplyFrame;
using test::TcpPeer;
using Clock = std::chrono::steady_clock;

const std::string kClockReply = ReplyFrame(0, "2024061405103000");

// Joins a scripted peer, a client socket and a Link into one connection that the tests use through
// Connect and ReadClock. Members are destroyed in reverse order, so link_ goes before the client_
// it was given, and client_ before peer_.
class TcpLink : public ::testing::Test {
 protected:
  // The callbacks are set before Open so that no connect goes uncounted, and both counters restart
  // at zero so that a test can connect a second time. A failed ASSERT here leaves this helper, not
  // the calling test.
  void Connect(test::Responder responder, int timeout_ms = 2000) {
    peer_.Start(std::move(responder));
    connects_ = disconnects_ = 0;
    client_.host = "127.0.0.1";
    client_.port = peer_.port();
    client_.on_connect = [this] { ++connects_; };
    client_.on_disconnect = [this] { ++disconnects_; };
    ASSERT_TRUE(client_.Open());
    link_.UseTcpLink(client_, timeout_ms);
    ASSERT_TRUE(client_.WaitConnected(2000));
    EXPECT_EQ(connects_, 1);
  }
  // Runs one clock read to its end and hands back the result code; the payload stays in
  // reply_data_, and ms, if given, gets the time the whole transaction took.
  int ReadClock(long long* ms = nullptr) {
    const auto t0 = Clock::now();
    const Outcome outcome = link_.Transact(Request{{0, 1}, 0x4A, {0xF2, 0xE0, 0x00}});
    reply_data_ = outcome.data;
    const int r = outcome.result;
    if (ms) *ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    return r;
  }
  TcpPeer peer_;
  TcpClient client_;
  Link link_;
  std::string reply_data_;
  int connects_ = 0;
  int disconnects_ = 0;
};

// A serial server in front of an echoing bus hands requests back over TCP
// too: a frame shaped as a request is never a reply, also with nothing after it.
TEST_F(TcpLink, RequestShapedFramesAreEchoesNotReplies) {
  // A request to id 9, so it differs from the one sent and cannot be recognised just by comparing
  // the two.
  const std::string other = EncodeRequest(Request{{0, 9}, 0x4A, {0xF2, 0xE0, 0x00}});
  Connect([&](const std::string& request) {
    return std::vector<PeerAction>{{request}, {other, 20}, {kClockReply, 20}};
  });
  EXPECT_EQ(ReadClock(), 0);
  EXPECT_EQ(reply_data_, "2024061405103000");
  peer_.Stop();
  client_.Close();
  // Nothing follows the echo here, so the read has to run out its 300 ms and give -1 instead of
  // taking the echo for an answer.
  Connect([](const std::string& request) { return std::vector<PeerAction>{{request}}; }, 300);
  EXPECT_EQ(ReadClock(), -1);
}

TEST_F(TcpLink, PeerClosingMidReplyEndsTheReadAtOnce) {
  Connect([this](const std::string&) {
    // Twelve characters are a reply cut off before its end, and the empty action list adds nothing
    // after the close.
    peer_.Inject(kClockReply.substr(0, 12));
    peer_.CloseClient();
    return std::vector<PeerAction>{};
  });
  long long ms = 0;
  EXPECT_EQ(ReadClock(&ms), -1);
  // The time-out is the default 2000 ms, so staying under 1500 shows that the close ended the
  // read, not the time-out.
  EXPECT_LT(ms, 1500);
  EXPECT_FALSE(client_.Connected());
  client_.ProcessEvents(0);
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(ReadClock(), -1);  // not connected
}

TEST_F(TcpLink, LateReplyToAnEarlierRequestIsDropped) {
  int n = 0;
  Connect(
      [&](const std::string&) {
        // The first answer comes after the requester gave up on it.
        ++n;
        return n == 1 ? std::vector<PeerAction>{{ReplyFrame(0, "0000000000000001"), 400}}
                      : std::vector<PeerAction>{{kClockReply}};
      },
      200);
  EXPECT_EQ(ReadClock(), -1);
  // The first read gave up after about 200 ms and this adds 400, so the answer delayed by 400 ms
  // is already waiting when the second request goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ReadClock(), 0);
  EXPECT_EQ(reply_data_, "2024061405103000");
}

TEST_F(TcpLink, RemoteCloseNoticedWithoutConsumingData) {
  Connect([](const std::string&) { return std::vector<PeerAction>{{kClockReply}}; });
  client_.ProcessEvents(10);
  EXPECT_TRUE(client_.Connected());
  peer_.Inject("pending");
  client_.ProcessEvents(50);
  EXPECT_TRUE(client_.Connected());  // data waiting is not a close
  // Until the whole text has come, within a deadline generous for a loaded
  // machine: the bytes may arrive in pieces, or late.
  std::string left;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (left.size() < 7 && Clock::now() < deadline) {
    std::string piece;
    if (client_.Receive(piece, 50)) left += piece;
  }
  EXPECT_EQ(left, "pending");
  peer_.CloseClient();
  // Allows about two seconds, 100 rounds of 20 ms, for the close to be noticed, and stops as soon
  // as it is.
  for (int i = 0; i < 100 && client_.Connected(); ++i) client_.ProcessEvents(20);
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(disconnects_, 1);
}

// The console's IP field and --tcp hand the host over as typed: an IPv6
// address bare or in brackets.
TEST(TcpClientHosts, Ipv6AddressesConnect) {
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    TcpPeer peer(/*ipv6=*/true);
    peer.Start([](const std::string&) { return std::vector<PeerAction>{{kClockReply}}; });
    TcpClient client;
    client.host = host;
    client.port = peer.port();
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.WaitConnected(2000));
    Link link;
    link.UseTcpLink(client, 2000);
    EXPECT_EQ(link.DirectCommand("00014AF2E000").result, 0);
    client.Close();
    peer.Stop();
  }
}

TEST(TcpEndpoints, SplitAsTyped) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1", 2001},
      {"127.0.0.1:3000", true, "127.0.0.1", 3000},
      {"::1", true, "::1", 2001},
      {"[::1]", true, "::1", 2001},
      {"[::1]:3000", true, "::1", 3000},
      {"fe80::1:2", true, "fe80::1:2", 2001},
      {"host:0", false, "", 0},
      {"host:70000", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]3000", false, "", 0},
      {":3000", false, "", 0},
      {"host:", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host, error;
    // Preset as a caller's default: accepted rows without a port expect it back unchanged, and in
    // fe80::1:2 the last group stays part of the host.
    int port = 2001;
    EXPECT_EQ(SplitTcpEndpoint(c.text, host, port, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(TcpClientErrors, ConnectRefusedIsReportedAsConnectError) {
  // A port that was bound and released: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel to pick a free port, which getsockname then reports in
  // network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(probe);
  TcpClient client;
  client.host = "127.0.0.1";
  client.port = port;
  std::vector<SocketErrorKind> errors;
  client.on_error = [&](SocketErrorKind kind, int) { errors.push_back(kind); };
  client.Open();
  EXPECT_FALSE(client.WaitConnected(2000));
  client.ProcessEvents(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], SocketErrorKind::kConnect);

  Link link;
  link.UseTcpLink(client, 200);
  const auto r = link.DirectCommand("00014AF2E000");
  EXPECT_EQ(r.result, -3);
  // A006 carries the length 6 of the payload F2E000, and FC3D is 0x10000 minus 0x3C3, the sum of
  // the codes of the 18 characters between the tilde and it.
  EXPECT_EQ(r.frame, "~1001804AA006F2E000FC3D\r");
  EXPECT_EQ(r.reply, "");
}

}  // namespace
}  // namespace rt8100
