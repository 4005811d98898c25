#include "link/transports.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "link/tcp_client.h"

namespace rt8100 {

namespace {

// The readers wait on the descriptor at most this long at a time, so a reply
// is handed over the moment its end arrives.
constexpr int kPollSliceMs = 5;
constexpr std::size_t kMaxSerialReadPerPoll = 500;
// The shortest quiet interval that means anything with 5 ms polling.
constexpr int kMinQuietMs = 10;
// Character times of silence after a frame end that close a late reply.
constexpr int kQuietCharacters = 5;

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

int PollSlice(Clock::time_point deadline) {
  const int left = MsUntil(deadline);
  return left < kPollSliceMs ? left : kPollSliceMs;
}

// Reads what the port has, at most max bytes, waiting at most wait_ms.
// 1 bytes read (appended), 0 nothing, -1 fault.
int ReadPort(SerialPort& port, std::string& out, int wait_ms, std::size_t max) {
  const int ready = port.WaitReadable(wait_ms);
  if (ready <= 0) return ready;
  const int waiting = port.InputWaiting();
  if (waiting < 0) return -1;
  const std::size_t want = waiting > 0 && static_cast<std::size_t>(waiting) < max
                               ? static_cast<std::size_t>(waiting)
                               : max;
  std::uint8_t buf[kMaxSerialReadPerPoll];
  const long n = port.Read(buf, std::min(want, sizeof buf));
  if (n < 0) return -1;
  if (n == 0) {
    // Readable yet empty: another process drained the line, or the driver
    // flagged a condition without data. Neither ends the wait; pausing a
    // slice keeps a line that stays flagged from spinning the processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return 0;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  return 1;
}

}  // namespace

std::size_t LateReplyGuard::WaitOut(int quiet_ms, const ReadSome& read_some) {
  if (!armed_) return 0;
  armed_ = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms_);
  const auto quiet = std::chrono::milliseconds(std::max(quiet_ms, 1));
  bool frame_end_seen = false;
  auto last_byte = Clock::now();
  std::size_t dropped = 0;
  while (Clock::now() < deadline) {
    if (frame_end_seen && Clock::now() - last_byte >= quiet) break;
    std::string piece;
    if (!read_some(piece, PollSlice(deadline))) break;
    if (piece.empty()) continue;
    dropped += piece.size();
    last_byte = Clock::now();
    if (piece.find('\r') != std::string::npos) frame_end_seen = true;
  }
  return dropped;
}

// ---------------------------------------------------------------- serial ---

bool SerialTransport::WriteFrame(const std::string& frame) {
  if (!port_.IsOpen()) return false;
  if (guarded_generation_ != port_.generation()) guard_ = LateReplyGuard();
  const int quiet_ms = std::max(kMinQuietMs, static_cast<int>(kQuietCharacters * port_.CharacterMs() + 0.5));
  guard_.WaitOut(quiet_ms, [this](std::string& out, int wait_ms) {
    return ReadPort(port_, out, wait_ms, kMaxSerialReadPerPoll) >= 0;
  });
  // Whatever else is queued belongs to no request of ours.
  if (!port_.Purge()) return false;
  return port_.Write(frame);
}

bool SerialTransport::ReadFrame(std::string& reply, int timeout_ms) {
  reply.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // An echo and the reply often arrive in one read: the reply then waits in
  // the carry-over and is handed over without polling again.
  bool done = cutter_.Ready();
  while (!done && Clock::now() < deadline) {
    std::string piece;
    const int got = ReadPort(port_, piece, PollSlice(deadline), kMaxSerialReadPerPoll);
    if (got < 0) return false;
    if (got == 0) continue;
    done = cutter_.Add(piece);
    high_water_ = std::max(high_water_, cutter_.held().size());
  }
  if (!done) {
    guard_.Arm(timeout_ms);
    guarded_generation_ = port_.generation();
  }
  return cutter_.Cut(reply);
}

// ------------------------------------------------------------------- tcp ---

bool TcpTransport::WriteFrame(const std::string& frame) {
  if (!client_.Connected()) return false;
  guard_.WaitOut(kMinQuietMs, [this](std::string& out, int wait_ms) {
    return client_.Receive(out, wait_ms);
  });
  // Whatever else has arrived belongs to no request of ours.
  client_.DiscardInput();
  return client_.Send(frame);
}

bool TcpTransport::ReadFrame(std::string& reply, int timeout_ms) {
  reply.clear();
  cutter_.Clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool done = false;
  while (!done && Clock::now() < deadline) {
    std::string piece;
    if (!client_.Receive(piece, PollSlice(deadline))) return false;
    if (piece.empty()) continue;
    done = cutter_.Add(piece);
    high_water_ = std::max(high_water_, cutter_.held().size());
  }
  if (!done) guard_.Arm(timeout_ms);
  return cutter_.Cut(reply);
}

}  // namespace rt8100
