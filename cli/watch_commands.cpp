// rt8100ctl watch-status: the console's live monitoring loop as a command,
// polling as the line-monitoring tools people know do: one pass per
// interval, each headed by its local time, one empty line between passes
// (none inside), optionally only the passes that changed, and on SIGINT or
// SIGTERM a statistics line on stderr.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/job_stdout.h"
#include "cli/json_shapes.h"
#include "jobs/job_host.h"
#include "jobs/readout/status_watch.h"

namespace rt8100::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct WatchOptions {
  jobs::StatusForm form = jobs::StatusForm::kThreeByte;
  int count = 0;  // 0: until a signal
  int interval_ms = 1000;
  bool changes = false;
};

// "2026-12-16T09:30:05.120", local time.
std::string IsoLocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
  return text;
}

// Collects a pass's lines and prints them whole when the pass ends, so that
// --changes can leave out a pass that repeats the one before.
class WatchHost final : public jobs::JobHost, public jobs::StatusWatchView {
 public:
  WatchHost(CliContext& c, const WatchOptions& o) : c_(c), o_(o) {}

  void AddLine(const std::string& text) override { lines_.push_back(text); }
  void AddErrorLine(const std::string& text) override { lines_.push_back(text); }
  void AddItem(const jobs::JobItem& item) override { item_ = item; }
  // A closed link ends the watch: every further read would fail at once.
  bool Running() const override { return !StopRequested() && (!c_.link_open || c_.link_open()); }
  // Called before each pass: waits out the rest of the interval; a signal
  // cuts the wait short.
  void ProcessEvents() override {
    if (started_) {
      const auto due = last_start_ + std::chrono::milliseconds(o_.interval_ms);
      while (!StopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
        if (left.count() <= 0) break;
        timespec wait{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
        ::nanosleep(&wait, nullptr);
      }
    }
    started_ = true;
    last_start_ = Clock::now();
  }
  ControllerAddress Address() const override { return c_.address; }
  void ClearStatus() override {
    lines_.clear();
    item_ = {};
    time_ = IsoLocalNow();
  }
  // The console's list parts the bytes from their meanings with an empty
  // line; on a terminal that would read as the end of a pass.
  void AddStatusLine(const std::string& text) override {
    if (!text.empty()) lines_.push_back(text);
  }
  jobs::StatusForm Form() const override { return o_.form; }
  void PassEnded(CommandResult result) override {
    ++passes_;
    if (result != 0) ++failed_;
    const bool changed = passes_ == 1 || lines_ != previous_;
    previous_ = lines_;
    if (o_.changes && !changed) return;
    if (c_.json != nullptr) {
      jobs::JobItem item;
      item.Add("time", time_);
      AddResult(item, result);
      item.fields.insert(item.fields.end(), item_.fields.begin(), item_.fields.end());
      c_.json->Item(item);
      return;
    }
    if (printed_++ > 0) c_.out << '\n';
    c_.out << time_ << '\n';
    for (const std::string& line : lines_) c_.out << line << '\n';
    c_.out.flush();
  }

  long passes() const { return passes_; }
  long failed() const { return failed_; }

 private:
  CliContext& c_;
  WatchOptions o_;
  bool started_ = false;
  Clock::time_point last_start_;
  std::string time_;
  std::vector<std::string> lines_, previous_;
  jobs::JobItem item_;
  long passes_ = 0, failed_ = 0, printed_ = 0;
};

WatchOptions ParseWatchOptions(Args& a) {
  WatchOptions o;
  if (a.Has("--form")) {
    const std::string& value = a.Option("--form");
    if (value == "two") {
      o.form = jobs::StatusForm::kTwoByte;
    } else if (value == "three") {
      o.form = jobs::StatusForm::kThreeByte;
    } else {
      a.Fail("--form is two or three, not \"" + value + "\"");
    }
  }
  if (a.Has("--count")) o.count = a.OptionNumber("--count", 1, 1000000000);
  if (a.Has("--interval")) o.interval_ms = a.OptionNumber("--interval", 0, 86400000);
  o.changes = a.Has("--changes");
  return o;
}

}  // namespace

void AddWatchCommands(CommandTable& table) {
  CliCommand watch{
      "watch-status",
      "",
      "watch the door's live status until N passes are done or SIGINT/SIGTERM: one pass per "
      "interval, headed by its local time, with the status lines (and \"事件状态字:\" in the "
      "three-byte form), an empty line between passes; on a signal a statistics line on "
      "stderr; fails with the last pass's result",
      0,
      0,
      [](Args& a) -> Action {
        const WatchOptions o = ParseWatchOptions(a);
        return [o](CliContext& c) {
          // SIGINT and SIGTERM end the loop after the pass in progress,
          // so the last pass prints whole and the link closes as usual.
          StopOnSignals signals;
          c.stop_ends_run = o.count == 0;
          WatchHost host(c, o);
          const int result = jobs::WatchStatus(c.link, host, host, o.count);
          const long passes = host.passes(), failed = host.failed();
          if (c.json != nullptr) c.json->summary.Add("passes", passes).Add("failed", failed);
          if (StopRequested()) {
            char loss[16];
            std::snprintf(loss, sizeof loss, "%.1f",
                          passes > 0
                              ? 100.0 * static_cast<double>(failed) / static_cast<double>(passes)
                              : 0.0);
            c.err << "watch-status: " << passes << " pass" << (passes == 1 ? "" : "es") << ", "
                  << failed << " failed, " << loss << "% loss\n";
            // A watch without --count runs until stopped: the stop is its end,
            // and the failed passes are in the statistics.
            if (c.stop_ends_run) return 0;
          }
          return result;
        };
      }};
  watch.options = [](CommandOptions& o) {
    o.Value("--form", "two|three", "the two-byte or the three-byte status read (default three)");
    o.Value("--count", "N", "stop after N passes, 1 to 1000000000 (default: until a signal)");
    o.Value("--interval", "MS",
            "time from one pass's start to the next's, 0 to 86400000 ms (default 1000; 0: as "
            "fast as the line allows)");
    o.Flag("--changes", "print a pass only when it differs from the one before");
  };
  watch.json_shape = JsonShape::kItems;
  watch.example = "--tcp 192.168.1.50 watch-status --interval 500 --changes";
  table.Add(std::move(watch));
}

}  // namespace rt8100::cli
