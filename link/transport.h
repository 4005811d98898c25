#pragma once

#include <string>

namespace rt8100 {

// One way of moving frames to a controller and reply text back.
//
// Contract:
// - WriteFrame sends one complete request frame. A serial line first drops
//   whatever is still queued in either direction, so a late answer to an
//   earlier request is never taken for the reply to this one; TCP does the
//   same with whatever has arrived unread. False means nothing usable was sent
//   (port closed, socket not connected, write refused).
// - ReadFrame waits at most timeout_ms for a reply, then cuts exactly one
//   frame ("~" .. carriage return) into reply. False on time-out, on text that
//   holds no complete frame, or on a fault; the reason is not told apart.
// - EchoesRequests: the line may hand our own request back before the reply
//   (RS-485 through a converter). The link reads past any frame shaped as a
//   request on every transport, so this only describes the line.
// - BeginTransaction forgets any input left from the previous transaction.
// - Lost: the line failed or the far end closed it; no exchange can work
//   until it is opened again.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool WriteFrame(const std::string& frame) = 0;
  virtual bool ReadFrame(std::string& reply, int timeout_ms) = 0;
  virtual bool EchoesRequests() const = 0;
  virtual void BeginTransaction() {}
  virtual bool Lost() const { return false; }
};

}  // namespace rt8100
