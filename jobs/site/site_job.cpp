/*
 * Ties each kind of job to its command-line word through one table, searched in both directions,
 * and supplies the wording for results, durations and failures in a run's rows. It also measures
 * how far a controller's clock is from this computer's.
 */
#include "jobs/site/site_job.h"

#include <ctime>

#include <cstdio>

#include "link/result_codes.h"

namespace rt8100::jobs {

namespace {

struct JobName {
  SiteJobKind kind;
  const char* name;
};

// The order here is the order SiteJobKinds returns. A kind missing from the table would print as
// "?" and could not be chosen by name.
constexpr JobName kJobNames[] = {
    {SiteJobKind::kReadClock, "read-clock"},
    {SiteJobKind::kSetClock, "set-clock"},
    {SiteJobKind::kDoctor, "doctor"},
    {SiteJobKind::kParameterReport, "parameter-report"},
    {SiteJobKind::kReadAll, "read-all"},
    {SiteJobKind::kCollectRecords, "collect-records"},
    {SiteJobKind::kExportGrants, "export-grants"},
    {SiteJobKind::kCompareGrants, "compare-grants"},
    {SiteJobKind::kSyncGrants, "sync-grants"},
    {SiteJobKind::kInitialise, "initialise"},
};

}  // namespace

const char* SiteJobName(SiteJobKind kind) {
  for (const JobName& j : kJobNames) {
    if (j.kind == kind) return j.name;
  }
  return "?";
}

// `kind` is left untouched when the name is unknown, so the return value has to be checked.
bool SiteJobByName(std::string_view name, SiteJobKind& kind) {
  for (const JobName& j : kJobNames) {
    if (name == j.name) {
      kind = j.kind;
      return true;
    }
  }
  return false;
}

const std::vector<SiteJobKind>& SiteJobKinds() {
  // Built once, on the first call; the reference handed out stays valid until the program ends.
  static const std::vector<SiteJobKind> kinds = [] {
    std::vector<SiteJobKind> out;
    for (const JobName& j : kJobNames) out.push_back(j.kind);
    return out;
  }();
  return kinds;
}

bool SiteJobTakesPath(SiteJobKind kind) {
  return kind == SiteJobKind::kExportGrants || kind == SiteJobKind::kCompareGrants ||
         kind == SiteJobKind::kSyncGrants;
}

const char* SiteResultName(SiteResult result) {
  switch (result) {
    case SiteResult::kOk:
      return "ok";
    case SiteResult::kFailed:
      return "failed";
    case SiteResult::kNotReached:
      return "not reached";
    case SiteResult::kStopped:
      return "stopped";
  }
  return "?";
}

std::string DurationText(double seconds) {
  char buf[32];
  // The thresholds are tested before rounding, so 9.999 prints as "10.00 s".
  if (seconds < 10)
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  else if (seconds < 100)
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  else
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  return buf;
}

// Positive results are the controller's own codes, shown with their words where there are some;
// the others come from this side of the link.
std::string FailureText(CommandResult result, int timeout_ms) {
  if (result > 0) {
    const std::string words(ResultCodeWords(result));
    return "controller answered " + std::to_string(result) +
           (words.empty() ? "" : " (" + words + ")");
  }
  if (result == kResultLinkFailure) {
    return "no reply within " + std::to_string(timeout_ms) + " ms";
  }
  if (result == kResultCheckFailed) return "the reply failed its checks";
  return "failed with result " + std::to_string(result);
}

std::string FailureText(CommandResult result, const Link& link) {
  // Only a link failure can be blamed on a lost line; an answer received earlier keeps its own
  // meaning.
  if (result == kResultLinkFailure && link.line_lost()) {
    return link.kind() == LinkKind::kTcp ? "the connection was closed" : "the serial line failed";
  }
  return FailureText(result, link.reply_timeout());
}
long long OffsetFromNow(const Date& date, const TimeOfDay& time) {
  std::tm tm{};
  // mktime wants years since 1900 and months from 0. The -1 further down lets it work out daylight
  // saving itself.
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;
  const std::time_t at = std::mktime(&tm);
  // A controller showing 12:00:30 when it is 12:00:00 here gives 30.
  return static_cast<long long>(std::difftime(at, std::time(nullptr)));
}

}  // namespace rt8100::jobs
