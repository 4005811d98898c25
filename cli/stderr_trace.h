// The --trace listener: every request and reply frame on the error stream,
// apart from the decoded values on the output stream.
#pragma once

#include <iosfwd>
#include <string>

#include "link/frame_trace.h"

namespace rt8100::cli {

class StreamTrace final : public FrameTrace {
 public:
  explicit StreamTrace(std::ostream& err) : err_(err) {}
  void TraceStart() override {}
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override;
  void TraceRawReply(const std::string& reply) override;
  void TraceReply(const std::string& rtn, const std::string& data) override;

 private:
  std::ostream& err_;
};

// Hands every call on to up to two listeners (the --trace stream and the
// capture file), for a link that takes one.
class TraceTee final : public FrameTrace {
 public:
  TraceTee(FrameTrace* a, FrameTrace* b) : a_(a), b_(b) {}
  void TraceStart() override { Each([](FrameTrace& t) { t.TraceStart(); }); }
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override {
    Each([&](FrameTrace& t) { t.TraceRequest(cid2, group, type, args, frame); });
  }
  void TraceRawReply(const std::string& reply) override {
    Each([&](FrameTrace& t) { t.TraceRawReply(reply); });
  }
  void TraceReply(const std::string& rtn, const std::string& data) override {
    Each([&](FrameTrace& t) { t.TraceReply(rtn, data); });
  }
  void TraceEcho(const std::string& frame) override {
    Each([&](FrameTrace& t) { t.TraceEcho(frame); });
  }
  void TraceNoReply() override { Each([](FrameTrace& t) { t.TraceNoReply(); }); }

 private:
  template <typename F>
  void Each(F&& call) {
    if (a_) call(*a_);
    if (b_) call(*b_);
  }
  FrameTrace* a_;
  FrameTrace* b_;
};

}  // namespace rt8100::cli
