// The serial and TCP implementations of Transport.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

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
// quiet interval (a few character times), and never longer than the time-out
// of the read that gave up. A controller slower than that can still answer
// into the next request's wait; nothing on this side can rule that out.
class LateReplyGuard {
 public:
  // Reads what has arrived, waiting at most wait_ms; false on a fault.
  using ReadSome = std::function<bool(std::string& out, int wait_ms)>;

  void Arm(int timeout_ms) {
    armed_ = true;
    bound_ms_ = timeout_ms;
  }
  bool armed() const { return armed_; }
  // Waits out and drops a late reply when armed; disarms. The bytes dropped.
  std::size_t WaitOut(int quiet_ms, const ReadSome& read_some);

 private:
  bool armed_ = false;
  int bound_ms_ = 0;
};

// Serial transport: the port plus the text received after the frame it
// handed over, which the next read of the same transaction starts from.
class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(SerialPort& port) : port_(port) {}
  bool WriteFrame(const std::string& frame) override;
  bool ReadFrame(std::string& reply, int timeout_ms) override;
  bool EchoesRequests() const override { return true; }
  void BeginTransaction() override { cutter_.Clear(); }
  const std::string& carry_over() const { return cutter_.held(); }
  // The most bytes the reader held at once (tests and fuzzing check the cap).
  std::size_t held_high_water() const { return high_water_; }
  bool late_reply_expected() const { return guard_.armed(); }

 private:
  SerialPort& port_;
  FrameCutter cutter_{CutPolicy::kFirstComplete};
  LateReplyGuard guard_;
  unsigned guarded_generation_ = 0;  // a port opened since has no late reply
  std::size_t high_water_ = 0;
};

// TCP transport over the console's client socket (not owned).
class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(TcpClient& client) : client_(client) {}
  bool WriteFrame(const std::string& frame) override;
  bool ReadFrame(std::string& reply, int timeout_ms) override;
  bool EchoesRequests() const override { return false; }
  std::size_t held_high_water() const { return high_water_; }
  bool late_reply_expected() const { return guard_.armed(); }

 private:
  TcpClient& client_;
  FrameCutter cutter_{CutPolicy::kLastComplete};
  LateReplyGuard guard_;
  std::size_t high_water_ = 0;
};

}  // namespace rt8100
