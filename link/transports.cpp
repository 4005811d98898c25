#include "link/transports.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "link/request.h"
#include "link/tcp_client.h"

namespace rt8100 {

namespace {

// The readers wait on the descriptor at most this long at a time, so a reply
// is handed over the moment its end arrives.
constexpr int kPollSliceMs = 5;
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

// What one read has received, to tell whether anything but echoes of
// requests came; past a frame's length it is something else anyway.
class HeardCheck {
 public:
  void Add(const std::string& piece) {
    if (heard_) return;
    seen_ += piece;
    if (seen_.size() > 2 * kMaxFrameChars) heard_ = true;
  }
  bool Heard() const { return heard_ || !OnlyRequestFrames(seen_); }

 private:
  std::string seen_;
  bool heard_ = false;
};

}  // namespace

std::size_t LateReplyGuard::WaitOut(int quiet_ms, const ReadSome& read_some) {
  if (!armed_) return 0;
  armed_ = false;
  const auto deadline = armed_at_ + std::chrono::milliseconds(bound_ms_);
  const auto quiet = std::chrono::milliseconds(std::max(quiet_ms, 1));
  bool frame_end_seen = false;
  auto last_byte = Clock::now();
  std::size_t dropped = 0;
  HeardCheck heard;
  bool whole_window = true;
  while (Clock::now() < deadline) {
    if (frame_end_seen && Clock::now() - last_byte >= quiet) {
      whole_window = false;
      break;
    }
    std::string piece;
    if (!read_some(piece, PollSlice(deadline))) {
      whole_window = false;
      break;
    }
    if (piece.empty()) continue;
    heard.Add(piece);
    dropped += piece.size();
    last_byte = Clock::now();
    if (piece.find('\r') != std::string::npos) frame_end_seen = true;
  }
  if (whole_window && !heard.Heard()) silent_ = true;
  return dropped;
}

// ---------------------------------------------------------------- serial ---

bool SerialTransport::WriteFrame(const std::string& frame) {
  if (!port_.IsOpen()) return false;
  if (guarded_generation_ != port_.generation()) guard_ = LateReplyGuard();
  const int quiet_ms =
      std::max(kMinQuietMs, static_cast<int>(kQuietCharacters * port_.CharacterMs() + 0.5));
  guard_.WaitOut(quiet_ms,
                 [this](std::string& out, int wait_ms) { return line_.Receive(out, wait_ms); });
  // Whatever else is queued belongs to no request of ours.
  if (!port_.Purge()) return false;
  return line_.Write(frame);
}

bool SerialTransport::ReadFrame(std::string& reply, int timeout_ms) {
  reply.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // An echo and the reply often arrive in one read: the reply then waits in
  // the carry-over and is handed over without polling again.
  bool done = cutter_.Ready();
  HeardCheck heard;
  while (!done && Clock::now() < deadline) {
    std::string piece;
    if (!line_.Receive(piece, PollSlice(deadline))) return false;
    if (piece.empty()) continue;
    heard.Add(piece);
    done = cutter_.Add(piece);
    high_water_ = std::max(high_water_, cutter_.held().size());
  }
  if (heard.Heard()) guard_.Heard();
  if (!done) {
    guard_.Arm(timeout_ms);
    guarded_generation_ = port_.generation();
  }
  return cutter_.Cut(reply);
}

// ------------------------------------------------------------------- tcp ---

bool TcpTransport::WriteFrame(const std::string& frame) {
  if (!client_.Connected()) return false;
  guard_.WaitOut(kMinQuietMs,
                 [this](std::string& out, int wait_ms) { return line_.Receive(out, wait_ms); });
  // Whatever else has arrived belongs to no request of ours.
  line_.Discard();
  return line_.Write(frame);
}

bool TcpTransport::ReadFrame(std::string& reply, int timeout_ms) {
  reply.clear();
  cutter_.Clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool done = false;
  HeardCheck heard;
  while (!done && Clock::now() < deadline) {
    std::string piece;
    if (!line_.Receive(piece, PollSlice(deadline))) return false;
    if (piece.empty()) continue;
    heard.Add(piece);
    done = cutter_.Add(piece);
    high_water_ = std::max(high_water_, cutter_.held().size());
  }
  if (heard.Heard()) guard_.Heard();
  if (!done) guard_.Arm(timeout_ms);
  return cutter_.Cut(reply);
}

}  // namespace rt8100
