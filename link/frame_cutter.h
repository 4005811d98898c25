// Cutting reply frames out of the bytes a transport collects while it waits.
//
// The two transports hand over different frames from the same kind of input:
//
//  - first complete frame (serial): the first "~" up to the first carriage
//    return after it; what follows is kept and the next read of the same
//    transaction starts from it (an echo and the reply often arrive in one
//    read). A read whose last byte is a carriage return ends the wait even
//    when it is noise, so such a line fails at once instead of at the deadline.
//  - last complete frame (TCP): pieces before the first one that holds a "~"
//    are ignored, a carriage return in them too; from then on the wait ends
//    with the first piece that holds a carriage return, and the frame is the
//    last "~" up to the last carriage return. A "~" after the last carriage
//    return, or less than a header between them, gives no frame.
//
// Memory stays bounded whatever a peer sends: bytes that can no longer take
// part in the frame handed over are dropped as they come (noise before a "~",
// everything before a later "~" on TCP), and a "~" followed by more than the
// longest frame without its carriage return can never become a valid frame,
// so it is dropped too. What is held is therefore at most kMaxFrameChars plus
// the piece just added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rt8100 {

// "~", 12 header characters, at most 4095 INFO characters (LENID is 12 bits),
// 4 checksum characters and the carriage return.
inline constexpr std::size_t kMaxFrameChars = 18 + 4095;

enum class CutPolicy { kFirstComplete, kLastComplete };

class FrameCutter {
 public:
  explicit FrameCutter(CutPolicy policy) : policy_(policy) {}

  // Adds one read's bytes; true when the wait for the reply may end.
  bool Add(std::string_view piece);
  // True when what is held already ends the wait (first-complete carry-over).
  bool Ready() const;
  // Hands over one frame by the policy, or false. The first-complete policy
  // keeps what follows the frame for the next read; otherwise all is dropped.
  bool Cut(std::string& frame);
  // Forgets everything, the carry-over included.
  void Clear();

  const std::string& held() const { return held_; }

 private:
  void DropOverlong();

  CutPolicy policy_;
  std::string held_;
  bool started_ = false;  // last-complete: a piece with "~" has come
};

}  // namespace rt8100
