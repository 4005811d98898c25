// The jobs a site run can take over its controllers: their names as the
// command line spells them, what each is given, and the words its rows use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/datetime.h"
#include "jobs/grants/grant_reads.h"

namespace rt8100::jobs {

enum class SiteJobKind {
  kReadClock,
  kSetClock,
  kDoctor,
  kParameterReport,
  kReadAll,
  kCollectRecords,
  kExportGrants,
  kCompareGrants,
  kSyncGrants,
  kInitialise,
};

// "read-clock", "set-clock", ... as the command line names them.
const char* SiteJobName(SiteJobKind kind);
bool SiteJobByName(std::string_view name, SiteJobKind& kind);
// Every job, in the order the help lists them.
const std::vector<SiteJobKind>& SiteJobKinds();
// Whether the job takes a FILE or DIR argument (export, compare).
bool SiteJobTakesPath(SiteJobKind kind);

struct SiteJob {
  SiteJobKind kind = SiteJobKind::kReadClock;
  // export-grants: the folder of the files; compare-grants: one grant file
  // for every controller, or a folder holding controller-G-ID.txt per
  // controller.
  std::string path;
  // set-clock: the time to set; without it each controller gets the
  // computer's time at its turn.
  bool clock_given = false;
  Date date;
  TimeOfDay time;
  GrantPasswords passwords{"9462", "539706"};
  int retries = 10;  // export and compare: failures of one position in a row
  // Exchanges in a row without any reply that end a controller's job (the
  // line goes on with the next); 0 never.
  int give_up_after = 10;
  // collect-records: the record store every controller's records also go
  // to (a SQLite file or a postgresql:// URL), each line's worker with a
  // connection of its own; nullopt: none.
  std::optional<std::string> record_store;
};

// kStopped: the operator's stop (or a signal) ended the controller's job
// before its end; not a failure of the controller.
enum class SiteResult { kOk, kFailed, kNotReached, kStopped };
// What kind of failure a failed row met, for a status that tells them apart.
enum class SiteFailure {
  kFailed,       // the controller refused, or the job wrote failure lines
  kUnreachable,  // the line could not be opened, or the controller gave no reply
  kDifferences,  // a comparison found differences
  kFile,         // a file of the run could not be read or written
};
// "ok", "failed", "not reached", "stopped"
const char* SiteResultName(SiteResult result);

// A row's duration: "0.31 s", "2.4 s", "75 s".
std::string DurationText(double seconds);

// Why a command failed, in a few words: "answered 7", "no reply within 3000 ms".
std::string FailureText(CommandResult result, int timeout_ms);
// The same, but a link failure on a line that closed or whose device went
// says so rather than "no reply".
std::string FailureText(CommandResult result, const Link& link);

// Seconds from this computer's local time to a controller's wall time
// (positive: the controller is ahead).
long long OffsetFromNow(const Date& date, const TimeOfDay& time);

}  // namespace rt8100::jobs
