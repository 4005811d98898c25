// The grant export and import jobs (one source each: grant_export.cpp,
// grant_import.cpp) and what their starts share with a window.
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
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_reads.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

// A user line that the import would refuse before sending (result -3).
struct RefusedGrantLine {
  int line = 0;  // in the file, counted from 1
  std::string reason;
  // A repeated user ID or card: the line itself is sound, so an import that
  // goes on sends it and logs the controller's refusal.
  bool repeat = false;
};

// How far a write that deletes first got before it was stopped, lost its
// line or met a full store.
struct WriteProgress {
  int deleted = -1;        // users held before the deletion; -1 when not known
  int to_add = 0;          // user lines of the file
  int added = 0;           // users the controller accepted
  int first_not_sent = 0;  // file line of the first user line not sent; 0: none
  int last_user_line = 0;  // file line of the last user line
  std::string snapshot;    // where the users before the write are; empty: no snapshot
};

// "deleted all 37 users; added 15 of 35; lines 16–35 not sent" (and where the
// snapshot is), for the command line's standard error.
std::string WriteProgressText(const WriteProgress& progress);
// "已删除全部 37 个用户；已导入 15/35 个；第 16–35 行未发送", for the log.
std::string WriteProgressTextZh(const WriteProgress& progress);

// "  已导入 33 个，失败 1 个，未发送 0 行": the import's closing count.
std::string ImportSummaryLine(int added, int failed, int not_sent);

struct GrantJobOutcome {
  bool completed = false;  // ran to its end: not stopped, not cut short by a failure
  bool failed = false;     // wrote at least one failure line
  // Why the job did not complete when no log line says it (a limit reached),
  // for a caller that reports beside the log; usually empty.
  std::string reason;
  // The file's refused lines, when the job refused the file or went on
  // without them.
  std::vector<RefusedGrantLine> refused;
  bool no_user_line = false;  // the file was refused as holding no user
  // The file line that marks an unfinished export, when the file was refused
  // for it; 0 otherwise.
  int partial_line = 0;
  bool cancelled = false;  // the operator said no before anything was changed
  std::string snapshot;    // the snapshot taken before the write, if any
  // Set when a write that had deleted users ended before its last line.
  std::optional<WriteProgress> interrupted;
  // The import's user lines once it has deleted: added, refused (by the
  // controller or before sending) and never sent.
  int added = 0;
  int failed_lines = 0;
  int not_sent = 0;
  bool ok() const { return completed && !failed; }
};

// Every user line of a file checked as the import cuts it, and as
// check-grants checks it: the number of user lines and those that would be
// refused, a user ID or card number that an earlier line holds among them.
struct GrantLineCheck {
  int user_lines = 0;
  std::vector<RefusedGrantLine> refused;
};
GrantLineCheck CheckGrantLines(const std::vector<std::string>& file_lines);

// What the operator is asked before the first command that deletes users.
struct DestructiveWrite {
  ControllerAddress address;
  int users_now = -1;    // as the controller counts them; -1 when the count failed
  int users_to_add = 0;  // user lines that will be sent
};
struct WriteGoAhead {
  bool go = true;
  bool snapshot = true;
};

// What protects the users of a job that deletes them first.
struct SafeWriteOptions {
  // Whether a snapshot is taken (the command line's choice; the console's
  // default answer).
  bool snapshot = true;
  std::string snapshot_folder;  // empty: SnapshotFolder()
  // Asked once before the first destructive command (the console). Unset:
  // go on, with `snapshot` (a script is never asked).
  std::function<WriteGoAhead(const DestructiveWrite&)> confirm;
  // A file with refused lines is refused whole, unless this says to go on
  // without them (the console asks the operator). Unset: `skip_bad_lines`.
  bool skip_bad_lines = false;
  std::function<bool(const std::vector<RefusedGrantLine>&)> go_on_without;
  // A file that marks itself as an unfinished export ("$导出未完成") is
  // refused whole unless this is set: written to the controller, it would
  // delete every user the export did not reach.
  bool allow_partial = false;
};

// Before a write: refuses a file that marks itself as an unfinished export
// unless the options allow it, logging why and then `nothing_done` as error
// lines. True when the write may go on.
bool AcceptUnfinishedExport(JobHost& host, const std::vector<std::string>& file_lines,
                            const SafeWriteOptions& safety, const char* nothing_done,
                            GrantJobOutcome& outcome);

// Writes every user of the controller into a grant file at `path`, header
// lines first, one line per user as it is read. The host's running flag must
// be set; the job ends at the controller's last user or when it is cleared.
GrantJobOutcome ExportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const ExportLimits& limits = {});

// Before a write: refuses a file without a user line, or with refused lines
// unless the options say to go on without them, logging each refused line
// and then `nothing_done` ("未删除任何用户") as error lines. Going on, it says
// what becomes of the refused lines: `going_on` is told their count.
bool AcceptGrantFile(JobHost& host, const GrantLineCheck& check, const SafeWriteOptions& safety,
                     const char* nothing_done, GrantJobOutcome& outcome,
                     const std::function<std::string(int count)>& going_on);

// Replaces the controller's users by those of the grant file at `path`. The
// file is read and every user line checked first: a file that cannot be
// read, holds no user line or holds a refused line (unless the options say
// to go on without it) changes nothing. Then the operator may be asked, a
// snapshot is taken, every user is deleted and the file's users are added
// line by line. A run that ends before its last line (stop, a lost line, a
// full store) logs how far it got and where the snapshot is. Once users were
// deleted, the log closes with ImportSummaryLine.
GrantJobOutcome ImportGrants(Link& link, JobHost& host, const std::string& path,
                             const GrantPasswords& passwords, const SafeWriteOptions& safety = {});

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
  SafeWriteOptions safety;  // the import and the sync
};

// The export's start: choose the file, log on, run ExportGrants, then an
// empty line. A cancelled choice logs nothing and runs nothing.
GrantJobOutcome StartGrantExport(Link& link, JobHost& host, const GrantStart& start);
// The import's start: log on, choose the file, run ImportGrants.
GrantJobOutcome StartGrantImport(Link& link, JobHost& host, const GrantStart& start);

}  // namespace rt8100::jobs
