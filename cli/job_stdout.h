// What rt8100ctl's job commands share: the host that prints a job's lines on
// standard output, and SIGINT/SIGTERM routed to the job's running flag.
#pragma once

#include <signal.h>

#include <chrono>
#include <iosfwd>
#include <string>

#include "cli/cli_command.h"
#include "jobs/job_host.h"
#include "jobs/line/line_watch.h"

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
// The first signal the last StopOnSignals saw (SIGINT or SIGTERM), 0 when none.
int StopSignal();

// A job's progress drawn in place on stderr, for a person at a terminal:
// count / total when the total is known, the rate and the time left. Never
// drawn when stderr is not a terminal; erased before a line of output, at
// the end and after a signal (the owner goes out of scope).
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void SetMax(int maximum) { max_ = maximum; }
  void Set(int position);
  void Step() { Set(position_ + 1); }
  void Clear();
  // Whether stderr is a terminal.
  static bool StderrIsTerminal();

 private:
  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  int max_ = 0;
  int position_ = 0;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

// Prints each line of a job on the command's output as it comes (with
// --json: its items, or its lines as items, as the command's shape says);
// running until a StopOnSignals in force sees a signal, the line is gone, or
// context.give_up_after exchanges in a row brought no reply. The reason for
// a line end goes to the command's error output, once.
class StdoutHost final : public jobs::JobHost {
 public:
  explicit StdoutHost(CliContext& context)
      : context_(context),
        progress_(context.err, ProgressLine::StderrIsTerminal()),
        watch_(context.link, context.give_up_after) {}
  void AddLine(const std::string& text) override;
  // With --json, errors stay text on stderr.
  void AddErrorLine(const std::string& text) override;
  void NoteFailure(const std::string& what, CommandResult result) override;
  void AddItem(const jobs::JobItem& item) override;
  void StepProgress() override { progress_.Step(); }
  void SetProgress(int position) override { progress_.Set(position); }
  void SetProgressMax(int maximum) override { progress_.SetMax(maximum); }
  bool Running() const override;
  ControllerAddress Address() const override { return context_.address; }
  // The job was ended by its line, not by a signal or at its end.
  bool line_ended() const { return watch_.end() != jobs::LineEnd::kNone; }

 private:
  CliContext& context_;
  ProgressLine progress_;
  mutable jobs::LineWatch watch_;
  mutable bool told_ = false;
};

}  // namespace rt8100::cli
