// A peer playing a byte stream against the real serial and TCP read paths:
// chunk sizes, repeats and pauses come from the input, and the reader has a
// short deadline. Whatever the peer sends, a read ends by its deadline (plus
// a generous allowance for a loaded machine), holds no more than one frame
// and one read's bytes, and hands over nothing but a frame.
//
// Input: byte 0 chooses the line (bit 0: TCP) and the deadline (5 + the other
// bits mod 16, in ms); then chunks, each a header of three bytes (size, low
// byte; size high nibble and repeat count; pause in ms before the chunk, mod
// 8) and up to size bytes of the input, written repeat + 1 times.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "link/frame_cutter.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"
#include "link/transports.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read may overrun its deadline by one poll slice; the rest is allowance
// for a shared machine under a sanitizer, far below any lost deadline.
constexpr int kAllowanceMs = 1000;
constexpr std::size_t kSerialReadMax = 500;

struct Chunk {
  std::string bytes;
  int repeat = 1;
  int pause_ms = 0;
};

std::vector<Chunk> Script(const std::uint8_t* data, std::size_t size) {
  std::vector<Chunk> chunks;
  std::size_t at = 1;
  while (at + 3 <= size && chunks.size() < 64) {
    const std::size_t want = data[at] | (static_cast<std::size_t>(data[at + 1] & 0x0F) << 8);
    Chunk c;
    c.repeat = 1 + (data[at + 1] >> 4);
    c.pause_ms = data[at + 2] % 8;
    at += 3;
    const std::size_t take = want < size - at ? want : size - at;
    c.bytes.assign(reinterpret_cast<const char*>(data + at), take);
    at += take;
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// Plays the script on fd (non-blocking) until it ends or stop is set; what
// the far end cannot take at once is dropped, as a line would lose it.
void Play(int fd, const std::vector<Chunk>& chunks, const std::atomic<bool>& stop) {
  for (const Chunk& c : chunks) {
    if (c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    for (int r = 0; r < c.repeat && !stop; ++r) {
      if (!c.bytes.empty() &&
          ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno == ENOTSOCK) {
        (void)!::write(fd, c.bytes.data(), c.bytes.size());
      }
    }
    if (stop) return;
  }
}

void CheckFrame(const std::string& reply, bool serial) {
  FUZZ_CHECK(reply.size() >= 2 && reply.front() == '~' && reply.back() == '\r');
  if (serial) FUZZ_CHECK(reply.find('\r') == reply.size() - 1);
  FUZZ_CHECK(reply.size() <= rt8100::kMaxFrameChars + rt8100::TcpClient::kReceiveChunk);
}

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct PtyLine {
  PtyLine() {
    char name[128];
    if (::openpty(&master, &slave_keep, name, nullptr, nullptr) != 0) return;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ok = port.Open(name, 9600);
  }
  int master = -1;
  int slave_keep = -1;  // keeps the line up between inputs
  bool ok = false;
  rt8100::SerialPort port;
};

struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port = ntohs(addr.sin_port);
  }
  int fd = -1;
  int port = 0;
  bool ok = false;
};

void RunSerial(const std::vector<Chunk>& chunks, int deadline_ms) {
  static PtyLine line;
  FUZZ_CHECK(line.ok);
  FUZZ_CHECK(line.port.Purge());
  rt8100::SerialTransport transport(line.port);
  std::atomic<bool> stop{false};
  std::thread peer([&] { Play(line.master, chunks, stop); });
  // Two reads, as a transaction on an echoing line makes them: the second
  // starts from what the first kept.
  for (int i = 0; i < 2; ++i) {
    std::string reply;
    const auto t0 = Clock::now();
    const bool cut = transport.ReadFrame(reply, deadline_ms);
    FUZZ_CHECK(ElapsedMs(t0) <= deadline_ms + kAllowanceMs);
    if (cut) CheckFrame(reply, true);
    if (!cut) FUZZ_CHECK(reply.empty());
  }
  stop = true;
  peer.join();
  FUZZ_CHECK(transport.held_high_water() <= rt8100::kMaxFrameChars + kSerialReadMax);
}

void RunTcp(const std::vector<Chunk>& chunks, int deadline_ms) {
  static Listener listener;
  FUZZ_CHECK(listener.ok);
  rt8100::TcpClient client;
  client.host = "127.0.0.1";
  client.port = listener.port;
  FUZZ_CHECK(client.Open());
  pollfd p{listener.fd, POLLIN, 0};
  FUZZ_CHECK(::poll(&p, 1, 5000) == 1);
  const int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  FUZZ_CHECK(server >= 0);
  FUZZ_CHECK(client.WaitConnected(5000));
  rt8100::TcpTransport transport(client);
  std::atomic<bool> stop{false};
  std::thread peer([&] { Play(server, chunks, stop); });
  std::string reply;
  const auto t0 = Clock::now();
  const bool cut = transport.ReadFrame(reply, deadline_ms);
  FUZZ_CHECK(ElapsedMs(t0) <= deadline_ms + kAllowanceMs);
  if (cut) CheckFrame(reply, false);
  stop = true;
  peer.join();
  ::close(server);
  client.Close();
  FUZZ_CHECK(transport.held_high_water() <=
             rt8100::kMaxFrameChars + rt8100::TcpClient::kReceiveChunk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tcp = (data[0] & 1) != 0;
  const int deadline_ms = 5 + ((data[0] >> 1) % 16);
  const std::vector<Chunk> chunks = Script(data, size);
  if (tcp) {
    RunTcp(chunks, deadline_ms);
  } else {
    RunSerial(chunks, deadline_ms);
  }
  return 0;
}
