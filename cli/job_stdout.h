// What rt8100ctl's job commands share: the host that prints a job's lines on
// standard output, and SIGINT/SIGTERM routed to the job's running flag.
#pragma once

#include <signal.h>

#include <string>

#include "cli/cli_command.h"
#include "jobs/job_host.h"

namespace rt8100::cli {

// Routes SIGINT and SIGTERM to the running flag of StdoutHost for the life of
// one job, so that the transaction in progress completes and the job ends as
// the window's stop button ends it; the previous handlers come back
// afterwards. One at a time.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Whether a StopOnSignals in force has seen a signal.
bool StopRequested();

// Prints each line of a job on the command's output as it comes; running
// until a StopOnSignals in force sees a signal.
class StdoutHost final : public jobs::JobHost {
 public:
  explicit StdoutHost(CliContext& context) : context_(context) {}
  void AddLine(const std::string& text) override;
  bool Running() const override;
  ControllerAddress Address() const override { return context_.address; }

 private:
  CliContext& context_;
};

}  // namespace rt8100::cli
