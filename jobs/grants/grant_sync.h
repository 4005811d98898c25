// `sync-grants`: makes the controller hold the users of a grant file while
// touching only the users that differ, so that it is never emptied.
//
// The controller's users are read as the export reads them (and kept as a
// snapshot), matched with the file's users by user ID, and then:
// - every user missing from the file or differing from it is deleted by its
//   user ID, all of them before any add (a card that moves from one user to
//   another would otherwise be refused as present);
// - the differing users are added in the file's version, then the new ones.
// A differing user whose new version is refused gets its old version back.
// A differing user once deleted is always added again, even after a stop.
#pragma once

#include <string>
#include <vector>

#include "jobs/grants/grant_jobs.h"

namespace rt8100::jobs {

struct SyncOptions {
  bool dry_run = false;     // print the plan, send no write
  SafeWriteOptions safety;  // snapshot and refused lines; `confirm` is not asked
  ExportLimits limits{10};
};

struct SyncCounts {
  int added = 0;
  int deleted = 0;
  int changed = 0;
  int unchanged = 0;
};

struct SyncOutcome {
  GrantJobOutcome job;
  SyncCounts counts;  // done (or planned, in a dry run)
};

// "3 added, 1 deleted, 2 changed, 1,240 unchanged".
std::string SyncSummary(const SyncCounts& counts);

// The host's running flag must be set; the caller has logged on.
SyncOutcome SyncGrants(Link& link, JobHost& host, const std::string& path,
                       const GrantPasswords& passwords, const SyncOptions& options);

// As the import's start: log on, choose the file, SyncGrants.
SyncOutcome StartGrantSync(Link& link, JobHost& host, const GrantStart& start, bool dry_run);

}  // namespace rt8100::jobs
