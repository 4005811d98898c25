#include "jobs/site/site_job.h"

#include <cstdio>

#include "link/result_codes.h"

namespace rt8100::jobs {

namespace {

struct JobName {
  SiteJobKind kind;
  const char* name;
};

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
  if (seconds < 10)
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  else if (seconds < 100)
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  else
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  return buf;
}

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
  if (result == kResultLinkFailure && link.line_lost()) {
    return link.kind() == LinkKind::kTcp ? "the connection was closed" : "the serial line failed";
  }
  return FailureText(result, link.reply_timeout());
}
}  // namespace rt8100::jobs
