#include "cli/job_stdout.h"

#include <atomic>
#include <ostream>

namespace rt8100::cli {

namespace {

// A signal handler can reach nothing but static storage; the flag is reset
// when a job starts and read by that job's host.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RequestStop(int) {
  stop_requested.store(true);
}

}  // namespace

bool StopRequested() {
  return stop_requested.load();
}

StopOnSignals::StopOnSignals() {
  stop_requested.store(false);
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);
}

StopOnSignals::~StopOnSignals() {
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
}

void StdoutHost::AddLine(const std::string& text) {
  // Flushed per line: a script following the output sees each as it comes.
  context_.out << text << std::endl;
}

bool StdoutHost::Running() const {
  return !StopRequested();
}

}  // namespace rt8100::cli
