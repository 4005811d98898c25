// rt8100ctl site plan, pull and apply: a site's wanted settings against what
// its controllers hold.
#pragma once

#include <string>

#include "cli/cli_command.h"
#include "jobs/grants/grant_reads.h"
#include "jobs/site/site_run.h"

namespace rt8100::cli {

struct SiteSettingsArgs {
  std::string verb;  // plan, pull or apply
  std::string file;
  jobs::SiteSelection selection;
  std::string out;  // pull: the new site file; empty: stdout
  bool yes = false;
  bool write_unreadable = false;
  jobs::GrantPasswords passwords;
  int give_up_after = 10;
};

int SitePlan(CliContext& c, const SiteSettingsArgs& args);
int SitePull(CliContext& c, const SiteSettingsArgs& args);
int SiteApply(CliContext& c, const SiteSettingsArgs& args);

}  // namespace rt8100::cli
