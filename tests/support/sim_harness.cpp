/*
 * Carries test requests to the simulator by two routes. In-process, a Link writes into
 * LineTransport, which runs the controller line at once, with the harness's `now` as the time, and
 * holds the reply for the next read. Over loopback TCP, TcpSession pairs a real client with a
 * Link, while RawSocket sends and collects plain bytes under a deadline.
 */
#include "support/sim_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/clock.h"

namespace rt8100::simtest {

using test::NowMs;

namespace {

// Any group other than 0xF0 and 0xF1 counts as a read.
std::uint8_t Cid2Of(std::uint8_t group) {
  return group == 0xF0 ? kCid2LogOn : group == 0xF1 ? kCid2Set : kCid2Read;
}

}  // namespace

// Succeeds even when the line gives no reply; the silence shows in ReadFrame. A reply not yet read
// is replaced by the next write's outcome.
bool LineTransport::WriteFrame(const std::string& frame) {
  ++frames_;
  pending_ = line_.HandleFrame(frame, now_).reply;
  return true;
}

// Hands each reply out once. The timeout is unused, since a reply is there at once or not at all.
bool LineTransport::ReadFrame(std::string& reply, int) {
  if (!pending_) return false;
  reply = *pending_;
  pending_.reset();
  return true;
}

InProcessSim::InProcessSim(sim::ControllerSettings settings,
                           std::vector<ControllerAddress> addresses)
    : line(addresses, settings), transport(line, now) {
  link.UseTransport(transport, LinkKind::kTcp);
}

// Both links share one transport and its single pending reply, so each exchange must finish before
// the other link writes. The new link must not be used after the harness is gone.
std::unique_ptr<Link> InProcessSim::NewLink() {
  auto other = std::make_unique<Link>();
  other->UseTransport(transport, LinkKind::kTcp);
  return other;
}

int InProcessSim::Send(std::initializer_list<std::uint8_t> payload, ControllerAddress address) {
  // The first payload byte picks the CID2, so the payload must not be empty.
  Outcome outcome =
      link.Transact(Request{address, Cid2Of(*payload.begin()), std::vector<std::uint8_t>(payload)});
  reply_data = std::move(outcome.data);
  return outcome.result;
}

int InProcessSim::LogOn() {
  return Send({0xF0, 0xE0, 0x94, 0x62, 0x53, 0x97, 0x06});
}

std::string RequestFrame(ControllerAddress address, std::uint8_t cid2,
                         std::initializer_list<std::uint8_t> payload) {
  return EncodeRequest(Request{address, cid2, std::vector<std::uint8_t>(payload)});
}

TcpSession::TcpSession(int port, int reply_timeout_ms) {
  client.host = "127.0.0.1";
  client.port = port;
  // A failed connection does not throw; the test has to check `connected`.
  connected = client.Open() && client.WaitConnected(5000);
  link.UseTcpLink(client, reply_timeout_ms);
}

// ------------------------------------------------------------ raw socket

RawSocket::RawSocket(int port, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because TCP settles its window scaling during the handshake.
  if (receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) close(fd_);
}

bool RawSocket::Send(const std::string& bytes) {
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RawSocket::ReadUntil(const std::string& until, int timeout_ms) {
  std::string got;
  // The deadline is fixed once, so a trickle of bytes cannot stretch it: with 1000 ms and a chunk
  // after 700, the next poll gets 300. What came by then is returned, and it may run past `until`.
  const std::int64_t deadline = NowMs() + timeout_ms;
  while (got.find(until) == std::string::npos) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string RawSocket::ReadFrames(int n, int timeout_ms) {
  std::string got;
  const std::int64_t deadline = NowMs() + timeout_ms;
  // Counts carriage returns over all that came, so the result may also hold the start of a further
  // frame.
  while (std::count(got.begin(), got.end(), '\r') < n) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[512];
    const ssize_t k = recv(fd_, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

// Data still arriving is read and thrown away until end of file shows. A receive error other than
// EAGAIN, such as a connection reset, also counts as closed.
bool RawSocket::WaitClosed(int timeout_ms) {
  const std::int64_t deadline = NowMs() + timeout_ms;
  while (NowMs() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN;
  }
  return false;
}

}  // namespace rt8100::simtest
