/*
 * Compares a site file's wanted settings with what its controllers hold, writes what differs, or
 * reads the held settings into a new site file. Each command loads and narrows the site, runs a
 * routine per controller through RunOver, then walks the site in file order to print rows and
 * collect codes. Lines run side by side, so routines store results in a map under a mutex; the
 * walk joins that map with the observer's rows by line name, group and id. Apply plans first and
 * writes from that saved plan. The exit code comes from the worst code collected.
 */
#include "cli/site_settings_commands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>

#include "cli/job_stdout.h"
#include "cli/json_output.h"
#include "cli/port_release.h"
#include "jobs/site/settings_routines.h"

namespace rt8100::cli {

namespace {

namespace fs = std::filesystem;
using jobs::SettingsCode;

// The exit codes of plan, pull and apply, written out in one place.
int ExitOf(SettingsCode code) {
  switch (code) {
    case SettingsCode::kHolds:
      return 0;
    case SettingsCode::kRefused:
      return 1;
    case SettingsCode::kUsage:
      return 2;
    case SettingsCode::kDiffers:
      return 3;
    case SettingsCode::kNotReached:
      return 4;
  }
  // Reached only by a value outside the enumerators; it then counts as refused.
  return 1;
}

// The word for rows and JSON. Apply and pull put their own word, "done" or "read", in place of
// "holds".
const char* CodeWord(SettingsCode code) {
  switch (code) {
    case SettingsCode::kHolds:
      return "holds";
    case SettingsCode::kRefused:
      return "refused";
    case SettingsCode::kUsage:
      return "failed";
    case SettingsCode::kDiffers:
      return "differs";
    case SettingsCode::kNotReached:
      return "not reached";
  }
  return "failed";
}

using Key = std::tuple<std::string, int, int>;  // line, group, id
// Results and observer rows meet only through this key, so the line name in a row must be the one
// in the site. Group and id alone would mix up controllers that share an address on different
// lines.
Key KeyOf(const std::string& line, ControllerAddress a) {
  return {line, a.group, a.id};
}

// Lets go of the ports on a signal and keeps the rows of controllers the
// routine never ran on (a line that did not open, a stop).
class Rows final : public jobs::SiteObserver {
 public:
  // Keeps a reference, so the release object must live for as long as ports are being opened and
  // closed.
  explicit Rows(PortReleaseOnSignal& release) : release_(release) {}
  // Stores whatever row it is given, also for a controller whose routine ran; a later row with the
  // same key replaces the earlier one. The callers depend on this when they look for "; job ended"
  // beside a result.
  void RowDone(const jobs::SiteRow& row) override { rows[KeyOf(row.line, row.address)] = row; }
  void PortOpened(const SerialPort& port) override { release_.Watch(port); }
  void PortClosing(const SerialPort& port) override { release_.Forget(port); }
  std::map<Key, jobs::SiteRow> rows;

