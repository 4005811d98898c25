/*
 * Connects a running job to the terminal: its lines, errors and progress go to the command's
 * streams, and its question whether to go on is answered from the signal flag and the line watch.
 * The signal state is static and shared by the handler, StopOnSignals and StdoutHost::Running, so
 * a StopOnSignals must be in force for a signal to end a job in order. Progress is drawn in place
 * on the error stream and erased before AddLine prints.
 */
#include "cli/job_stdout.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>

namespace rt8100::cli {

namespace {

// A signal handler can reach nothing but static storage; the flag is reset
// when a job starts and read by that job's host.
std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previous_int {};
struct sigaction previous_term {};

void RequestStop(int sig) {
  // exchange lets the first signal of either kind win: SIGINT then SIGTERM leaves stop_signal at
  // SIGINT and passes SIGTERM on.
  if (!stop_requested.exchange(true)) {
    stop_signal.store(sig);
    return;
  }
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

int StopSignal() {
  return stop_signal.load();
}

StopOnSignals::StopOnSignals() {
  // Reset before the handler is installed, so that a signal arriving right after is kept and one
  // from an earlier job does not stop this one.
  stop_requested.store(false);
  stop_signal.store(0);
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

bool ProgressLine::StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

void ProgressLine::Set(int position) {
  position_ = position;
  if (!enabled_) return;
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // A redraw per transaction would cost more than the transactions.
  if (drawn_ && now - last_draw_ < milliseconds(100) && position_ != max_) return;
  last_draw_ = now;
  const double seconds = duration<double>(now - start_).count();
  const double rate = seconds > 0 ? position_ / seconds : 0;
  char text[120];
  if (max_ > 0) {
    // 20 of 210 after 10 s give 2.0/s and 190 / 2 = 95 s, shown as 1:35; a rate of 0 shows 0:00
    // instead of dividing by it.
    const double left = rate > 0 ? (max_ - position_) / rate : 0;
    const int left_s = static_cast<int>(left + 0.5);
    std::snprintf(text, sizeof text, "%d / %d, %.1f/s, %d:%02d left", position_, max_, rate,
                  left_s / 60, left_s % 60);
  } else {
    std::snprintf(text, sizeof text, "%d, %.1f/s", position_, rate);
  }
  const std::string line = text;
  err_ << '\r' << line;
  // A shorter text leaves the tail of a longer one on screen, so spaces cover it and the text is
  // written again to put the cursor at its end.
  if (line.size() < width_) err_ << std::string(width_ - line.size(), ' ') << '\r' << line;
  err_ << std::flush;
  width_ = std::max(width_, line.size());
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  // With drawn_ false the next Set draws at once, whatever the 100 ms limit says.
  drawn_ = false;
}

void StdoutHost::AddLine(const std::string& text) {
  progress_.Clear();
  if (context_.json != nullptr) {
    context_.json->Line(text);
    return;
  }
  // Flushed per line: a script following the output sees each as it comes.
  context_.out << text << std::endl;
}

void StdoutHost::NoteFailure(const std::string& what, CommandResult result) {
  progress_.Clear();
  context_.err << "rt8100ctl: " << what << ": " << ResultReason(result) << std::endl;
}

void StdoutHost::AddErrorLine(const std::string& text) {
  if (context_.json != nullptr) {
    context_.err << text << std::endl;
    return;
  }
  AddLine(text);
}

void StdoutHost::AddItem(const jobs::JobItem& item) {
  if (context_.json != nullptr && context_.json->shape() == JsonShape::kItems) {
    context_.json->Item(item);
  }
}

bool StdoutHost::Running() const {
  // The signal is asked first, so an operator's stop is not reported as a line failure and leaves
  // line_ended unset.
  if (StopRequested()) return false;
  if (watch_.Check() == jobs::LineEnd::kNone) return true;
  context_.line_ended = true;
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
