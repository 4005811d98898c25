// The controllers that share one line (RS-485 multidrop, or the TCP endpoint
// standing in for it). A frame is answered by the controller it addresses,
// and by nobody when no controller has that address.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/controller.h"

namespace rt8100::sim {

struct FrameOutcome {
  bool cut = false;                  // the frame could be read as addressed to someone
  Controller* controller = nullptr;  // the one it addressed, if it is on this line
  std::optional<std::string> reply;  // the reply frame, when one is due
  const char* command = nullptr;     // name of the command answered, for the trace
};

class ControllerLine {
 public:
  ControllerLine(const std::vector<ControllerAddress>& addresses,
                 const ControllerSettings& settings);

  FrameOutcome HandleFrame(std::string_view frame, SimTime now);

  Controller* Find(ControllerAddress address);
  std::vector<std::unique_ptr<Controller>>& controllers() { return controllers_; }

 private:
  std::vector<std::unique_ptr<Controller>> controllers_;
};

}  // namespace rt8100::sim
