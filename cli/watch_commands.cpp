// rt8100ctl watch-status: the console's live monitoring loop as a command.
// Each pass prints what the console's status list would show, plus the log
// lines the loop writes (the event byte of the three-byte form, a failed
// read), with an empty line between passes.
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/job_stdout.h"
#include "jobs/job_host.h"
#include "jobs/status_watch.h"

namespace rt8100::cli {

namespace {

class WatchHost final : public jobs::JobHost, public jobs::StatusWatchView {
 public:
  WatchHost(CliContext& c, jobs::StatusForm form) : c_(c), form_(form) {}

  void AddLine(const std::string& text) override { c_.out << text << std::endl; }
  // A closed link ends the watch: every further read would fail at once.
  bool Running() const override {
    return !StopRequested() && (!c_.link_open || c_.link_open());
  }
  ControllerAddress Address() const override { return c_.address; }
  void ClearStatus() override {
    if (passes_++ > 0) c_.out << std::endl;
  }
  void AddStatusLine(const std::string& text) override { c_.out << text << std::endl; }
  jobs::StatusForm Form() const override { return form_; }

 private:
  CliContext& c_;
  jobs::StatusForm form_;
  int passes_ = 0;
};

struct WatchOptions {
  jobs::StatusForm form = jobs::StatusForm::kThreeByte;
  int count = 0;  // 0: until a signal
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
  return o;
}

}  // namespace

void AddWatchCommands(CommandTable& table) {
  CliCommand watch{"watch-status", "",
             "watch the door's live status until N passes are done or SIGINT/SIGTERM: each "
             "pass prints the status lines (and \"事件状态字:\" in the three-byte form), an "
             "empty line between passes; the form defaults to three; fails with the last "
             "pass's result",
             0, 0, [](Args& a) -> Action {
               const WatchOptions o = ParseWatchOptions(a);
               return [o](CliContext& c) {
                 // SIGINT and SIGTERM end the loop after the pass in progress,
                 // so the last pass prints whole and the link closes as usual.
                 StopOnSignals signals;
                 WatchHost host(c, o.form);
                 return jobs::WatchStatus(c.link, host, host, o.count);
               };
             }};
  watch.options = [](CommandOptions& o) {
    o.Value("--form", "two|three", "the two-byte or the three-byte status read (default three)");
    o.Value("--count", "N", "stop after N passes, 1 to 1000000000 (default: until a signal)");
  };
  table.Add(std::move(watch));
}

}  // namespace rt8100::cli
