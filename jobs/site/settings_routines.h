// What site plan, pull and apply do for one controller: read what it holds
// against what the site file wants, keep what it holds as a file, and write
// only what differs, each write read back before it counts as done.
//
// Each routine runs over an open link under a site run's host: it reads the
// host's running flag between exchanges, and a stop ends it after the
// exchange in flight.
#pragma once

#include <string>
#include <vector>

#include "jobs/grants/grant_reads.h"
#include "jobs/site/site_file.h"
#include "jobs/site/site_settings.h"

namespace rt8100::jobs {

// What a controller's row earned, as the exit codes of plan and apply
// number it; the first of kUsage, kRefused, kNotReached, kDiffers that any
// row earned is the run's.
enum class SettingsCode { kHolds = 0, kRefused = 1, kUsage = 2, kDiffers = 3, kNotReached = 4 };
// The run's code: the first of 2, 1, 4, 3 among `codes`, else 0.
SettingsCode WorstSettingsCode(const std::vector<SettingsCode>& codes);

struct SettingsOptions {
  GrantPasswords passwords{"9462", "539706"};
  std::string site_dir;           // what `users` paths are relative to
  bool write_unreadable = false;  // apply: write alarm_delay and leave_delay
  std::string snapshot_folder;    // empty: the operator's
  int timeout_ms = 0;             // of the line, for the words of a silence
};

struct ControllerPlan {
  SettingsCode code = SettingsCode::kHolds;
  std::string why;  // of a row that failed
  SettingMap wanted;
  HeldSettings held;
  std::vector<SettingDifference> differences;  // the clock among them
  std::vector<std::string> unreadable;         // in the file, written by apply only
  std::vector<std::string> user_changes;       // one text per user
  std::string users_file;                      // resolved
  bool Differs() const { return !differences.empty() || !user_changes.empty(); }
};

// Reads what the controller holds of its wanted settings and compares.
// Logs on only for the users.
ControllerPlan PlanController(Link& link, JobHost& host, const Site& site, const SiteLine& line,
                              const SiteController& c, const SettingsOptions& options);

struct ControllerApply {
  SettingsCode code = SettingsCode::kHolds;  // kHolds once everything holds
  std::string done;                          // what was written, or why it failed
  std::vector<std::string> written;          // keys read back as wanted
  std::string snapshot;
};

// Writes the differences of `plan` (and nothing the plan did not show) after
// a log-on and a snapshot of the users and the read-all output.
ControllerApply ApplyController(Link& link, JobHost& host, const ControllerPlan& plan,
                                const SettingsOptions& options);

struct ControllerPull {
  SettingsCode code = SettingsCode::kHolds;
  std::string why;
  HeldSettings held;
  std::string users_file;  // as the pulled file names it; empty when not written
};

// Reads every readable setting and the users, which go to `users_path`
// (0600); `users_name` is how the new site file names that file.
ControllerPull PullController(Link& link, JobHost& host, const std::string& users_path,
                              const std::string& users_name, const SettingsOptions& options);

// The site file of what was pulled: each line's and controller's link and
// name as in `site`, values shared by every controller hoisted to
// [defaults], by a line's controllers to its settings. `pulled` holds one
// entry per controller, line by line.
std::string PulledSiteText(const Site& site,
                           const std::vector<std::vector<ControllerPull>>& pulled);

}  // namespace rt8100::jobs
