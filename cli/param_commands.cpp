// rt8100ctl commands that run the parameter report and the read-all and
// initialisation jobs: each prints exactly the lines the console's log pane
// receives, one per line, with dates YYYY-MM-DD and times HH:MM:SS.
//
// Exit status: 0 when the job ran to its end without a failure line, 1 when
// it wrote one or was stopped (SIGINT or SIGTERM clears its running flag, so
// it ends as the window's Stop ends it), 2 for a usage error.
#include <signal.h>

#include <atomic>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "jobs/controller_init.h"
#include "jobs/parameter_report.h"
#include "jobs/read_all.h"

namespace rt8100::cli {

namespace {

// A signal handler can reach nothing but static storage; the flag is set
// only while a job runs and read by that job's host.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RequestStop(int) { stop_requested.store(true); }

// Routes SIGINT and SIGTERM to the running flag for the life of one job, so
// that the transaction in progress completes and the job ends as Stop ends
// it; the previous handlers come back afterwards.
class StopOnSignals {
 public:
  StopOnSignals() {
    stop_requested.store(false);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopOnSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

class StdoutHost final : public jobs::JobHost {
 public:
  explicit StdoutHost(CliContext& context) : context_(context) {}
  void AddLine(const std::string& text) override {
    // Flushed per line: a script following the output sees each as it comes.
    context_.out << text << std::endl;
  }
  bool Running() const override { return !stop_requested.load(); }
  ControllerAddress Address() const override { return context_.address; }

 private:
  CliContext& context_;
};

int JobStatus(CliContext& c, const std::string& name, const jobs::JobOutcome& outcome) {
  if (outcome.Clean()) return 0;
  if (outcome.stopped) c.err << "rt8100ctl: " << name << " stopped before its end\n";
  if (outcome.failures > 0) {
    c.err << "rt8100ctl: " << name << " wrote " << outcome.failures << " failure line"
          << (outcome.failures == 1 ? "" : "s") << '\n';
  }
  return 1;
}

CliCommand ParameterReport() {
  CliCommand command{"parameter-report", "",
               "print the access-parameter report (parameters, control words, reader format)",
               0, 0, [](Args&) -> Action {
                 return [](CliContext& c) {
                   StdoutHost host(c);
                   const CommandResult r = jobs::AccessParameterReport(
                       c.link, c.address, [&host](const std::string& l) { host.AddLine(l); });
                   return r == 0 ? 0 : JobStatus(c, "parameter-report", {1, false});
                 };
               }};
  command.reports_own_failures = true;
  return command;
}

CliCommand ReadAll() {
  CliCommand command{"read-all", "",
               "read the whole configuration and user list (not the event records)", 0, 0,
               [](Args&) -> Action {
                 return [](CliContext& c) {
                   StopOnSignals signals;
                   StdoutHost host(c);
                   return JobStatus(c, "read-all", jobs::ReadAllInformation(c.link, host));
                 };
               }};
  command.reports_own_failures = true;
  return command;
}

CliCommand Initialise() {
  CliCommand command{"initialise", "[--system-password P] [--keyboard-password K]",
               "log on and return the controller to its initial configuration: clock, "
               "records read, default parameters, no users or holidays, whole-day segments",
               0, 4, [](Args& a) -> Action {
                 jobs::InitLogOnPasswords passwords;
                 for (std::size_t i = 0; i < a.size(); i += 2) {
                   const std::string& option = a.Text(i);
                   std::string* target = option == "--system-password"     ? &passwords.system_password
                                         : option == "--keyboard-password" ? &passwords.keyboard_password
                                                                           : nullptr;
                   if (target == nullptr) {
                     a.Fail("unknown option \"" + option + "\"");
                   } else if (i + 1 >= a.size()) {
                     a.Fail(option + " needs a value");
                   } else {
                     *target = a.Text(i + 1);
                   }
                 }
                 // The command refuses anything but digits; say so before connecting.
                 auto digits = [&a](const std::string& text, std::size_t n, const char* what) {
                   bool ok = text.size() == n;
                   for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
                   if (!ok) a.Fail(std::string(what) + " must be " + std::to_string(n) + " digits");
                 };
                 digits(passwords.system_password, 4, "the system password");
                 digits(passwords.keyboard_password, 6, "the keyboard password");
                 return [passwords](CliContext& c) {
                   StopOnSignals signals;
                   StdoutHost host(c);
                   return JobStatus(c, "initialise",
                                    jobs::InitialiseController(c.link, host, passwords));
                 };
               }};
  command.reports_own_failures = true;
  return command;
}

}  // namespace

void AddParameterJobCommands(CommandTable& table) {
  table.Add(ParameterReport());
  table.Add(ReadAll());
  table.Add(Initialise());
}

}  // namespace rt8100::cli
