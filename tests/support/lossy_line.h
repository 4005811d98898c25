// The simulator's controller line in-process behind a transport that loses
// replies, the same on every run.
#pragma once

#include <optional>
#include <string>

#include "link/transport.h"
#include "sim/line.h"

namespace rt8100::test {

// The controller line behind a transport that loses replies: every
// drop_every-th request is carried out but gets no reply, every
// bad_every-th reply arrives with a wrong checksum.
class LossyLine final : public Transport {
 public:
  LossyLine(sim::ControllerLine& line, int drop_every, int bad_every = 0)
      : line_(line), drop_every_(drop_every), bad_every_(bad_every) {}
  bool WriteFrame(const std::string& frame) override {
    if (dead_) return false;
    pending_ = line_.HandleFrame(frame, now_).reply;
    ++requests_;
    if (drop_every_ > 0 && requests_ % drop_every_ == 0) pending_.reset();
    if (pending_ && bad_every_ > 0 && ++replies_ % bad_every_ == 0) {
      char& digit = (*pending_)[pending_->size() - 2];
      digit = digit == '0' ? '1' : '0';
    }
    return true;
  }
  bool ReadFrame(std::string& reply, int) override {
    if (!pending_) return false;
    reply = *pending_;
    pending_.reset();
    return true;
  }
  bool EchoesRequests() const override { return false; }
  void Kill() { dead_ = true; }
  int requests() const { return requests_; }

 private:
  sim::ControllerLine& line_;
  sim::SimTime now_{1000000, 0};
  int drop_every_, bad_every_;
  int requests_ = 0, replies_ = 0;
  bool dead_ = false;
  std::optional<std::string> pending_;
};

}  // namespace rt8100::test