 private:
  PortReleaseOnSignal& release_;
};

// Loads and narrows the site; 0, or the exit code after saying why.
int LoadSelected(CliContext& c, const SiteSettingsArgs& args, jobs::Site& selected) {
  jobs::Site site;
  std::vector<jobs::SiteError> errors;
  if (!jobs::LoadSite(args.file, site, errors)) {
    for (const jobs::SiteError& e : errors) {
      c.err << "rt8100ctl: site: " << args.file << ": " << jobs::SiteErrorText(e) << '\n';
    }
    return 2;
  }
  std::string error;
  if (!jobs::SelectSite(site, args.selection, selected, error)) {
    c.err << "rt8100ctl: site " << args.verb << ": " << error << '\n';
    return 2;
  }
  return 0;
}

// Runs `routine` over the site, the lines side by side, under the signals'
// stop; the rows of controllers it never ran on are in `rows`.
template <typename Routine>
void RunOver(const jobs::Site& site, const SiteSettingsArgs& args, Routine routine, Rows*& out,
             std::unique_ptr<Rows>& keep) {
  // Lives only until this function returns, while the Rows object goes on in `keep`. After the
  // return, callers read just its `rows` map.
  PortReleaseOnSignal release;
  release.Install();
  StopOnSignals signals;
  keep = std::make_unique<Rows>(release);
  out = keep.get();
  jobs::SiteJob job;
  job.give_up_after = args.give_up_after;
  // Holds the routine by reference, and callers read their maps without the lock once RunOver is
  // back. Both need RunSiteRoutine to have finished its calls to the routine before it returns.
  const jobs::SiteRoutine wrapped = [&routine](Link& link, jobs::JobHost& host,
                                               const jobs::SiteLine& line,
                                               const jobs::SiteController& controller) {
    return routine(link, host, line, controller);
  };
  jobs::RunSiteRoutine(site, wrapped, job, "", *keep, [] { return StopRequested(); });
}

// Avoids printing the address twice: a label L at address A gives "L (A)", but a label equal to
// the address stands alone.
std::string Label(const jobs::SiteController& controller) {
  const std::string address = jobs::AddressLabel(controller.address);
  const std::string label = jobs::ControllerLabel(controller);
  return label == address ? label : label + " (" + address + ")";
}

// What a plan run leaves behind. PrintPlan reads both maps, and SiteApply later hands the plans on
// to ApplyController.
struct PlanRun {
  std::map<Key, jobs::ControllerPlan> plans;
  std::map<Key, jobs::SiteRow> rows;  // of controllers without a plan
};

// Plans each controller of the site and returns the plans with the observer's rows. Nothing is
// printed here, because lines finish in no fixed order; PrintPlan restores the file's order.
PlanRun RunPlans(const jobs::Site& site, const SiteSettingsArgs& args) {
  PlanRun run;
  std::mutex mutex;
  jobs::SettingsOptions options;
  options.passwords = args.passwords;
  // The folder of the site file: "sites/a.json" gives "sites", while a bare "a.json" gives an
  // empty string.
  options.site_dir = fs::path(args.file).parent_path().string();
  auto routine = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                     const jobs::SiteController& controller) {
    // A copy per call, because the reply timeout belongs to the line and other lines read the
    // shared options at the same moment.
    jobs::SettingsOptions here = options;
    here.timeout_ms = line.link.ReplyTimeoutMs();
    jobs::ControllerPlan plan = jobs::PlanController(link, host, site, line, controller, here);
    // A controller that differs was still planned with success, so the host is told ok for both
    // codes.
    const bool ok = plan.code == SettingsCode::kHolds || plan.code == SettingsCode::kDiffers;
    // Copied before the plan is moved into the map, since the outcome below still needs the text.
    const std::string why = plan.why;
    // Taken only after the slow work on the link, so one line never waits for another line's
    // controller.
    std::lock_guard lock(mutex);
    run.plans[KeyOf(line.name, controller.address)] = std::move(plan);
    return jobs::SiteOutcome{ok, why};
  };
  Rows* rows = nullptr;
  std::unique_ptr<Rows> keep;
  RunOver(site, args, routine, rows, keep);
  // Copied out because `keep` and its map are destroyed when this function returns.
  run.rows = rows->rows;
  return run;
}

// Sums over the printed plan. The counts of differing controllers, settings and users take in only
// those whose final code is kDiffers; `codes` gets one entry per controller, whatever its result.
struct Totals {
  int controllers = 0;
  int differ = 0;
  int settings = 0;
  int users = 0;
  std::vector<SettingsCode> codes;
  std::vector<std::string> unreadable;
};

// Prints the plan, controller by controller in the file's order; with
// --json one object per controller.
Totals PrintPlan(CliContext& c, const jobs::Site& site, const PlanRun& run, bool write_unreadable) {
  Totals t;
  for (const jobs::SiteLine& line : site.lines) {
    for (const jobs::SiteController& controller : line.controllers) {
      ++t.controllers;
      const Key key = KeyOf(line.name, controller.address);
      const auto found = run.plans.find(key);
      // Stands when there is neither a plan nor a row, and also when there is only a row, which
      // then supplies the reason.
      SettingsCode code = SettingsCode::kNotReached;
      std::string why;
      if (found != run.plans.end()) {
        code = found->second.code;
        why = found->second.why;
      } else if (const auto row = run.rows.find(key); row != run.rows.end()) {
        why = row->second.done.empty() ? "not reached" : row->second.done;
      }
      // A host that gave up on a silent controller ended the routine early.
      if (const auto row = run.rows.find(key);
          row != run.rows.end() && row->second.result == jobs::SiteResult::kFailed &&
          code != SettingsCode::kUsage && row->second.done.ends_with("; job ended")) {
        // Replaces the plan's own code: a refused plan whose row ends in "; job ended" turns from
        // exit 1 into exit 4. kUsage is left alone, because SiteApply looks for it to decide that
        // nothing may be written.
        code = SettingsCode::kNotReached;
        why = row->second.done;
      }
      t.codes.push_back(code);
      // The plan can be present although the code was just changed to not reached. Its unreadable
      // keys are still collected then, but its differences are neither counted nor printed.
      const jobs::ControllerPlan* plan = found != run.plans.end() ? &found->second : nullptr;
      const bool differs = code == SettingsCode::kDiffers && plan != nullptr;
      if (differs) {
        ++t.differ;
        t.settings += static_cast<int>(plan->differences.size());
        t.users += static_cast<int>(plan->user_changes.size());
      }
      if (plan != nullptr) {
        for (const std::string& k : plan->unreadable) {
          // The search keeps the order in which keys were first seen and lists a key once, however
          // many controllers share it.
          if (std::find(t.unreadable.begin(), t.unreadable.end(), k) == t.unreadable.end())
            t.unreadable.push_back(k);
        }
      }
      if (c.json != nullptr) {
        nlohmann::ordered_json j;
        j["line"] = line.name;
        j["controller"] = jobs::ControllerLabel(controller);
        j["group"] = controller.address.group;
        j["id"] = controller.address.id;
        j["result"] = CodeWord(code);
        j["exit"] = ExitOf(code);
        if (!why.empty()) j["why"] = why;
        // Both arrays are in the object even when empty, unlike "why", so a reader can rely on
        // finding them.
        nlohmann::ordered_json settings = nlohmann::ordered_json::array();
        nlohmann::ordered_json users = nlohmann::ordered_json::array();
        if (differs) {
          for (const jobs::SettingDifference& d : plan->differences) {
            settings.push_back({{"key", d.key}, {"wanted", d.wanted}, {"held", d.held}});
          }
          for (const std::string& u : plan->user_changes) users.push_back(u);
        }
        j["settings"] = settings;
        j["users"] = users;
        // Indent -1 keeps the object on one line. The replace handler turns bytes that are not
        // valid UTF-8 into the replacement character; the default handler would throw.
        c.json->ItemLine(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        continue;
      }
      c.out << line.name << '\t' << Label(controller) << '\t' << CodeWord(code);
      if (!why.empty()) c.out << '\t' << why;
      c.out << '\n';
      if (!differs) continue;
      for (const jobs::SettingDifference& d : plan->differences) {
        // The wanted value is on the left and the held one on the right: wanted 5 and held 3
        // prints "5 → 3".
        c.out << "  " << d.key << ": " << d.wanted << " → " << d.held << '\n';
      }
      if (!plan->user_changes.empty()) {
        c.out << "  users: " << plan->user_changes.size() << " differ\n";
        for (const std::string& u : plan->user_changes) c.out << "    " << u << '\n';
      }
    }
  }
  // Printed once after all controllers, in text mode only; the JSON objects do not carry these
  // keys.
  if (c.json == nullptr) {
    for (const std::string& k : t.unreadable) {
      c.out << k << ": cannot be read; written by apply"
            << (write_unreadable ? "" : " with --write-unreadable") << '\n';
    }
  }
  return t;
}

// With 3 controllers of which one differs in 2 settings and 1 user, the text is "1 of 3
// controllers differ: 2 settings, 1 user". The plural of "controller" follows the total, not the
// number that differ.
void PlanSummary(CliContext& c, const Totals& t) {
  if (c.json != nullptr) {
    c.json->summary.Add("schema", "rt8100-site-plan/1")
        .Add("controllers", t.controllers)
        .Add("differ", t.differ)
        .Add("settings", t.settings)
        .Add("users", t.users);
    return;
  }
  c.out << t.differ << " of " << t.controllers << " controller" << (t.controllers == 1 ? "" : "s")
        << " differ: " << t.settings << " setting" << (t.settings == 1 ? "" : "s") << ", "
        << t.users << " user" << (t.users == 1 ? "" : "s") << std::endl;
}

}  // namespace

// Returns 2 before any port is opened when the file or the selection is bad; otherwise the exit
// code reflects the worst controller.
int SitePlan(CliContext& c, const SiteSettingsArgs& args) {
  jobs::Site site;
  if (const int loaded = LoadSelected(c, args, site); loaded != 0) return loaded;
  const PlanRun run = RunPlans(site, args);
  const Totals totals = PrintPlan(c, site, run, args.write_unreadable);
  PlanSummary(c, totals);
  return ExitOf(jobs::WorstSettingsCode(totals.codes));
}

// Plans and prints, asks unless --yes was given, then writes only to controllers picked from that
// plan. Steps up to the question can end the command with nothing written.
int SiteApply(CliContext& c, const SiteSettingsArgs& args) {
  jobs::Site site;
  if (const int loaded = LoadSelected(c, args, site); loaded != 0) return loaded;
  // Checked before planning, so a script without --yes fails at once and not after a full run over
  // the lines.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (!args.yes && !terminal) {
    c.err << "rt8100ctl: site apply: not on a terminal: give --yes to apply without being asked\n";
    return 2;
  }
  const PlanRun run = RunPlans(site, args);
  const Totals totals = PrintPlan(c, site, run, args.write_unreadable);
  PlanSummary(c, totals);
  // A single kUsage code stops the apply for the whole site, including controllers whose own plan
  // is fine.
  if (std::find(totals.codes.begin(), totals.codes.end(), SettingsCode::kUsage) !=
      totals.codes.end()) {
    c.err << "rt8100ctl: site apply: nothing written\n";
    return 2;
  }

