/*
 * Collects the pieces a transport reads and cuts one reply frame out of them by the chosen policy.
 * Add stores a piece and says whether the wait may end, DropOverlong trims what is held after each
 * piece, and Cut then takes the frame. A true from Add does not promise a frame, so the result of
 * Cut must be checked.
 */
#include "link/frame_cutter.h"

namespace rt8100 {

namespace {

// The carriage return must follow the "~": "\r~20" holds no complete frame.
bool HoldsCompleteFrame(const std::string& text) {
  const auto soi = text.find('~');
  return soi != std::string::npos && text.find('\r', soi + 1) != std::string::npos;
}

}  // namespace

bool FrameCutter::Add(std::string_view piece) {
  if (piece.empty()) return false;
  if (policy_ == CutPolicy::kFirstComplete) {
    held_.append(piece);
    DropOverlong();
    return piece.back() == '\r' || HoldsCompleteFrame(held_);
  }
  if (!started_) {
    if (piece.find('~') == std::string_view::npos) return false;
    started_ = true;
  }
  held_.append(piece);
  DropOverlong();
  return piece.find('\r') != std::string_view::npos;
}

void FrameCutter::DropOverlong() {
  if (policy_ == CutPolicy::kFirstComplete) {
    // Nothing before the first "~" can be part of the first frame.
    for (;;) {
      const auto soi = held_.find('~');
      if (soi == std::string::npos) {
        held_.clear();
        return;
      }
      held_.erase(0, soi);
      // With 4114 characters held and no carriage return, this "~" is given up and the next one is
      // tried.
      if (held_.size() <= kMaxFrameChars || held_.find('\r') != std::string::npos) return;
      // Too long to be a frame and still no end: look for a later start.
      held_.erase(0, 1);
    }
  }
  // The last "~" begins the only frame that can still be handed over.
  const auto soi = held_.rfind('~');
  if (soi == std::string::npos) {
    held_.clear();
    return;
  }
  held_.erase(0, soi);
  if (held_.size() > kMaxFrameChars && held_.find('\r') == std::string::npos) held_.clear();
}

bool FrameCutter::Ready() const {
  return policy_ == CutPolicy::kFirstComplete && HoldsCompleteFrame(held_);
}

bool FrameCutter::Cut(std::string& frame) {
  frame.clear();
  if (policy_ == CutPolicy::kFirstComplete) {
    const auto soi = held_.find('~');
    const auto eoi = soi == std::string::npos ? soi : held_.find('\r', soi);
    if (eoi == std::string::npos) {
      held_.clear();
      return false;
    }
    frame = held_.substr(soi, eoi - soi + 1);
    held_.erase(0, eoi + 1);
    // Noise between this frame and the next "~" goes now, so the carry-over starts at a possible
    // frame.
    DropOverlong();
    return true;
  }
  const auto soi = held_.rfind('~');
  const auto eoi = held_.rfind('\r');
  // The signed difference stays negative when the carriage return comes first. "~2001\r" gives 5
  // and passes, "~200\r" gives 4 and fails.
  const bool ok = soi != std::string::npos && eoi != std::string::npos &&
                  static_cast<long>(eoi) - static_cast<long>(soi) >= 5;
  if (ok) frame = held_.substr(soi, eoi - soi + 1);
  Clear();
  return ok;
}

void FrameCutter::Clear() {
  held_.clear();
  started_ = false;
}

}  // namespace rt8100
