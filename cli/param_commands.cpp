// rt8100ctl commands that run the parameter report and the read-all and
// initialisation jobs: each prints exactly the lines the console's log pane
// receives, one per line, with dates YYYY-MM-DD and times HH:MM:SS.
//
// Exit status: 0 when the job ran to its end without a failure line, 1 when
// it wrote one or was stopped (SIGINT or SIGTERM clears its running flag, so
// it ends as the window's Stop ends it), 2 for a usage error.
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/job_stdout.h"
#include "jobs/grants/safe_writes.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/parameter_report.h"
#include "jobs/readout/read_all.h"

namespace rt8100::cli {

namespace {

// line_ended: the host has already said why the line ended the job.
int JobStatus(CliContext& c, const std::string& name, const jobs::JobOutcome& outcome,
              bool line_ended = false) {
  if (outcome.Clean() && !line_ended) return 0;
  if (outcome.stopped && !line_ended) c.err << "rt8100ctl: " << name << " stopped before its end\n";
  for (const std::string& failure : outcome.unlogged) {
    c.err << "rt8100ctl: " << name << ": " << failure << '\n';
  }
  if (outcome.failures > 0) {
    c.err << "rt8100ctl: " << name << " wrote " << outcome.failures << " failure line"
          << (outcome.failures == 1 ? "" : "s") << '\n';
  }
  return 1;
}

CliCommand ParameterReport() {
  CliCommand command{"parameter-report",
                     "",
                     "print the access-parameter report (parameters, control words, reader format)",
                     0,
                     0,
                     [](Args&) -> Action {
                       return [](CliContext& c) {
                         StdoutHost host(c);
                         CommandResult words = 0;
                         const CommandResult r = jobs::AccessParameterReport(
                             c.link, c.address, [&host](const std::string& l) { host.AddLine(l); },
                             &words);
                         // The report leaves control words 2 and 3 out without a
                         // line when they cannot be read; say so here.
                         if (r == 0 && words != 0) {
                           c.err << "rt8100ctl: parameter-report: control words 2 and 3 not read: "
                                 << ResultReason(words) << "\n";
                           return 1;
                         }
                         return r == 0 ? 0 : JobStatus(c, "parameter-report", {1, false});
                       };
                     }};
  command.reports_own_failures = true;
  command.json_shape = JsonShape::kLines;
  return command;
}

CliCommand ReadAll() {
  CliCommand command{"read-all",
                     "",
                     "read the whole configuration and user list (not the event records)",
                     0,
                     0,
                     [](Args& a) -> Action {
                       const int give_up = GiveUpAfter(a);
                       return [give_up](CliContext& c) {
                         StopOnSignals signals;
                         c.give_up_after = give_up;
                         StdoutHost host(c);
                         const jobs::JobOutcome outcome = jobs::ReadAllInformation(c.link, host);
                         return JobStatus(c, "read-all", outcome, host.line_ended());
                       };
                     }};
  command.options = GiveUpOption;
  command.reports_own_failures = true;
  command.json_shape = JsonShape::kItems;
  return command;
}

CliCommand Initialise() {
  CliCommand command{"initialise",
                     "",
                     "log on and return the controller to its initial configuration: clock, "
                     "records read, default parameters, no users or holidays, whole-day segments; "
                     "the users and the read-all output are kept in a snapshot first",
                     0,
                     0,
                     [](Args& a) -> Action {
                       jobs::InitLogOnPasswords passwords;
                       const jobs::SnapshotChoice snapshot{!a.Has("--no-snapshot"), {}};
                       if (a.Has("--system-password")) {
                         passwords.system_password = a.Option("--system-password");
                       }
                       if (a.Has("--keyboard-password")) {
                         passwords.keyboard_password = a.Option("--keyboard-password");
                       }
                       // The command refuses anything but digits; say so before connecting.
                       auto digits = [&a](const std::string& text, std::size_t n,
                                          const char* what) {
                         bool ok = text.size() == n;
                         for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
                         if (!ok)
                           a.Fail(std::string(what) + " must be " + std::to_string(n) + " digits");
                       };
                       digits(passwords.system_password, 4, "the system password");
                       digits(passwords.keyboard_password, 6, "the keyboard password");
                       const int give_up = GiveUpAfter(a);
                       return [passwords, snapshot, give_up](CliContext& c) {
                         StopOnSignals signals;
                         c.give_up_after = give_up;
                         StdoutHost host(c);
                         const jobs::JobOutcome outcome =
                             jobs::InitialiseWithSnapshot(c.link, host, passwords, snapshot);
                         // A failed log-on ends the job before it asks the host again:
                         // a line that went meanwhile still gets its reason told.
                         (void)host.Running();
                         return JobStatus(c, "initialise", outcome, host.line_ended());
                       };
                     }};
  command.options = [](CommandOptions& o) {
    o.Value("--system-password", "P",
            "the system password for the log-on, 4 digits (default 9462)");
    o.Value("--keyboard-password", "K",
            "the keyboard password for the log-on, 6 digits (default 539706)");
    o.Flag("--no-snapshot",
           "initialise without keeping the users and settings in a snapshot first");
    GiveUpOption(o);
  };
  command.reports_own_failures = true;
  command.json_shape = JsonShape::kLines;
  return command;
}

}  // namespace

void AddParameterJobCommands(CommandTable& table) {
  table.Add(ParameterReport());
  table.Add(ReadAll());
  table.Add(Initialise());
}

}  // namespace rt8100::cli