  // Only the controllers the plan showed differing, with only what it showed.
  jobs::Site differing;
  differing.name = site.name;
  differing.defaults = site.defaults;
  int settings = 0, users = 0, controllers = 0;
  for (const jobs::SiteLine& line : site.lines) {
    // Copying the line keeps its name and link settings; only the controller list is built anew.
    jobs::SiteLine kept = line;
    kept.controllers.clear();
    for (const jobs::SiteController& controller : line.controllers) {
      const auto found = run.plans.find(KeyOf(line.name, controller.address));
      // Without a plan there is nothing to apply. This also guarantees the lookup with at() in the
      // routine below.
      if (found == run.plans.end()) continue;
      const jobs::ControllerPlan& plan = found->second;
      // Zero unless the flag is set. With it, a controller that holds everything but has 2
      // unreadable keys is still taken and adds 2 to the settings.
      const int unreadable = args.write_unreadable ? static_cast<int>(plan.unreadable.size()) : 0;
      if (plan.code != SettingsCode::kDiffers && unreadable == 0) continue;
      // The line above lets through a controller with unreadable keys whatever its code; this one
      // drops it unless its plan was completed.
      if (plan.code != SettingsCode::kDiffers && plan.code != SettingsCode::kHolds) continue;
      settings += static_cast<int>(plan.differences.size()) + unreadable;
      users += static_cast<int>(plan.user_changes.size());
      ++controllers;
      kept.controllers.push_back(controller);
    }
    // A line with no controller left is not part of the second run.
    if (!kept.controllers.empty()) differing.lines.push_back(std::move(kept));
  }
  // Nothing to write is not always success: a refused or unreached controller still decides the
  // exit code.
  if (controllers == 0) return ExitOf(jobs::WorstSettingsCode(totals.codes));
  if (!args.yes) {
    // The question goes to the error stream, which keeps it out of the rows or JSON on the normal
    // output.
    c.err << "apply " << settings << " setting" << (settings == 1 ? "" : "s") << " and " << users
          << " user change" << (users == 1 ? "" : "s") << " to " << controllers << " controller"
          << (controllers == 1 ? "" : "s") << "? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Anything else means no, including an empty line or the end of input, which leaves the answer
    // empty.
    if (answer != "y" && answer != "Y" && answer != "yes") {
      c.err << "rt8100ctl: site apply: nothing written\n";
      return ExitOf(jobs::WorstSettingsCode(totals.codes));
    }
  }

