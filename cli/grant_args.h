// What the grant commands share: FILE with the log-on, retry and switch
// options, the start a job routine takes from them, and the report of a
// write that protects the controller's users on standard error.
#pragma once

#include <initializer_list>
#include <set>
#include <string>

#include "cli/cli_command.h"
#include "jobs/grant_jobs.h"

namespace rt8100::cli {

// Without an operator to press stop, a position that keeps failing has to
// end a read at some point.
inline constexpr int kDefaultRetries = 10;

struct GrantArgs {
  std::string file;
  jobs::GrantPasswords passwords{"9462", "539706"};
  int retries = kDefaultRetries;
  std::set<std::string> switches;  // those given
};

// FILE and the options, in any order. `with_logon` and `with_retries` say
// which options the command takes, `switches` which flags without a value.
GrantArgs ParseGrantArgs(Args& a, bool with_logon, bool with_retries,
                         std::initializer_list<const char*> switches);

// The start of a job on the given file; --no-snapshot and --skip-bad-lines
// set its safety.
jobs::GrantStart StartOf(const GrantArgs& g);

// The refused lines, a file without users and how far an interrupted write
// got, one line each on err.
void ReportSafeWrite(CliContext& c, const std::string& name, const std::string& file,
                     const jobs::GrantJobOutcome& outcome);

}  // namespace rt8100::cli
