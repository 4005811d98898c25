// A believable controller for trying the console without hardware, and the
// generator of live events that keeps the record ring and the status moving.
#pragma once

#include "sim/controller.h"

namespace rt8100::sim {

// Users of every user type (with two deleted positions in between), a record
// ring holding records of every kind and status, some of them already read,
// holidays, rest days, time segments and door parameters.
void SeedDemo(Controller& controller, SimTime now);

// Makes one event per step, going round a fixed cycle: card, exit button,
// refused cards, typed user ID, alarms starting and stopping, key and
// linkage openings, a duress opening.
class EventGenerator {
 public:
  void Step(Controller& controller, SimTime now);
  int steps() const { return step_; }

 private:
  int step_ = 0;
};

}  // namespace rt8100::sim