  std::mutex mutex;
  std::map<Key, jobs::ControllerApply> applied;
  jobs::SettingsOptions options;
  options.passwords = args.passwords;
  options.write_unreadable = args.write_unreadable;
  auto routine = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                     const jobs::SiteController& controller) {
    const Key key = KeyOf(line.name, controller.address);
    jobs::SettingsOptions here = options;
    here.timeout_ms = line.link.ReplyTimeoutMs();
    // Works from the plan that was shown and confirmed. Several lines may read the map at once
    // without the lock because nothing changes it any more; at() would throw for a controller
    // without a plan.
    jobs::ControllerApply result = jobs::ApplyController(link, host, run.plans.at(key), here);
    // Built before the move below, which would empty the text it copies.
    const jobs::SiteOutcome outcome{result.code == SettingsCode::kHolds, result.done};
    std::lock_guard lock(mutex);
    applied[key] = std::move(result);
    return outcome;
  };
  Rows* rows = nullptr;
  std::unique_ptr<Rows> keep;
  RunOver(differing, args, routine, rows, keep);

  std::vector<SettingsCode> codes;
  int done = 0;
  // Walks the whole selected site, not just the part written to, so controllers left out still
  // count in the exit code.
  for (const jobs::SiteLine& line : site.lines) {
    for (const jobs::SiteController& controller : line.controllers) {
      const Key key = KeyOf(line.name, controller.address);
      const auto plan = run.plans.find(key);
      const SettingsCode planned =
          plan == run.plans.end() ? SettingsCode::kNotReached : plan->second.code;
      const auto a = applied.find(key);
      const auto row = rows->rows.find(key);
      if (row == rows->rows.end()) {
        codes.push_back(planned);  // not applied: as the plan found it
        continue;
      }
      // A row without a result means the routine never delivered one, so the row's own words
      // explain it.
      SettingsCode code = a != applied.end() ? a->second.code : SettingsCode::kNotReached;
      std::string what = a != applied.end() ? a->second.done : row->second.done;
      // The host ended the routine (a stop, a silent controller): the
      // routine's words say what was written, the host's why it ended.
      if (row->second.done.ends_with("; job ended")) {
        // Even a result of kHolds becomes not reached here, so it is not counted as done and exits
        // as 4.
        code = SettingsCode::kNotReached;
        if (a == applied.end()) what = row->second.done;
      }
      codes.push_back(code);
      if (code == SettingsCode::kHolds) ++done;
      if (c.json != nullptr) {
        nlohmann::ordered_json j;
        j["line"] = line.name;
        j["controller"] = jobs::ControllerLabel(controller);
        j["group"] = controller.address.group;
        j["id"] = controller.address.id;
        j["result"] = code == SettingsCode::kHolds ? "done" : CodeWord(code);
        j["exit"] = ExitOf(code);
        j["done"] = what;
        // An empty array when no result came back; "snapshot" is instead left out when there is
        // none.
        j["written"] = a != applied.end() ? a->second.written : std::vector<std::string>{};
        if (a != applied.end() && !a->second.snapshot.empty()) j["snapshot"] = a->second.snapshot;
        c.json->ItemLine(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        c.out << line.name << '\t' << Label(controller) << '\t'
              << (code == SettingsCode::kHolds ? "done" : CodeWord(code))
              << (what.empty() ? "" : "\t" + what) << '\n';
      }
    }
  }
  if (c.json != nullptr) {
    // Goes into the same summary that PlanSummary has already filled, so the JSON of an apply
    // holds the plan's schema and counts as well.
    c.json->summary.Add("applied", done).Add("to_apply", controllers);
  } else {
    c.out << "applied: " << done << " of " << controllers << " controller"
          << (controllers == 1 ? "" : "s") << " now hold the wanted settings" << std::endl;
  }
  if (StopRequested()) c.err << "rt8100ctl: site apply: stopped\n";
  return ExitOf(jobs::WorstSettingsCode(codes));
}

