// site plan and apply over simulated lines.
//
// plan: 8 paced pseudo-terminal lines at 9600 baud, 4 controllers each, a
// site file wanting door parameters, switches, the workday groups, one week
// group, rest days and holidays; the wall time against the slowest line's
// wire time (requests and replies: a bus is half duplex).
// apply: one changed setting on 32 controllers (4 TCP lines of 8): the
// exchanges sent per controller, by what they were for.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/site/settings_routines.h"
#include "jobs/site/site_run.h"
#include "paced_sim.h"

namespace rt8100::bench {
namespace {

constexpr int kBaud = 9600;

// A run reports to this observer: each line's traffic is tallied under the line's name, and failed
// controllers are counted. The totals are read once the run has returned.
class Counter final : public jobs::SiteObserver {
 public:
  void RowDone(const jobs::SiteRow& row) override {
    // failed goes up only for a row that is not kOk, because && stops before the increment
    // otherwise. It keeps counting past the limit on printing: a fifth failure makes it 5 and
    // prints nothing.
    if (row.result != jobs::SiteResult::kOk && ++failed <= 3) {
      std::printf("  %s %s: %s\n", row.line.c_str(), row.controller.c_str(), row.done.c_str());
    }
  }
  // A std::map element keeps its address while other names are inserted, so LinkClosing finds the
  // same listener again under the line's name.
  void LinkOpened(const std::string& line, Link& link) override { link.AddListener(counts[line]); }
  void LinkClosing(const std::string& line, Link& link) override {
    link.RemoveListener(counts[line]);
  }
  std::map<std::string, WireCount> counts;
  int failed = 0;
};

// The text ends in a newline and stays in the [defaults] table, so the [[line]] tables have to be
// appended after it, never put before.
const char* kWanted = R"([defaults]
relay_delay = 3.0
open_delay = 10.0
switch_watch = true
need_pwd = true
alarm_out = true
no_expiry_check = true
workday_segments.1 = ["08:00-18:00"]
workday_segments.2 = ["07:00-19:00"]
workday_segments.3 = ["08:30-11:30", "13:00-17:30"]
workday_segments.4 = ["00:00-23:59"]
week_segments.1.monday = ["08:00-12:00", "13:30-18:00"]
week_segments.1.tuesday = ["08:00-12:00", "13:30-18:00"]
week_segments.1.wednesday = ["08:00-12:00", "13:30-18:00"]
week_segments.1.thursday = ["08:00-12:00", "13:30-18:00"]
week_segments.1.friday = ["08:00-12:00", "13:30-18:00"]
week_segments.1.saturday = ["09:00-12:00"]
week_segments.1.sunday = []
rest_days = ["saturday", "sunday"]
)";

// Each pair is a line's name and its ready-made TOML device keys, pasted in unescaped, so neither
// may hold characters that break the syntax. With per_line 2 the list reads [ { id = 1 }, { id = 2
// }, ]; TOML allows the trailing comma in an array.
std::string Lines(const std::vector<std::pair<std::string, std::string>>& devices, int per_line) {
  std::string out;
  for (const auto& [name, device] : devices) {
    out += "\n[[line]]\nname = \"" + name + "\"\n" + device + "\ncontrollers = [";
    for (int id = 1; id <= per_line; ++id) out += " { id = " + std::to_string(id) + " },";
    out += " ]\n";
  }
  return out;
}

// Gives a simulator the ids 1 to n, the same ones Lines writes for the site, so both must be
// called with the same count. For n = 2: --demo --address 0:1 --address 0:2.
std::vector<std::string> AddressArgs(int n) {
  std::vector<std::string> out{"--demo"};
  for (int id = 1; id <= n; ++id) out.insert(out.end(), {"--address", "0:" + std::to_string(id)});
  return out;
}

}  // namespace
}  // namespace rt8100::bench

