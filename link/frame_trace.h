#pragma once

#include <string>

namespace rt8100 {

// Listener through which the link reports every frame it builds or receives.
// Calls come on whichever thread runs the transaction; a listener that updates
// a window must hand the texts over to that window's thread itself.
class FrameTrace {
 public:
  virtual ~FrameTrace() = default;
  // Transact only, before the request is framed.
  virtual void TraceStart() = 0;
  // After a request frame is complete: CID2, command group, command type and
  // argument texts cut from the body, then the whole frame.
  virtual void TraceRequest(const std::string& cid2, const std::string& group,
                            const std::string& type, const std::string& args,
                            const std::string& frame) = 0;
  // The reply text exactly as the transport handed it over.
  virtual void TraceRawReply(const std::string& reply) = 0;
  // An accepted reply: RTN as its two characters, and the INFO text.
  virtual void TraceReply(const std::string& rtn, const std::string& data) = 0;
  // The line handed our own request back (a serial line's echo); it is read
  // past. Only listeners that record the line itself need this.
  virtual void TraceEcho(const std::string& /*frame*/) {}
  // The exchange ended without a reply text: a time-out, or a write or read
  // that failed.
  virtual void TraceNoReply() {}
};

}  // namespace rt8100
