// Counts the requests of the set group among a link's transactions: every
// command that changes the controller travels in it (log-on has a group of
// its own). Plain C++, so that benchmarks use it too.
#pragma once

#include <string>

#include "link/frame_trace.h"

namespace rt8100::test {

struct WriteCounter final : FrameTrace {
  void TraceStart() override {}
  void TraceRequest(const std::string&, const std::string& group, const std::string&,
                    const std::string&, const std::string&) override {
    if (group == "F1") ++writes;
  }
  void TraceRawReply(const std::string&) override {}
  void TraceReply(const std::string&, const std::string&) override {}
  int writes = 0;
};

}  // namespace rt8100::test
