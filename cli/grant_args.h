// What the grant commands share: FILE with the log-on and retry options, the
// flags of the writes that protect the controller's users, the start a job
// routine takes from them, and the report of such a write on standard error.
#pragma once

#include <string>

#include "cli/cli_command.h"
#include "jobs/grants/grant_jobs.h"

namespace rt8100::cli {

// Without an operator to press stop, a position that keeps failing has to
// end a read at some point.
inline constexpr int kDefaultRetries = 10;

struct GrantArgs {
  std::string file;
  jobs::GrantPasswords passwords{"9462", "539706"};
  int retries = kDefaultRetries;
  int give_up_after = 10;
  bool no_snapshot = false;     // --no-snapshot
  bool skip_bad_lines = false;  // --skip-bad-lines
  bool allow_partial = false;   // --allow-partial
};

// The log-on passwords of --system-password and --keyboard-password, else
// of RT8100_SYSTEM_PASSWORD and RT8100_KEYBOARD_PASSWORD, else the defaults;
// `given` when either was set by an option or the environment. Checked as
// LogOn checks them (the failure names the option or variable, never the
// value).
struct LogOnChoice {
  jobs::GrantPasswords passwords{"9462", "539706"};
  bool given = false;
};
LogOnChoice ChooseLogOn(Args& a);

// FILE and the options. `with_logon` and `with_retries` say which options
// the command takes (the parser refuses the others).
GrantArgs ParseGrantArgs(Args& a, bool with_logon, bool with_retries);

// --system-password, --keyboard-password; --retries; --skip-bad-lines,
// --no-snapshot and --allow-partial.
void LogOnOptions(CommandOptions& o);
void RetryOption(CommandOptions& o);
void SafeWriteFlags(CommandOptions& o);

// The start of a job on the given file; --no-snapshot and --skip-bad-lines
// set its safety.
jobs::GrantStart StartOf(const GrantArgs& g);

// The refused lines, a file without users and how far an interrupted write
// got, one line each on err.
void ReportSafeWrite(CliContext& c, const std::string& name, const std::string& file,
                     const jobs::GrantJobOutcome& outcome);

}  // namespace rt8100::cli
