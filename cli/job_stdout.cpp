#include "cli/job_stdout.h"

#include <atomic>
#include <ostream>

namespace rt8100::cli {

namespace {

// A signal handler can reach nothing but static storage; the flag is reset
// when a job starts and read by that job's host.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction previous_int {};
struct sigaction previous_term {};

void RequestStop(int sig) {
  if (!stop_requested.exchange(true)) return;
  // The second one: the operator will not wait for the exchange in progress.
  ::sigaction(sig, sig == SIGINT ? &previous_int : &previous_term, nullptr);
  ::raise(sig);
}

}  // namespace

void GiveUpOption(CommandOptions& o) {
  o.Value("--give-up-after", "N",
          "end the job after N exchanges in a row without any reply, 0 never (default 10)");
}

int GiveUpAfter(Args& a) {
  return a.Has("--give-up-after") ? a.OptionNumber("--give-up-after", 0, 1000000) : 10;
}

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
  previous_int = old_int_;
  previous_term = old_term_;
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
  if (StopRequested()) return false;
  if (watch_.Check() == jobs::LineEnd::kNone) return true;
  if (!told_) {
    told_ = true;
    context_.err << "rt8100ctl: " << watch_.Reason();
    if (watch_.end() == jobs::LineEnd::kSilent) {
      context_.err << "; try rt8100ctl doctor with the same options";
    }
    context_.err << std::endl;
  }
  return false;
}

}  // namespace rt8100::cli
