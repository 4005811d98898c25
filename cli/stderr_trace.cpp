#include "cli/stderr_trace.h"

#include <ostream>

#include "cli/frame_text.h"

namespace rt8100::cli {

void StreamTrace::TraceRequest(const std::string& cid2, const std::string& group,
                               const std::string& type, const std::string& args,
                               const std::string& frame) {
  err_ << "--> " << Printable(frame) << "  [CID2 " << cid2 << ", group " << group << ", type "
       << type << ", args " << (args.empty() ? "-" : PairSplit(args)) << "]\n";
}

void StreamTrace::TraceRawReply(const std::string& reply) {
  err_ << "<-- " << Printable(reply) << '\n';
}

void StreamTrace::TraceReply(const std::string& rtn, const std::string& data) {
  err_ << "    RTN " << rtn << ", INFO " << (data.empty() ? "-" : PairSplit(data)) << '\n';
}

}  // namespace rt8100::cli
