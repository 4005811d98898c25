// How a job routine ended, for hosts that report it (rt8100ctl's exit status).
#pragma once

namespace rt8100::jobs {

struct JobOutcome {
  // Failure lines written. Answers the job treats as normal (an empty user
  // list, an empty user position) are not counted.
  int failures = 0;
  // The running flag was found cleared, so steps or items were skipped.
  bool stopped = false;

  bool Clean() const { return failures == 0 && !stopped; }
};

}  // namespace rt8100::jobs
