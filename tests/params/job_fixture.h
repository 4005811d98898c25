// A job host that collects lines, and an in-process simulated controller to
// run the parameter jobs against.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "sim_harness.h"

namespace rt8100::test {

class RecordingHost final : public jobs::JobHost {
 public:
  void AddLine(const std::string& text) override {
    lines.push_back(text);
    if (stop_after && stop_after(text)) running = false;
  }
  void ClearLog() override {
    lines.clear();
    ++clears;
  }
  bool Running() const override { return running; }
  ControllerAddress Address() const override { return {0, 1}; }

  // Index of the first line equal to text, or -1.
  int Find(const std::string& text) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return static_cast<int>(i);
    }
    return -1;
  }
  // Lines that begin with prefix.
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::vector<std::string> lines;
  bool running = true;
  int clears = 0;
  // Clears the running flag once a written line satisfies it, as Stop
  // pressed while that line shows would.
  std::function<bool(const std::string&)> stop_after;
};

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
