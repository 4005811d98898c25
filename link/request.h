// A request and its reply as values, and the pure functions that frame a
// request and check a reply. Nothing here touches a line or keeps state, so
// the link, the line probes and the tests all frame through the same code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/result_codes.h"

namespace rt8100 {

struct ControllerAddress {
  int group = 0;  // network group, 0..15
  int id = 1;     // network ID, 1..254
};

// One command to one controller: INFO is the command group, the command type
// and the arguments, as bytes.
struct Request {
  ControllerAddress address;
  std::uint8_t cid2 = kCid2Read;
  std::vector<std::uint8_t> info;

  // Group, ID, CID2 and INFO as hex text, two uppercase characters a byte:
  // the body EncodeRequestBody frames.
  std::string Body() const;
};

// What a transaction comes back with: the result (0, the controller's return
// code, or one of our negative codes) and the reply's INFO text, which is
// empty unless a reply passed its checks.
struct Outcome {
  CommandResult result = kResultLinkFailure;
  std::string data;
  bool ok() const { return result == kResultOk; }
};

// The request frame for a body of hex text: group, ID, CID2 (two characters
// each) and INFO. A body shorter than six characters is padded with "0"; an
// odd one loses its last character; INFO characters go into the frame as they
// stand, so the direct-command tab can send whatever the operator typed.
std::string EncodeRequestBody(std::string_view body);
std::string EncodeRequest(const Request& request);

// The fields a listener is told of a request body: CID2, command group,
// command type and arguments as hex text (empty when the body is too short).
struct RequestFields {
  std::string cid2, group, type, args;
};
RequestFields SplitRequestBody(std::string_view body);

// Checks one reply frame. Text before the first "~" is dropped; then the
// length, CHKSUM, LENGTH check nibble, LENID and INFO characters are checked.
// On success result is RTN and data the INFO; on any failure result is
// kResultCheckFailed and data empty. rtn_text is RTN's two characters as they
// stand in the frame (empty on failure).
struct ParsedReply {
  CommandResult result = kResultCheckFailed;
  std::string data;
  std::string rtn_text;
  ControllerAddress from;  // the replying controller's ADR (on success)
};
ParsedReply ParseReplyFrame(std::string_view text);

// Requests and replies share one frame layout; a request carries one of our
// CID2 codes where a reply carries its RTN, and no controller answers with
// those codes. A frame shaped as a request is therefore an echo (ours, now
// or earlier, or another master's), never a reply, whatever address it names.
bool IsRequestShaped(std::string_view frame);
// True when bytes hold nothing but whole request-shaped frames (nothing at
// all included): what an echoing line hands back when no controller speaks.
bool OnlyRequestFrames(std::string_view bytes);

}  // namespace rt8100
