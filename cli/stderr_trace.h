// The --trace listener: every request and reply frame on the error stream,
// apart from the decoded values on the output stream. The passwords of the
// log-on and password-changing requests, and the users' PINs of the add-user
// requests and user-read replies, are shown as 0 unless the operator asked
// to keep them (as a capture file does).
#pragma once

#include <iosfwd>

#include "link/frame_trace.h"

namespace rt8100::cli {

class StreamTrace final : public FrameTrace {
 public:
  explicit StreamTrace(std::ostream& err, bool keep_secrets = false)
      : err_(err), keep_secrets_(keep_secrets) {}
  void TraceStart() override {}
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override;
  void TraceRawReply(const std::string& reply) override;
  void TraceReply(const std::string& rtn, const std::string& data) override;

 private:
  std::ostream& err_;
  bool keep_secrets_;
  // The last request's group and type: what the reply that follows answers.
  std::string group_;
  std::string type_;
};

}  // namespace rt8100::cli
