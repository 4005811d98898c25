// The controller's side of the frame format: cutting request frames out of a
// byte stream, the checks a controller makes on them, and reply frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame_cutter.h"
#include "link/link.h"

namespace rt8100::sim {

// Cuts request frames out of whatever a client sends, as a controller on the
// line hears them: every frame, in order. Bytes outside a frame are dropped;
// a "~" inside a frame starts the frame again (the bytes before it were noise
// or a torn frame); a frame that grows past the longest a LENGTH field can
// describe is dropped unanswered. Not the link's reply cutter: that one waits
// for one reply and may keep a torn frame's start, this one serves a stream.
class RequestFrameCutter {
 public:
  void Feed(std::string_view bytes);
  // Moves the oldest complete frame into frame; false when there is none.
  bool Next(std::string& frame);
  std::size_t Pending() const { return frames_.size(); }

 private:
  std::string partial_;
  bool in_frame_ = false;
  std::vector<std::string> frames_;
  std::size_t next_ = 0;
};

struct CheckedRequest {
  ControllerAddress address;  // from ADR and CID1
  // 0 when the frame passed; else the return code to answer: 1 VER,
  // 2 checksum, 3 LENGTH, 6 characters that are not uppercase hex.
  std::uint8_t fault = 0;
  std::uint8_t cid2 = 0;
  std::vector<std::uint8_t> payload;  // INFO as bytes
};

// nullopt when the frame cannot be cut into fields at all (shorter than a
// frame with empty INFO, or ADR/CID1 not readable as an address): such a
// frame is not answered, as no controller can tell that it was meant.
std::optional<CheckedRequest> CheckRequestFrame(std::string_view frame);

// "~", VER 10, ADR, CID1, RTN, LENGTH, INFO, CHKSUM, carriage return.
std::string BuildReplyFrame(ControllerAddress address, std::uint8_t rtn,
                            const std::vector<std::uint8_t>& info);

}  // namespace rt8100::sim
