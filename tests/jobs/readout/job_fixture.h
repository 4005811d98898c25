// An in-process simulated controller, behind a transport that can drop
// requests, to run the parameter jobs against.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "support/recording_host.h"
#include "support/sim_harness.h"

namespace rt8100::test {

// Passes frames to the simulator, except requests whose payload begins with
// one of the given hex texts: those get no reply, as from a silent line.
class DroppingTransport final : public Transport {
 public:
  explicit DroppingTransport(Transport& inner) : inner_(inner) {}
  bool WriteFrame(const std::string& frame) override {
    ++frames;
    const std::string payload = frame.substr(13);
    for (const auto& prefix : dropped) {
      if (payload.rfind(prefix, 0) == 0) {
        drop_ = true;
        return true;
      }
    }
    drop_ = false;
    return inner_.WriteFrame(frame);
  }
  bool ReadFrame(std::string& reply, int timeout_ms) override {
    return !drop_ && inner_.ReadFrame(reply, timeout_ms);
  }
  bool EchoesRequests() const override { return false; }

  std::set<std::string> dropped;
  int frames = 0;

 private:
  Transport& inner_;
  bool drop_ = false;
};

struct JobSim {
  explicit JobSim(sim::ControllerSettings settings = {}) : sim(settings), dropping(sim.transport) {
    sim.link.UseTransport(dropping, LinkKind::kTcp);
  }
  sim::Controller& controller() { return sim.controller(); }
  int frames() const { return dropping.frames; }

  simtest::InProcessSim sim;
  DroppingTransport dropping;
  RecordingHost host;
};

}  // namespace rt8100::test
