/*
 * Compares the settings, clock and users a site file wants with what a controller holds, writes
 * the differences, and can go the other way and build a site file from what controllers hold.
 * PlanController gathers the differences into a ControllerPlan, and ApplyController acts on that
 * plan, reading back what it can. PullController reads one controller and exports its users;
 * PulledSiteText then merges many such pulls into one text, moving shared values up to the line or
 * the defaults. Results carry a SettingsCode, and WorstSettingsCode reduces several to one.
 */
#include "jobs/site/settings_routines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "commands/logon.h"
#include "jobs/grants/grant_jobs.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/grants/snapshots.h"
#include "jobs/readout/read_all.h"
#include "jobs/site/site_job.h"

namespace rt8100::jobs {

namespace {

// Only a failed link or a stop counts as not reached; any other result is reported as a refusal.
SettingsCode CodeOf(CommandResult result) {
  return result == kResultLinkFailure || result == kSettingsStopped ? SettingsCode::kNotReached
                                                                    : SettingsCode::kRefused;
}

std::string Why(CommandResult result, int timeout_ms) {
  return result == kSettingsStopped ? "stopped" : FailureText(result, timeout_ms);
}

// A relative path is taken from the site's folder, not from the working directory. Empty and
// absolute paths stay as they are.
std::string Resolve(const std::string& dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
  return (std::filesystem::path(dir) / path).string();
}

// The read-all lines, kept for the file beside the snapshot.
class CaptureHost final : public JobHost {
 public:
  explicit CaptureHost(JobHost& inner) : inner_(inner) {}
  // Lines are held back from the inner host, while stop requests and event handling still go
  // through to it, so the reading can be interrupted as usual.
  void AddLine(const std::string& text) override { lines.push_back(text); }
  bool Running() const override { return inner_.Running(); }
  void ProcessEvents() override { inner_.ProcessEvents(); }
  ControllerAddress Address() const override { return inner_.Address(); }
  std::vector<std::string> lines;

