/*
 * Prints each request and its reply to a stream as they pass, masking secrets with helpers that
 * need the request's group and type, so TraceRequest must run before the two reply methods, which
 * are given neither.
 */
#include "cli/stderr_trace.h"

#include <ostream>

#include "cli/frame_text.h"
#include "link/capture.h"

namespace rt8100::cli {

void StreamTrace::TraceRequest(const std::string& cid2, const std::string& group,
                               const std::string& type, const std::string& args,
                               const std::string& frame) {
  group_ = group;
  type_ = type;
  // Empty means no masked form is used: frame and arguments then print as they came, without the
  // "redacted" mark.
  const std::string redacted = keep_secrets_ ? std::string() : RedactedFrame(frame);
  const std::string shown_args = redacted.empty() ? args : RedactedArgs(group, type, args);
  err_ << "--> " << Printable(redacted.empty() ? frame : redacted) << "  [CID2 " << cid2
       << ", group " << group << ", type " << type << ", args "
       << (shown_args.empty() ? "-" : PairSplit(shown_args)) << "]"
       << (redacted.empty() ? "" : " redacted") << "\n";
}

void StreamTrace::TraceRawReply(const std::string& reply) {
  const std::string redacted =
      keep_secrets_ ? std::string() : RedactedReplyFrame(group_, type_, reply);
  err_ << "<-- " << Printable(redacted.empty() ? reply : redacted)
       << (redacted.empty() ? "" : "  redacted") << '\n';
}

void StreamTrace::TraceReply(const std::string& rtn, const std::string& data) {
  // Printed with no fallback to the raw data, unlike the frames: an empty text shows as "-".
  const std::string shown = keep_secrets_ ? data : RedactedReplyData(group_, type_, data);
  err_ << "    RTN " << rtn << ", INFO " << (shown.empty() ? "-" : PairSplit(shown)) << '\n';
}

}  // namespace rt8100::cli
