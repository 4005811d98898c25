// The serial and TCP implementations of Transport.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <chrono>

#include "link/byte_line.h"
#include "link/frame_cutter.h"
#include "link/serial_port.h"
#include "link/transport.h"

namespace rt8100 {

class TcpClient;

// A reply that comes after its request timed out is still on its way when the
// next request goes out, and would be taken as that one's answer: the
// protocol carries no sequence number to tell them apart. So after a read
// that timed out, the next write first waits for the late reply and drops
// it: until a frame end has come and the line has then been quiet for the
// quiet interval (a few character times), and never past one time-out after
// the read gave up.
//
// That wait is paid once on a line that is plainly silent: when a whole
// guard window passes without a byte (echoes of requests do not count), the
// next time-outs arm no guard until a byte arrives again. The case this
// gives up: a controller silent through a whole guard window that then
// answers later than a time-out can have that answer taken for the next
// request's. A controller slower than two time-outs could do so anyway.
class LateReplyGuard {
 public:
  // Reads what has arrived, waiting at most wait_ms; false on a fault.
  using ReadSome = std::function<bool(std::string& out, int wait_ms)>;

  // After a read timed out; does nothing on a line found silent.
  void Arm(int timeout_ms) {
    if (silent_) return;
    armed_ = true;
    bound_ms_ = timeout_ms;
    armed_at_ = std::chrono::steady_clock::now();
  }
  bool armed() const { return armed_; }
  // Bytes other than echoes arrived: the line is no longer taken as silent.
  void Heard() { silent_ = false; }
  bool silent() const { return silent_; }
  // Waits out and drops a late reply when armed; disarms. The bytes dropped.
  std::size_t WaitOut(int quiet_ms, const ReadSome& read_some);

 private:
  bool armed_ = false;
  bool silent_ = false;
  int bound_ms_ = 0;
  std::chrono::steady_clock::time_point armed_at_{};
};

// Serial transport: the port plus the text received after the frame it
// handed over, which the next read of the same transaction starts from.
class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(SerialPort& port) : port_(port), line_(port) {}
  bool WriteFrame(const std::string& frame) override;
  bool ReadFrame(std::string& reply, int timeout_ms) override;
  bool EchoesRequests() const override { return true; }
  void BeginTransaction() override { cutter_.Clear(); }
  const std::string& carry_over() const { return cutter_.held(); }
  // The most bytes the reader held at once (tests and fuzzing check the cap).
  std::size_t held_high_water() const { return high_water_; }
  bool late_reply_expected() const { return guard_.armed(); }
  bool line_silent() const { return guard_.silent(); }
  bool Lost() const override { return line_.lost(); }

 private:
  SerialPort& port_;
  SerialByteLine line_;
  FrameCutter cutter_{CutPolicy::kFirstComplete};
  LateReplyGuard guard_;
  unsigned guarded_generation_ = 0;  // a port opened since has no late reply
  std::size_t high_water_ = 0;
};

// TCP transport over the console's client socket (not owned).
class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(TcpClient& client) : client_(client), line_(client) {}
  bool WriteFrame(const std::string& frame) override;
  bool ReadFrame(std::string& reply, int timeout_ms) override;
  bool EchoesRequests() const override { return false; }
  std::size_t held_high_water() const { return high_water_; }
  bool late_reply_expected() const { return guard_.armed(); }
  bool line_silent() const { return guard_.silent(); }
  bool Lost() const override { return line_.lost(); }

 private:
  TcpClient& client_;
  TcpByteLine line_;
  FrameCutter cutter_{CutPolicy::kLastComplete};
  LateReplyGuard guard_;
  std::size_t high_water_ = 0;
};

}  // namespace rt8100
