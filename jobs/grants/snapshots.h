// Snapshots: a controller's users kept in a grant file before a job that
// deletes them (an import, an initialisation, the deletion of all users), so
// that what the controller held can be put back by syncing or importing it.
//
// They live under $XDG_DATA_HOME/rt8100/snapshots (~/.local/share when the
// variable is unset or not absolute), in a folder per link (two buses both
// have a controller 0:1), one file per snapshot named
// controller-G-ID-YYYYMMDDTHHMMSS.txt in the export's format. A link's
// folder holds a ".link" file with the link's name for the listing. The users'
// PINs are in them, so the folder is 0700 and each file 0600.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/datetime.h"
#include "jobs/grants/grant_reads.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// The folder of the operator running the program.
std::string SnapshotFolder();

// "controller-0-1-20261216T003052.txt".
std::string SnapshotFileName(ControllerAddress address, const Date& date, const TimeOfDay& time);

// Creates `folder` (and missing parents) and takes the folder to 0700, then
// creates a new 0600 file named `name` in it; when that name is taken (two
// snapshots in one second) "-2", "-3", ... goes before ".txt". The file is
// left empty for the caller to write. False: error says why.
bool ReserveSnapshotFile(const std::string& folder, const std::string& name, std::string& path,
                         std::string& error);

// How a snapshot is read and where it goes.
struct SnapshotPlace {
  std::string folder;  // empty: SnapshotFolder()
  // Log on again with these when the controller answers 7; null: the read
  // ends there (a caller that does not hold the passwords).
  const GrantPasswords* passwords = nullptr;
  // A position that keeps failing ends the read (nobody may be there to stop it).
  ExportLimits limits{10};
  // The controller's link (Link::name()); the snapshot goes into its folder
  // under `folder`. Empty: right into `folder` (a link of no known name).
  std::string link;
};

struct Snapshot {
  std::string path;
  std::vector<StoredGrant> users;
};

// Writes `users` as a snapshot of the host's controller; logs where.
bool WriteSnapshot(JobHost& host, const std::vector<StoredGrant>& users, const SnapshotPlace& place,
                   std::string& path, std::string& error);

// Reads every user of the host's controller as the export does and writes
// them as a snapshot. Logs "  已保存快照（N 个用户）：PATH", or on failure
// "  保存快照失败：REASON" (nothing is written then, and the caller must not
// go on to delete anything).
bool TakeSnapshot(Link& link, JobHost& host, const SnapshotPlace& place, Snapshot& snapshot);

// A file beside the snapshot at `snapshot_path` (".txt" replaced by
// "-SUFFIX.txt"), 0600, holding `lines` as GB2312 with CR LF line ends.
bool WriteBesideSnapshot(const std::string& snapshot_path, const std::string& suffix,
                         const std::vector<std::string>& lines, std::string& path,
                         std::string& error);

struct SnapshotEntry {
  std::string path;
  std::string link;  // the link's name; empty for a snapshot of an unknown link
  ControllerAddress address;
  std::string taken;  // "YYYY-MM-DD HH:MM:SS" from the name
  int users = 0;      // user lines in the file
};

// The snapshots in `folder` and its links' folders (of one address when
// `only` is set), oldest first. Files beside them and names of another
// pattern are left out.
std::vector<SnapshotEntry> ListSnapshots(const std::string& folder,
                                         std::optional<ControllerAddress> only = std::nullopt);

}  // namespace rt8100::jobs
