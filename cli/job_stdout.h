// What rt8100ctl's job commands share: the host that prints a job's lines on
// standard output, and SIGINT/SIGTERM routed to the job's running flag.
#pragma once

#include <signal.h>

#include <string>

#include "cli/cli_command.h"
#include "jobs/job_host.h"
#include "jobs/line_watch.h"

namespace rt8100::cli {

// Routes SIGINT and SIGTERM to the running flag of StdoutHost for the life of
// one job, so that the transaction in progress completes and the job ends as
// the window's stop button ends it; the previous handlers come back
// afterwards. A second signal does not wait: it goes to the previous handler
// (which lets go of the port and its lock) as if no job were running. One at
// a time.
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

// --give-up-after N, declared by every job command, and its value (10 when
// not given; 0 never gives up).
void GiveUpOption(CommandOptions& o);
int GiveUpAfter(Args& a);

// Whether a StopOnSignals in force has seen a signal.
bool StopRequested();

// Prints each line of a job on the command's output as it comes; running
// until a StopOnSignals in force sees a signal, the line is gone, or
// context.give_up_after exchanges in a row brought no reply. The reason for
// a line end goes to the command's error output, once.
class StdoutHost final : public jobs::JobHost {
 public:
  explicit StdoutHost(CliContext& context)
      : context_(context), watch_(context.link, context.give_up_after) {}
  void AddLine(const std::string& text) override;
  bool Running() const override;
  ControllerAddress Address() const override { return context_.address; }
  // The job was ended by its line, not by a signal or at its end.
  bool line_ended() const { return watch_.end() != jobs::LineEnd::kNone; }

 private:
  CliContext& context_;
  mutable jobs::LineWatch watch_;
  mutable bool told_ = false;
};

}  // namespace rt8100::cli
