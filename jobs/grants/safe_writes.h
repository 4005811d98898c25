// The jobs that delete a controller's users wholesale, with the snapshot
// that is taken before them: the initialisation and the deletion of all
// users. (The import takes its own, after its file has been checked.)
#pragma once

#include <string>

#include "jobs/grants/grant_jobs.h"
#include "jobs/grants/snapshots.h"
#include "jobs/job_outcome.h"
#include "jobs/readout/controller_init.h"

namespace rt8100::jobs {

struct SnapshotChoice {
  bool take = true;
  std::string folder;  // empty: SnapshotFolder()
};

// The initialisation, preceded when chosen by a snapshot of the users and,
// beside it ("-read-all.txt"), the read-all output as the record of the
// parameters, segments and holidays it erases. A snapshot that cannot be
// taken whole (a failed read, a stop) ends the job before any write.
// `snapshot_path` receives the snapshot's path when one was taken.
JobOutcome InitialiseWithSnapshot(Link& link, JobHost& host, const InitLogOnPasswords& passwords,
                                  const SnapshotChoice& choice,
                                  std::string* snapshot_path = nullptr);

struct DeleteAllOutcome {
  bool snapshot_failed = false;  // nothing was deleted
  std::string snapshot;          // where the users were kept, when they were
  CommandResult result = 0;      // of the deletion, when it was sent
  bool stopped = false;          // stopped before the deletion: nothing was deleted
};

// DeleteAllUsers after a snapshot when chosen. Reads without a log-on of its
// own: a controller that wants one for user reads must be logged on first.
DeleteAllOutcome DeleteAllUsersWithSnapshot(Link& link, JobHost& host,
                                            const SnapshotChoice& choice);

}  // namespace rt8100::jobs