int main() {
  using namespace rt8100;
  using namespace rt8100::bench;
  const std::string base = "/tmp/rt8100-settings-bench-" + std::to_string(getpid());
  ::setenv("XDG_DATA_HOME", (base + "-data").c_str(), 1);

  // plan over 8 paced lines of 4.
  {
    // Declared outside the loop so that the simulators live until the block ends, after the run
    // that talks to them.
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::pair<std::string, std::string>> devices;
    for (int i = 0; i < 8; ++i) {
      const std::string pty = base + "-pty" + std::to_string(i);
      sims.push_back(std::make_unique<Simulator>(pty, kBaud, false, AddressArgs(4)));
      // The baud in this text has to agree with kBaud, which paces the simulator and turns bytes
      // into seconds below.
      devices.push_back({"pty" + std::to_string(i), "serial = \"" + pty + "\"\nbaud = 9600"});
    }
    jobs::Site site;
    std::vector<jobs::SiteError> errors;
    if (!jobs::ParseSite(std::string(kWanted) + Lines(devices, 4), site, errors)) return 1;
    Counter counter;
    std::mutex mutex;
    int differ = 0;
    const jobs::SiteRoutine plan = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                                       const jobs::SiteController& c) {
      // The exchange with the controller happens before the lock is taken; holding the mutex here
      // would make the lines wait for each other and spoil the wall time.
      const jobs::ControllerPlan p = jobs::PlanController(link, host, site, line, c, {});
      std::lock_guard lock(mutex);
      differ += p.Differs() ? 1 : 0;
      // A controller that differs from the site file is a good outcome for a plan. It is counted
      // in differ, while codes other than these two are passed on as failures with their reason.
      return jobs::SiteOutcome{
          p.code == jobs::SettingsCode::kHolds || p.code == jobs::SettingsCode::kDiffers, p.why};
    };
    jobs::SiteJob job;
    // Started after the simulators are up and the site is parsed, so neither is in the wall time.
    const auto t0 = std::chrono::steady_clock::now();
    jobs::RunSiteRoutine(site, plan, job, "", counter, [] { return false; });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The simulator paces its replies only; a real bus carries both ways.
    double replies = 0, both = 0;
    int exchanges = 0;
    for (const auto& [name, c] : counter.counts) {
      // Ten bit times per byte: 960 reply bytes at 9600 baud take 1 s. The maximum over the lines
      // is kept, not the sum, because they run side by side.
      replies = std::max(replies, c.reply_bytes * 10.0 / kBaud);
      both = std::max(both, (c.request_bytes + c.reply_bytes) * 10.0 / kBaud);
      exchanges += c.transactions;
    }
    std::printf(
        "site plan, 8 pty lines x 4 controllers at %d baud: %d exchanges, wall %.2f s, slowest "
        "line's wire time %.2f s (replies; %.2f s both ways), ratio %.3f (goal <= 1.1); %d "
        "differ, %d failed\n",
        kBaud, exchanges, wall, replies, both, replies > 0 ? wall / replies : 0, differ,
        counter.failed);
  }

  // apply of one changed setting over 4 TCP lines of 8.
  {
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::pair<std::string, std::string>> devices;
    for (int i = 0; i < 4; ++i) {
      sims.push_back(std::make_unique<Simulator>(base + "-tcp" + std::to_string(i), 4000000, false,
                                                 AddressArgs(8)));
      // The port is asked of the simulator just pushed, so it must be created before its device
      // text is built.
      devices.push_back({"tcp" + std::to_string(i),
                         "tcp = \"127.0.0.1:" + std::to_string(sims.back()->port()) + "\""});
    }
    jobs::Site site;
    std::vector<jobs::SiteError> errors;
    if (!jobs::ParseSite("[defaults]\nrelay_delay = 0.9\n" + Lines(devices, 8), site, errors)) {
      return 1;
    }
    std::mutex mutex;
    std::map<std::string, jobs::ControllerPlan> plans;
    const jobs::SiteRoutine plan = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                                       const jobs::SiteController& c) {
      jobs::ControllerPlan p = jobs::PlanController(link, host, site, line, c, {});
      std::lock_guard lock(mutex);
      // The key needs the line's name as well: the ids 1 to 8 repeat on each of the 4 lines, and
      // the address alone would leave 8 plans instead of 32.
      plans[line.name + jobs::AddressLabel(c.address)] = std::move(p);
      return jobs::SiteOutcome{true, ""};
    };
    jobs::SiteJob job;
    Counter planned;
    jobs::RunSiteRoutine(site, plan, job, "", planned, [] { return false; });
    int done = 0;
    const jobs::SiteRoutine apply = [&](Link& link, jobs::JobHost& host, const jobs::SiteLine& line,
                                        const jobs::SiteController& c) {
      // Looks up what the plan run stored, so that run must have finished; at throws for a
      // controller without a plan. Nothing is inserted during this run, hence no lock for the
      // lookup.
      const jobs::ControllerApply a = jobs::ApplyController(
          link, host, plans.at(line.name + jobs::AddressLabel(c.address)), {});
      std::lock_guard lock(mutex);
      done += a.code == jobs::SettingsCode::kHolds ? 1 : 0;
      return jobs::SiteOutcome{a.code == jobs::SettingsCode::kHolds, a.done};
    };
    // A second counter keeps the exchanges of apply apart from those of the plan.
    Counter applied;
    jobs::RunSiteRoutine(site, apply, job, "", applied, [] { return false; });
    int plan_exchanges = 0, apply_exchanges = 0;
    for (const auto& [name, c] : planned.counts) plan_exchanges += c.transactions;
    for (const auto& [name, c] : applied.counts) apply_exchanges += c.transactions;
    // The divisor 32.0 is 4 lines x 8 controllers and has to follow those counts if they change.
    std::printf(
        "site apply of one setting on 32 controllers (34 users each): plan %d exchanges (%.1f per "
        "controller), apply %d (%.1f per controller: log-on, snapshot of the users and the "
        "read-all, one write, one read-back); %d done\n",
        plan_exchanges, plan_exchanges / 32.0, apply_exchanges, apply_exchanges / 32.0, done);
  }
  std::system(("rm -rf '" + base + "-data'").c_str());
  return 0;
}