 private:
  JobHost& inner_;
};

std::string ClockWanted(const std::string& max) {
  return "within " + max + " s";
}
std::string ClockHeld(long long offset) {
  // The sign is put into words: 75 gives "ahead by 75 s", -75 "behind by 75 s" and 0 "off by 0 s".
  return (offset > 0   ? "ahead by "
          : offset < 0 ? "behind by "
                       : "off by ") +
         std::to_string(offset < 0 ? -offset : offset) + " s";
}

}  // namespace

SettingsCode WorstSettingsCode(const std::vector<SettingsCode>& codes) {
  // The order of this list is the ranking: kDiffers together with kRefused gives kRefused. An
  // empty list gives kHolds.
  for (SettingsCode first : {SettingsCode::kUsage, SettingsCode::kRefused,
                             SettingsCode::kNotReached, SettingsCode::kDiffers}) {
    if (std::find(codes.begin(), codes.end(), first) != codes.end()) return first;
  }
  return SettingsCode::kHolds;
}

// Goes through settings, clock and users in that order. The first failure returns at once with its
// code and reason, and the plan then holds only what was gathered up to there.
ControllerPlan PlanController(Link& link, JobHost& host, const Site& site, const SiteLine& line,
                              const SiteController& c, const SettingsOptions& options) {
  ControllerPlan plan;
  plan.wanted = EffectiveSettings(site.defaults, line.settings, c.settings);
  std::vector<std::string> keys;
  for (const auto& [k, v] : plan.wanted) keys.push_back(k);
  SettingReadFailure failure;
  if (!ReadHeldSettings(link, host, keys, plan.held, failure)) {
    plan.code = CodeOf(failure.result);
    plan.why = "reading " + failure.key + ": " + Why(failure.result, options.timeout_ms);
    return plan;
  }
  plan.differences = CompareSettings(plan.wanted, plan.held);
  // A write-only value cannot be compared, so it is listed apart from the differences and does not
  // count as one. ApplyController sends it only when write_unreadable is set.
  for (const SettingKey& key : SettingKeys()) {
    if (key.kind == SettingKind::kWriteOnly && plan.wanted.count(key.key) != 0) {
      plan.unreadable.push_back(key.key);
    }
  }
  if (const auto max = plan.wanted.find("clock_max_offset"); max != plan.wanted.end()) {
    long long offset = 0;
    if (!MayExchange(host)) {
      plan.code = SettingsCode::kNotReached;
      plan.why = "stopped";
      return plan;
    }
    if (const CommandResult r = ReadClockOffset(link, host, offset); r != 0) {
      plan.code = CodeOf(r);
      plan.why = "reading the clock: " + Why(r, options.timeout_ms);
      return plan;
    }
    plan.held["clock_max_offset"] = std::to_string(offset);
    // With a limit of 60, an offset of -75 is a difference and one of exactly 60 is not.
    // std::stoll throws on text that is not a number, so the wanted value has to be numeric by
    // now.
    if ((offset < 0 ? -offset : offset) > std::stoll(max->second.value)) {
      plan.differences.insert(
          plan.differences.begin(),
          {"clock_max_offset", ClockWanted(max->second.value), ClockHeld(offset)});
    }
  }
  if (const auto users = plan.wanted.find("users"); users != plan.wanted.end()) {
    plan.users_file = Resolve(options.site_dir, users->second.value);
    std::vector<std::string> file_lines;
    std::string error;
    // Read before the log-on, so an unusable file is reported as a usage error without any
    // exchange about users.
    if (!ReadGrantFile(plan.users_file, file_lines, error)) {
      plan.code = SettingsCode::kUsage;
      plan.why = "users: " + error;
      return plan;
    }
    if (!GrantLogOn(link, host, options.passwords)) {
      plan.code = SettingsCode::kRefused;
      plan.why = "the log-on for reading the users was refused";
      return plan;
    }
    std::vector<StoredGrant> held;
    if (!ReadStoredGrants(link, host, &options.passwords, ExportLimits{10}, held, error)) {
      // The reader gives a text but no command result, so the host decides: still running means
      // refused, otherwise not reached.
      plan.code = host.Running() ? SettingsCode::kRefused : SettingsCode::kNotReached;
      plan.why = "reading the users: " + error;
      return plan;
    }
    plan.user_changes = CompareGrants(file_lines, held);
  }
  plan.code = plan.Differs() ? SettingsCode::kDiffers : SettingsCode::kHolds;
  return plan;
}

// Log-on, snapshot and read-all file come before the first write, so a failure in any of them can
// truthfully say that nothing was written. Settings, clock and users follow, and the first failure
// ends the run without undoing what came before it.
ControllerApply ApplyController(Link& link, JobHost& host, const ControllerPlan& plan,
                                const SettingsOptions& options) {
  ControllerApply out;
  std::vector<std::string> sent;
  // A failure says what was written before it: what was read back as
  // wanted, and what was sent but not (or not yet) confirmed.
  auto fail = [&out, &sent](SettingsCode code, const std::string& why) {
    // With `written` holding a and `sent` holding a and b, the text reads "wrote a; sent b without
    // a read-back; " followed by the reason.
    out.code = code;
    std::string before;
    for (const std::string& k : out.written) before += (before.empty() ? "" : ", ") + k;
    std::string unconfirmed;
    for (const std::string& k : sent) {
      if (std::find(out.written.begin(), out.written.end(), k) == out.written.end()) {
        unconfirmed += (unconfirmed.empty() ? "" : ", ") + k;
      }
    }
    out.done.clear();
    if (!before.empty()) out.done += "wrote " + before + "; ";
    if (!unconfirmed.empty()) out.done += "sent " + unconfirmed + " without a read-back; ";
    out.done += why;
    return out;
  };
  std::vector<std::string> keys;
  bool clock = false;
  // The clock is set with its own command, not through WriteSettings, so its key is taken out of
  // the list here.
  for (const SettingDifference& d : plan.differences) {
    if (d.key == "clock_max_offset")
      clock = true;
    else
      keys.push_back(d.key);
  }
  // Nothing tells whether these values already hold, so with this option they are written on every
  // run, even when the plan shows no difference.
  if (options.write_unreadable) {
    keys.insert(keys.end(), plan.unreadable.begin(), plan.unreadable.end());
  }
  const bool users = !plan.user_changes.empty();
  // Nothing to write means no log-on and no snapshot either.
  if (keys.empty() && !clock && !users) {
    out.done = "holds the wanted settings; nothing written";
    return out;
  }
  if (!GrantLogOn(link, host, options.passwords)) {
    return fail(SettingsCode::kRefused, "the log-on was refused; nothing written");
  }
  // What the controller held, kept before the first write as the
  // initialisation keeps it: its users and, beside them, the read-all lines.
  Snapshot snapshot;
  SnapshotPlace place{options.snapshot_folder, &options.passwords};
  if (!TakeSnapshot(link, host, place, snapshot)) {
    return fail(host.Running() ? SettingsCode::kRefused : SettingsCode::kNotReached,
                "the snapshot could not be taken; nothing written");
  }
  out.snapshot = snapshot.path;
  // Read through CaptureHost so that the lines land in the file beside the snapshot instead of in
  // the host's output.
  CaptureHost capture(host);
  const JobOutcome read = ReadAllInformation(link, capture);
  std::string beside, error;
  if (read.stopped || !host.Running()) {
    return fail(SettingsCode::kNotReached, "stopped; nothing written");
  }
  if (!host.Running()) return fail(SettingsCode::kNotReached, "stopped; nothing written");
  if (!WriteBesideSnapshot(snapshot.path, "read-all", capture.lines, beside, error)) {
    return fail(SettingsCode::kRefused, error + "; nothing written");
  }
  host.AddLine("  已保存读取的全部信息：" + beside);

  if (!keys.empty()) {
    SettingReadFailure failure;
    std::string disagreement;
    // out.written and sent are handed in so that `fail` can name the keys concerned even when the
    // writing ends part way.
    if (!WriteSettings(link, host, plan.wanted, plan.held, keys, out.written, sent, failure,
                       disagreement)) {
      // Three cases: a disagreement without a failed command means a value read back differently;
      // a disagreement with one means the reading back failed; no disagreement means the write
      // itself failed.
      if (!disagreement.empty() && failure.result == 0) {
        return fail(SettingsCode::kRefused, disagreement);
      }
      return fail(CodeOf(failure.result), (disagreement.empty() ? "writing " : "reading back ") +
                                              failure.key + ": " +
                                              Why(failure.result, options.timeout_ms));
    }
  }
  if (clock) {
    // Taken just before sending: the snapshot, the read-all and the settings lie between the plan
    // and this point, and an earlier time would be behind by as long as they took.
    Date date;
    TimeOfDay time;
    CurrentDateTime(date, time);
    if (!MayExchange(host)) return fail(SettingsCode::kNotReached, "stopped before the clock");
    if (const CommandResult r = SetClock(link, host.Address(), date, time); r != 0) {
      return fail(CodeOf(r), "setting the clock: " + Why(r, options.timeout_ms));
    }
    long long offset = 0;
    if (const CommandResult r = ReadClockOffset(link, host, offset); r != 0) {
      return fail(CodeOf(r), "reading the clock back: " + Why(r, options.timeout_ms));
    }
    // The limit is the one the plan used. `at` finds the key because the plan lists a clock
    // difference only when clock_max_offset is wanted.
    if ((offset < 0 ? -offset : offset) > std::stoll(plan.wanted.at("clock_max_offset").value)) {
      return fail(SettingsCode::kRefused, "the clock reads back " + ClockHeld(offset));
    }
    // Added only once the read-back lies within the limit, so a clock that was set but failed its
    // check is not listed as written.
    out.written.push_back("clock_max_offset");
  }
  std::string user_words;
  if (users) {
    SyncOptions sync;
    sync.safety.snapshot = false;  // taken above
    const SyncOutcome synced = SyncGrants(link, host, plan.users_file, options.passwords, sync);
    user_words = SyncSummary(synced.counts);
    if (!synced.job.ok()) {
      // A sync that ends without a reason is described by its counts instead.
      return fail(host.Running() ? SettingsCode::kRefused : SettingsCode::kNotReached,
                  "users: " + (synced.job.reason.empty() ? user_words : synced.job.reason));
    }
    // The users too are done only when they read back as the file has them.
    std::vector<std::string> file_lines;
    std::vector<StoredGrant> held;
    if (!ReadGrantFile(plan.users_file, file_lines, error) ||
        !ReadStoredGrants(link, host, &options.passwords, ExportLimits{10}, held, error)) {
      return fail(SettingsCode::kRefused, "users: reading back: " + error);
    }
    if (const auto left = CompareGrants(file_lines, held); !left.empty()) {
      return fail(SettingsCode::kRefused,
                  "users: " + std::to_string(left.size()) + " still differ after the sync");
    }
  }
  // The count includes the clock as one setting; users are reported by the sync's own summary.
  out.done = "wrote " + std::to_string(out.written.size()) + " setting(s)" +
             (users ? ", users " + user_words : "") + "; read back as wanted";
  return out;
}

// users_path is where the export is written, users_name is what the site text will call it.
// users_file is filled only after the export has succeeded.
ControllerPull PullController(Link& link, JobHost& host, const std::string& users_path,
                              const std::string& users_name, const SettingsOptions& options) {
  ControllerPull out;
  SettingReadFailure failure;
  if (!ReadHeldSettings(link, host, ReadableSettingKeys(), out.held, failure)) {
    out.code = CodeOf(failure.result);
    out.why = "reading " + failure.key + ": " + Why(failure.result, options.timeout_ms);
    return out;
  }
  if (!GrantLogOn(link, host, options.passwords)) {
    out.code = SettingsCode::kRefused;
    out.why = "the log-on for reading the users was refused";
    return out;
  }
  std::error_code ec;
  // The error code is not looked at, as a folder that could not be made shows up when the file is
  // opened next.
  std::filesystem::create_directories(std::filesystem::path(users_path).parent_path(), ec);
  // The users' PINs are in the file: it is the operator's alone from the start.
  const int fd = ::open(users_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.code = SettingsCode::kUsage;
    out.why = "cannot create " + users_path;
    return out;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  const GrantJobOutcome exported =
      ExportGrants(link, host, users_path, options.passwords, ExportLimits{10});
  if (!exported.ok()) {
    out.code = host.Running() ? SettingsCode::kRefused : SettingsCode::kNotReached;
    out.why = "reading the users" + (exported.reason.empty() ? "" : ": " + exported.reason);
    return out;
  }
  out.users_file = users_name;
  return out;
}

// Writes each value at the highest level where it is shared, and below that only what deviates.
// `pulled` must have the shape of site.lines, with an entry for each line and each of its
// controllers, because both are indexed together.
std::string PulledSiteText(const Site& site,
                           const std::vector<std::vector<ControllerPull>>& pulled) {
  std::vector<const HeldSettings*> all;
  for (const auto& line : pulled) {
    for (const ControllerPull& p : line) {
      // A controller that could not be read is left out, so its missing values do not keep the
      // others from sharing theirs.
      if (p.code == SettingsCode::kHolds) all.push_back(&p.held);
    }
  }
  const HeldSettings defaults = SharedSettings(all);
  std::string out;
  if (!site.name.empty()) out += "[site]\nname = " + TomlQuoted(site.name) + "\n\n";
  if (const std::string text = SettingsTableText(defaults); !text.empty()) {
    out += "[defaults]\n" + text + "\n";
  }
  for (std::size_t i = 0; i < site.lines.size(); ++i) {
    const SiteLine& line = site.lines[i];
    // SiteText is given a site of this one line without controllers, just to get the line's own
    // keys. The controllers array at its end is cut off, because the controllers follow as tables
    // of their own.
    Site one;
    one.lines.push_back(line);
    one.lines.back().controllers.clear();
    std::string head = SiteText(one);
    if (const auto at = head.rfind("controllers = ["); at != std::string::npos) head.resize(at);
    out += head;
    std::vector<const HeldSettings*> here;
    for (const ControllerPull& p : pulled[i]) {
      if (p.code == SettingsCode::kHolds) here.push_back(&p.held);
    }
    HeldSettings line_values;
    // What a controller of this line inherits: the defaults, overlaid with the line's values.
    HeldSettings effective = defaults;
    for (const auto& [k, v] : SharedSettings(here)) {
      if (const auto d = defaults.find(k); d == defaults.end() || d->second != v) {
        line_values[k] = v;
        effective[k] = v;
      }
    }
    if (const std::string text = SettingsTableText(line_values); !text.empty()) {
      out += "\n[line.settings]\n" + text;
    }
    for (std::size_t j = 0; j < line.controllers.size(); ++j) {
      const SiteController& c = line.controllers[j];
      const ControllerPull& p = pulled[i][j];
      out += "\n[[line.controllers]]\ngroup = " + std::to_string(c.address.group) +
             "\nid = " + std::to_string(c.address.id) + "\n";
      if (!c.name.empty()) out += "name = " + TomlQuoted(c.name) + "\n";
      // The controller keeps its place, address and name in the text, with a comment in place of
      // its settings.
      if (p.code != SettingsCode::kHolds) {
        out += "# not read: " + p.why + "\n";
        continue;
      }
      HeldSettings own;
      for (const auto& [k, v] : p.held) {
        // With a default of 5 and a line value of 7, a controller holding 7 gets no entry and one
        // holding 5 gets its own, since it would otherwise inherit 7.
        if (const auto e = effective.find(k); e == effective.end() || e->second != v) own[k] = v;
      }
      std::string text = SettingsTableText(own);
      // Joined to the text before the emptiness check, so a controller with no deviating settings
      // still gets its table when it has a users file.
      if (!p.users_file.empty()) text += "users = " + TomlQuoted(p.users_file) + "\n";
      if (!text.empty()) out += "\n[line.controllers.settings]\n" + text;
    }
    out += "\n";
  }
  return out;
}

}  // namespace rt8100::jobs