// Reads every selected controller, prints a row for each and writes one new site text. The text is
// written even when some controllers were not read; the exit code tells of those.
int SitePull(CliContext& c, const SiteSettingsArgs& args) {
  jobs::Site site;
  if (const int loaded = LoadSelected(c, args, site); loaded != 0) return loaded;
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so "./a" and "a" or a link to
  // the file are caught too. The existence check comes first because a new output file has nothing
  // to compare with.
  if (!args.out.empty() && fs::exists(args.out, ec) && fs::equivalent(args.out, args.file, ec)) {
    c.err << "rt8100ctl: site pull: --out names the site file itself; pull never changes it\n";
    return 2;
  }
  if (c.json != nullptr && args.out.empty()) {
    c.err << "rt8100ctl: site pull: --json needs --out NEW (the site file would share stdout)\n";
    return 2;
  }
  // User files go next to the new site file: --out "new/site.json" gives "new", and without --out
  // it is the current directory.
  const fs::path base = args.out.empty() ? fs::current_path(ec) : fs::path(args.out).parent_path();
  // Without --out the site text takes the normal output, so the rows move to the error stream and
  // the text can be redirected alone.
  std::ostream& rows_out = args.out.empty() ? c.err : c.out;

  std::mutex mutex;
  std::map<Key, jobs::ControllerPull> pulled;
  jobs::SettingsOptions options;
  options.passwords = args.passwords;
  auto routine = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                     const jobs::SiteController& controller) {
    // Relative to the new site file's folder. PullController gets it twice, joined to `base` as
    // the place on disk and bare as the name.
    const std::string name = "users/" + jobs::SafeFileName(line.name) + "/controller-" +
                             jobs::AddressLabel(controller.address) + ".txt";
    jobs::SettingsOptions here = options;
    here.timeout_ms = line.link.ReplyTimeoutMs();
    jobs::ControllerPull p = jobs::PullController(link, host, (base / name).string(), name, here);
    const jobs::SiteOutcome outcome{p.code == SettingsCode::kHolds, p.why};
    std::lock_guard lock(mutex);
    pulled[KeyOf(line.name, controller.address)] = std::move(p);
    return outcome;
  };
  Rows* rows = nullptr;
  std::unique_ptr<Rows> keep;
  RunOver(site, args, routine, rows, keep);

  std::vector<SettingsCode> codes;
  // Runs parallel to the site: entry i belongs to line i, and within it entry k to controller k.
  // Each controller must therefore add exactly one entry, also when it was not read, or
  // PulledSiteText would pair results with the wrong controllers.
  std::vector<std::vector<jobs::ControllerPull>> by_line;
  for (const jobs::SiteLine& line : site.lines) {
    by_line.emplace_back();
    for (const jobs::SiteController& controller : line.controllers) {
      const Key key = KeyOf(line.name, controller.address);
      jobs::ControllerPull p;
      if (const auto found = pulled.find(key); found != pulled.end())
        p = found->second;
      else
        p.code = SettingsCode::kNotReached;
      if (const auto row = rows->rows.find(key);
          row != rows->rows.end() && row->second.done.ends_with("; job ended")) {
        p.code = SettingsCode::kNotReached;
        p.why = row->second.done;
      } else if (row != rows->rows.end() && p.why.empty() && p.code != SettingsCode::kHolds) {
        // The row's words fill in only where the pull gave no reason of its own and did not
        // succeed.
        p.why = row->second.done;
      }
      codes.push_back(p.code);
      if (c.json != nullptr) {
        nlohmann::ordered_json j;
        j["line"] = line.name;
        j["controller"] = jobs::ControllerLabel(controller);
        j["group"] = controller.address.group;
        j["id"] = controller.address.id;
        j["result"] = p.code == SettingsCode::kHolds ? "read" : CodeWord(p.code);
        j["exit"] = ExitOf(p.code);
        if (!p.why.empty()) j["why"] = p.why;
        if (!p.users_file.empty()) j["users"] = p.users_file;
        c.json->ItemLine(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // Moved last, since the JSON object above still reads from it; the text branch below does
        // the same.
        by_line.back().push_back(std::move(p));
        continue;
      }
      rows_out << line.name << '\t' << Label(controller) << '\t'
               << (p.code == SettingsCode::kHolds ? "read" : CodeWord(p.code))
               << (p.why.empty() ? "" : "\t" + p.why) << '\n';
      by_line.back().push_back(std::move(p));
    }
  }
  const std::string text = jobs::PulledSiteText(site, by_line);
  if (c.json != nullptr) c.json->summary.Add("out", args.out);
  if (args.out.empty()) {
    c.out << text << std::flush;
  } else {
    // Written beside the target and renamed over it, so a failed write leaves an existing output
    // file as it was. The same folder keeps the rename within one file system.
    const std::string temporary = args.out + ".part";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      // Pushes buffered data out before the check; otherwise a full disk might show only when the
      // stream closes, where nobody looks. The inner block closes the file before the rename.
      file.flush();
      if (!file) {
        c.err << "rt8100ctl: site pull: cannot write " << temporary << '\n';
        return 1;
      }
    }
    if (std::rename(temporary.c_str(), args.out.c_str()) != 0) {
      c.err << "rt8100ctl: site pull: cannot write " << args.out << '\n';
      return 1;
    }
  }
  return ExitOf(jobs::WorstSettingsCode(codes));
}

}  // namespace rt8100::cli
