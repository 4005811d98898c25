// How a job routine ended, for hosts that report it (rt8100ctl's exit status).
#pragma once

#include <string>
#include <vector>

namespace rt8100::jobs {

struct JobOutcome {
  // Failure lines written. Answers the job treats as normal (an empty user
  // list, an empty user position) are not counted.
  int failures = 0;
  // The running flag was found cleared, so steps or items were skipped.
  bool stopped = false;
  // Failures the job's log has no line for, in English, for a host to
  // report beside the log (rt8100ctl's standard error).
  std::vector<std::string> unlogged;

  bool Clean() const { return failures == 0 && !stopped && unlogged.empty(); }
};

}  // namespace rt8100::jobs
