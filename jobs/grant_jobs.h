// The grant export and import jobs, and what a script adds to them: reading a
// controller's users the way the export does, and comparing them with a file.
//
// The routines run on the thread of whoever hosts them and call
// JobHost::ProcessEvents between transactions, so that a window's stop
// button works; every line they log goes through JobHost::AddLine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/users.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// The passwords the jobs log on with, at the start and again whenever the
// controller answers 7 (not logged on).
struct GrantPasswords {
  std::string system;    // 4 digits
  std::string keyboard;  // 6 digits
};

struct GrantJobOutcome {
  bool completed = false;  // ran to its end: not stopped, not cut short by a failure
  bool failed = false;     // wrote at least one failure line
  // Why the job did not complete when no log line says it (a limit reached),
  // for a caller that reports beside the log; usually empty.
  std::string reason;
  bool ok() const { return completed && !failed; }
};

// LogOn with the passwords, logging "权限确认成功" or "权限确认失败".
bool GrantLogOn(Link& link, JobHost& host, const GrantPasswords& passwords);

// Export settings beyond the passwords.
struct ExportLimits {
  // A position that fails is read again pass after pass; with a limit the job
  // stops as a stop button would once one position has failed this many
  // times in a row. 0: no limit (the window's behaviour: the operator stops).
  int max_position_failures = 0;
};

// Writes every user of the controller into a grant file at `path`, header
// lines first, one line per user as it is read. The host's running flag must
// be set; the job ends at the controller's last user or when it is cleared.
GrantJobOutcome ExportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const ExportLimits& limits = {});

// Replaces the controller's users by those of the grant file at `path`: the
// file is read first (a file that cannot be read changes nothing), then
// every user is deleted and the file's users are added line by line.
GrantJobOutcome ImportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords);

// How a job's start handler meets its window or the command line.
struct GrantStart {
  GrantPasswords passwords;
  // Asks for the file, proposing a name; nullopt when the operator cancels.
  // The console shows its file dialog here; the CLI returns its argument.
  std::function<std::optional<std::string>(const std::string& proposed)> choose_file;
  // True once the log-on has succeeded and the job begins (the host sets its
  // running flag and its buttons); false when the job has ended.
  std::function<void(bool running)> running_changed;
  ExportLimits limits;
};

// The export's start: choose the file, log on, run ExportGrants, then an
// empty line. A cancelled choice logs nothing and runs nothing.
GrantJobOutcome StartGrantExport(Link& link, JobHost& host, const GrantStart& start);
// The import's start: log on, choose the file, run ImportGrants.
GrantJobOutcome StartGrantImport(Link& link, JobHost& host, const GrantStart& start);

// A user read from a storage position, with the position.
struct StoredGrant {
  int position = 0;
  UserGrant user;
};

// Reads position `position` as the export does: a short-layout user is read
// again by its user ID for the columns the short layout lacks; when that
// fails, those columns stay empty (never another user's). Returns the result
// of the position's read (7 also when the second read was refused for want
// of a log-on, so that the caller logs on and reads the position again).
CommandResult ReadGrantAt(Link& link, ControllerAddress address, int position, UserGrant& user);

// Every user of the controller in position order, read as the export reads
// them (log-on first and again on 7, a failing position read again up to the
// limit). Lines go to the host only for log-ons and failures. False: `error`
// says why the list is not whole.
bool ReadControllerGrants(Link& link, JobHost& host, const GrantPasswords& passwords,
                          const ExportLimits& limits, std::vector<StoredGrant>& users,
                          std::string& error);

// The differences between a grant file and a controller's users, matched by
// user ID: one text per user missing on the controller, extra on it, or
// differing (naming the fields), and per user ID the file repeats.
std::vector<std::string> CompareGrants(const std::vector<std::string>& file_lines,
                                       const std::vector<StoredGrant>& controller_users);

}  // namespace rt8100::jobs
