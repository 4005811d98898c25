/*
 * Routes each request frame to the controller it addresses and builds that controller's reply. The
 * frame is checked first, then the address is looked up, and only a frame without a fault reaches
 * Handle.
 */
#include "sim/line.h"

#include "sim/frame.h"

namespace rt8100::sim {

ControllerLine::ControllerLine(const std::vector<ControllerAddress>& addresses,
                               const ControllerSettings& settings) {
  for (const auto& a : addresses) {
    // A repeated address is skipped, so Find has at most one match.
    if (Find(a) == nullptr) controllers_.push_back(std::make_unique<Controller>(a, settings));
  }
}

Controller* ControllerLine::Find(ControllerAddress address) {
  for (auto& c : controllers_) {
    if (c->address.group == address.group && c->address.id == address.id) return c.get();
  }
  return nullptr;
}

FrameOutcome ControllerLine::HandleFrame(std::string_view frame, SimTime now) {
  FrameOutcome out;
  const auto req = CheckRequestFrame(frame);
  if (!req) return out;
  out.cut = true;
  out.controller = Find(req->address);
  // This comes before the fault is looked at, so a damaged frame for an absent controller also
  // stays unanswered.
  if (out.controller == nullptr) return out;
  Reply reply = Reply::Code(req->fault);
  if (req->fault == 0) {
    reply = out.controller->Handle(req->cid2, req->payload, now);
    // The two-byte command code is read below, so shorter payloads get no name.
    if (req->payload.size() >= 2) {
      const auto* entry =
          FindCommand(req->payload[0], req->payload[1], static_cast<int>(req->payload.size()));
      if (entry != nullptr) out.command = entry->name;
    }
  }
  out.reply = BuildReplyFrame(out.controller->address, reply.rtn, reply.info);
  return out;
}

}  // namespace rt8100::sim
