// A listener that keeps the last request frame, raw reply and reply INFO the
// link reported, for tests that check what went over the line.
#pragma once

#include <string>

#include "link/frame_trace.h"

namespace rt8100::test {

struct FrameRecorder final : FrameTrace {
  std::string request_frame;
  std::string raw_reply;
  std::string reply_data;
  void TraceStart() override {
    request_frame.clear();
    raw_reply.clear();
    reply_data.clear();
  }
  void TraceRequest(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string& frame) override {
    request_frame = frame;
  }
  void TraceRawReply(const std::string& reply) override { raw_reply = reply; }
  void TraceReply(const std::string&, const std::string& data) override { reply_data = data; }
};

}  // namespace rt8100::test
