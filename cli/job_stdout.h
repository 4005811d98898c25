// What the job commands of rt8100ctl share: a JobHost that prints each line
// on standard output, and SIGINT/SIGTERM routed to its running flag while a
// job runs, so that the transaction in progress completes and the job ends
// as the window's Stop ends it.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "jobs/job_host.h"

namespace rt8100::cli {

// Set by the signal handler (static storage is all it may reach).
extern std::atomic<bool> job_stop_requested;

class JobStopSignals {
 public:
  JobStopSignals();
  ~JobStopSignals();
  JobStopSignals(const JobStopSignals&) = delete;
  JobStopSignals& operator=(const JobStopSignals&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

class StdoutJobHost : public jobs::JobHost {
 public:
  explicit StdoutJobHost(CliContext& context) : context_(context) {}
  void AddLine(const std::string& text) override {
    // Flushed per line: a script following the output sees each as it comes.
    context_.out << text << std::endl;
  }
  bool Running() const override { return !job_stop_requested.load(); }
  ControllerAddress Address() const override { return context_.address; }

 private:
  CliContext& context_;
};

}  // namespace rt8100::cli
