// rt8100ctl site pull, plan and apply as a technician runs them: simulator
// lines on loopback TCP and a pseudo-terminal, judged by the plan's rows,
// the pulled file, the exit status and what the controllers hold afterwards.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

std::string Tcp(const simtest::SimProcess& sim) {
  return "127.0.0.1:" + std::to_string(sim.port());
}

// Returns only after the command has ended, with its exit status and both outputs. env holds extra
// "NAME=value" entries, as the wrong-password test passes them.
CtlRun Ctl(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return RunToEnd(RT8100CTL_PATH, args, env);
}

// One controller command over a line, after a log-on (the controller keeps it).
void Change(const std::vector<std::string>& link, const std::vector<std::string>& command) {
  // The log-on must come first and go to the same link, since the setting commands rely on it. A
  // failed ASSERT here leaves only this helper: the calling test records the failure and carries
  // on with its next step.
  std::vector<std::string> logon = link;
  logon.insert(logon.end(), {"log-on", "9462", "539706"});
  ASSERT_EQ(Ctl(logon).status, 0);
  std::vector<std::string> args = link;
  args.insert(args.end(), command.begin(), command.end());
  const CtlRun run = Ctl(args);
  ASSERT_EQ(run.status, 0) << run.err;
}

// The keys the plan lists under one controller's row ("bus-b\t0-1 ...").
std::vector<std::string> KeysUnder(const std::string& plan, const std::string& row_start) {
  // Relies on the plan's indentation: none for a controller's row, two spaces for a key, four for
  // detail below a key. From "  relay_delay: ..." the colon is found at 13, and the 11 characters
  // from position 2 are the key.
  std::vector<std::string> keys;
  std::istringstream in(plan);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Any unindented line closes the block before it, the summary line included. Callers end
    // row_start with a tab so that a longer address with the same beginning cannot match.
    if (!line.starts_with("  ")) {
      inside = line.starts_with(row_start);
      continue;
    }
    if (inside && !line.starts_with("    ")) keys.push_back(line.substr(2, line.find(':') - 2));
  }
  return keys;
}

// Two simulated lines, bus-a on TCP and bus-b on a pseudo-terminal, each with controllers 0:1 and
// 0:2 and the same demo data. Each test gets its own pair, so what one test writes is not seen by
// the next.
class SiteSettings : public ::testing::Test {
 protected:
  // The order matters: pty_ must be set before b_ starts with it, and a_ must be ready before its
  // port goes into the site file. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    pty_ = dir_.path() + "/pty-b";
    a_ = std::make_unique<simtest::SimProcess>(std::vector<std::string>{
        "--listen", "127.0.0.1:0", "--address", "0:1", "--address", "0:2", "--demo"});
    b_ = std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--pty", pty_, "--address", "0:1", "--address", "0:2", "--demo"});
    ASSERT_TRUE(a_->ready() && b_->ready());
    // Two lines with the same addresses: each controller is its line's.
    site_ = dir_.Write("site.toml",
                       "[[line]]\nname = \"bus-a\"\ntcp = \"" + Tcp(*a_) +
                           "\"\ntimeout = 300\ncontrollers = [ { id = 1 }, { id = 2 } ]\n"
                           "\n[[line]]\nname = \"bus-b\"\nserial = \"" +
                           pty_ + "\"\ntimeout = 300\ncontrollers = [ { id = 1 }, { id = 2 } ]\n");
  }

  // Link arguments for one controller, put before a command. LineB(1) is the row "bus-b\t0-1" in a
  // plan, LineA(2) is "bus-a\t0-2".
  std::vector<std::string> LineB(int id) { return {"--serial", pty_, "--id", std::to_string(id)}; }
  std::vector<std::string> LineA(int id) { return {"--tcp", Tcp(*a_), "--id", std::to_string(id)}; }

  // Declared first and so destroyed last: the directory holding the pseudo-terminal's path and the
  // site files outlives both simulators.
  TempDir dir_;
  std::string pty_;
  std::unique_ptr<simtest::SimProcess> a_, b_;
  std::string site_;
};

// A list of keys, because one command can move several settings: a control word packs a number of
// them into one value.
struct Changed {
  std::vector<std::string> command;
  std::vector<std::string> keys;  // what plan then lists
};

// Each setting pulled, planned as held, changed on one controller, planned
// as differing there only, applied back and planned as held again.
TEST_F(SiteSettings, PulledPlannedChangedAndAppliedBack) {
  // The directory "new" is not made by the test, so pull has to create it, along with the users
  // tree beside the file.
  const std::string pulled = dir_.File("new/site.toml");
  CtlRun run = Ctl({"site", "pull", site_, "--out", pulled});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string text = ReadFile(pulled);
  // Four controllers seeded alike: everything but the users is shared.
  EXPECT_NE(text.find("[defaults]\nrelay_delay = "), std::string::npos) << text;
  // With all values equal they move up to [defaults], and no line needs a settings table of its
  // own.
  EXPECT_EQ(text.find("[line.settings]"), std::string::npos) << text;
  EXPECT_NE(text.find("users = \"users/bus-b/controller-0-2.txt\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("new/users/bus-b/controller-0-2.txt").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner alone, as the file lists a controller's users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // site_ was written without a [defaults] table, so finding one would mean pull wrote into its
  // input instead of --out.
  EXPECT_EQ(ReadFile(site_).find("[defaults]"), std::string::npos) << "FILE was changed";

  run = Ctl({"site", "plan", pulled});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("0 of 4 controllers differ: 0 settings, 0 users"), std::string::npos)
      << run.out;

  // Each value must differ from the demo data, or plan would not list its key. Indexed settings
  // carry their index in the key: segment set 3, day 2 is listed as week_segments.3.tuesday.
  const Changed table[] = {
      {{"set-relay-delay", "77"}, {"relay_delay"}},
      {{"set-open-delay-ex", "9"}, {"open_delay_ex"}},
      {{"set-need-pwd", "0"}, {"need_pwd"}},
      {{"set-code-type", "1"}, {"code_type"}},
      {{"set-control-word2", "0"}, {"alarm_out", "user_id_open"}},
      {{"set-control-word3", "1"}, {"main_reader_pwd", "no_expiry_check"}},
      {{"set-workday-segments", "2", "06000700FFFFFFFFFFFFFFFFFFFFFFFF"}, {"workday_segments.2"}},
      {{"set-non-workday-segments", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}, {"non_workday_segments"}},
      {{"set-week-segments", "3", "2", std::string(48, 'F')}, {"week_segments.3.tuesday"}},
      {{"set-rest-days", "1", "2"}, {"rest_days"}},
      {{"delete-holiday", "10", "1"}, {"holidays"}},
      {{"delete-user-by-id", "1001"}, {"users"}},
  };
  std::vector<std::string> expected;
  // The changes pile up on one controller and are planned once after the loop, so the expected
  // keys are gathered from all rows.
  for (const Changed& c : table) {
    SCOPED_TRACE(c.command.front());
    Change(LineB(1), c.command);
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
  }
  // A second difference on the other line, at another address. Plan would show it in the wrong row
  // if it mixed up controllers of equal address.
  Change(LineA(2), {"set-open-delay", "99"});

  run = Ctl({"site", "plan", pulled});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  std::vector<std::string> keys = KeysUnder(run.out, "bus-b\t0-1\t");
  // The plan's order need not be the table's, so both sides are sorted. Comparing whole vectors
  // still catches a missing, extra or repeated key.
  std::sort(keys.begin(), keys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected) << run.out;
  EXPECT_EQ(KeysUnder(run.out, "bus-a\t0-2\t"), std::vector<std::string>{"open_delay"});
  EXPECT_TRUE(KeysUnder(run.out, "bus-a\t0-1\t").empty()) << run.out;
  EXPECT_TRUE(KeysUnder(run.out, "bus-b\t0-2\t").empty()) << run.out;
  // The table's 12 commands give 14 keys; "users" is counted apart, leaving 13 settings. With
  // open_delay on bus-a that makes 14, and the deleted user is the 1.
  EXPECT_NE(run.out.find("2 of 4 controllers differ: 14 settings, 1 user"), std::string::npos)
      << run.out;

  run = Ctl({"--json", "site", "plan", pulled});
  EXPECT_EQ(run.status, 3);
  std::istringstream lines(run.out);
  int objects = 0;
  // One JSON object per line. The summary is skipped before counting, so objects counts
  // controllers, including the two that do not differ.
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j.contains("summary")) {
      EXPECT_EQ(j["summary"]["differ"], 2);
      EXPECT_EQ(j["exit"], 3);
      continue;
    }
    ++objects;
    if (j["line"] == "bus-a" && j["id"] == 2) {
      ASSERT_EQ(j["settings"].size(), 1u);
      EXPECT_EQ(j["settings"][0]["key"], "open_delay");
      // The controller holds tenths of a second: the 99 set above is reported as 9.9, and as a
      // string.
      EXPECT_EQ(j["settings"][0]["held"], "9.9");
    }
  }
  EXPECT_EQ(objects, 4);

  // Apply counts only the controllers that differed, hence 2 of 2 where the plan said 2 of 4. The
  // plan after it reads them afresh, so the result does not rest on apply's own word.
  run = Ctl({"site", "apply", pulled, "--yes"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("applied: 2 of 2 controllers now hold the wanted settings"),
            std::string::npos)
      << run.out;
  run = Ctl({"site", "plan", pulled});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// A controller that no longer takes writes: its row fails naming the write,
// nothing is claimed as read back, the other line's controller is applied.
TEST_F(SiteSettings, ARefusedWriteFailsItsRowOnly) {
  simtest::SimProcess lapsing({"--listen", "127.0.0.1:0", "--demo", "--logon-lapse", "1"});
  ASSERT_TRUE(lapsing.ready());
  const std::string site =
      dir_.Write("two.toml",
                 "[defaults]\nrelay_delay = 0.7\nalarm_delay = 3.0\n\n[[line]]\nname = \"bus-a\"\n"
                 "tcp = \"" +
                     Tcp(*a_) +
                     "\"\ncontrollers = [ { id = 1 } ]\n\n[[line]]\nname = "
                     "\"lapse\"\ntcp = \"" +
                     Tcp(lapsing) + "\"\ncontrollers = [ { id = 1 } ]\n");
  // alarm_delay is in the file to show a setting that cannot be read back: plan names it, and
  // apply without --write-unreadable leaves it out, which is why "written" below holds relay_delay
  // alone.
  CtlRun run = Ctl({"site", "plan", site});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("alarm_delay: cannot be read; written by apply with --write-unreadable"),
            std::string::npos)
      << run.out;

  run = Ctl({"--json", "site", "apply", site, "--yes"});
  // One failed controller is enough for status 1, even though the other was applied.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  std::istringstream lines(run.out);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    // Only the result rows of apply carry "done", so rows counts one per controller.
    if (!j.contains("done")) continue;
    ++rows;
    if (j["line"] == "lapse") {
      EXPECT_EQ(j["result"], "refused") << line;
      EXPECT_NE(j["done"].get<std::string>().find("writing relay_delay: controller answered 7"),
                std::string::npos)
          << line;
      EXPECT_TRUE(j["written"].empty()) << line;
      // The snapshot is taken before the first write, so a refused row has one too.
      EXPECT_TRUE(j.contains("snapshot")) << line;
    } else {
      EXPECT_EQ(j["result"], "done") << line;
      EXPECT_EQ(j["written"], nlohmann::json::array({"relay_delay"})) << line;
    }
  }
  EXPECT_EQ(rows, 2);
  run = Ctl({"--tcp", Tcp(*a_), "read-access-parameters"});
  // Asked of the controller itself by another command: 0.7 in the file is held as 7 tenths.
  EXPECT_NE(run.out.find("relay-delay: 7"), std::string::npos) << run.out;
}

// Counts the snapshots under XDG_DATA_HOME. An unset variable or absent directory gives 0, so a
// test waiting for the count to grow needs the variable set.
int ReadAllFiles() {
  namespace fs = std::filesystem;
  const char* home = std::getenv("XDG_DATA_HOME");
  std::error_code ec;
  int n = 0;
  if (home == nullptr || !fs::exists(home, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(home, ec)) {
    n += e.path().string().ends_with("-read-all.txt") ? 1 : 0;
  }
  return n;
}

// Ctrl+C in the middle: the exchange in flight ends, the controller not yet
// written is reported not reached and holds what it held.
TEST_F(SiteSettings, ApplyStoppedInTheMiddle) {
  // The delayed replies stretch the run, leaving time for the signal to land before the second
  // controller is written.
  simtest::SimProcess slow({"--listen", "127.0.0.1:0", "--demo", "--address", "0:1", "--address",
                            "0:2", "--reply-delay", "40"});
  ASSERT_TRUE(slow.ready());
  const std::string site = dir_.Write(
      "slow.toml", "[defaults]\nrelay_delay = 0.6\n\n[[line]]\nname = \"slow\"\ntcp = \"" +
                       Tcp(slow) + "\"\ncontrollers = [ { id = 1 }, { id = 2 } ]\n");
  // Taken before the start, because earlier runs may have left snapshots in the same place.
  const int before = ReadAllFiles();
  // Ctl would return only at the end; ChildRun leaves the command running so that it can be
  // signalled.
  ChildRun apply(RT8100CTL_PATH, {"site", "apply", site, "--yes"}, dir_.File("apply.out"),
                 dir_.File("apply.err"));
  // The first controller's snapshot is whole: its write comes next.
  for (int i = 0; i < 3000 && ReadAllFiles() == before; ++i) {
    // At most 3000 waits of 10 ms, about 30 seconds; after that the ASSERT below fails with the
    // command's error output.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(ReadAllFiles(), before) << apply.err();
  apply.Signal(SIGINT);
  // Stopped by SIGINT: the status says so, as for every command.
  EXPECT_EQ(apply.Wait(), 130) << apply.out() << apply.err();
  // The first controller's row says what was written, confirmed or not, or
  // that the stop came before its write went out (the signal may arrive
  // at either side of it).
  const std::string out = apply.out();
  // Apply prints the plan first, which has a row for the same controller. Searching from the
  // plan's summary skips that row and finds the result.
  const auto first = out.find("slow\t0-1\t", out.find("controllers differ"));
  ASSERT_NE(first, std::string::npos) << out;
  const std::string row = out.substr(first, out.find('\n', first) - first);
  EXPECT_TRUE(row.find("\tdone\t") != std::string::npos ||
              row.find("sent relay_delay without a read-back") != std::string::npos ||
              row.find("wrote relay_delay") != std::string::npos ||
              row.find("writing relay_delay: stopped") != std::string::npos)
      << row;
  EXPECT_NE(apply.out().find("slow\t0-2\tnot reached"), std::string::npos) << apply.out();
  EXPECT_EQ(apply.out().find("slow\t0-2\tdone"), std::string::npos) << apply.out();
  const CtlRun read = Ctl({"--tcp", Tcp(slow), "--id", "2", "read-access-parameters"});
  // Still the demo value; the file's 0.6 would read as 6.
  EXPECT_NE(read.out.find("relay-delay: 30"), std::string::npos) << read.out;
}

TEST_F(SiteSettings, ApplyWithoutATerminalWantsYesAndWrongPasswordsWriteNothing) {
  const std::string site = dir_.Write("one.toml",
                                      "[defaults]\nrelay_delay = 0.7\n\n[[line]]\n"
                                      "name = \"bus-a\"\ntcp = \"" +
                                          Tcp(*a_) + "\"\ncontrollers = [ { id = 1 } ]\n");
  // Skipped when the tests run from a terminal, as the refusal is expected only without one.
  if (::isatty(STDIN_FILENO) != 1) {
    const CtlRun run = Ctl({"site", "apply", site});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
  }
  // These passwords differ from the ones Change logs on with, so the controller turns the log-on
  // down.
  CtlRun run = Ctl({"site", "apply", site, "--yes"},
                   {"RT8100_SYSTEM_PASSWORD=1111", "RT8100_KEYBOARD_PASSWORD=222222"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("the log-on was refused; nothing written"), std::string::npos) << run.out;
  // Had 0.7 been written in spite of the refusal, this plan would find no difference and end with
  // 0.
  run = Ctl({"site", "plan", site});
  EXPECT_EQ(run.status, 3) << "the refused apply changed something: " << run.out;
}

TEST_F(SiteSettings, ExitCodesOfASiteFileErrorAndAnUnreachedLine) {
  const std::string bad = dir_.Write("bad.toml",
                                     "[defaults]\nrelay_delay = 30\n\n[[line]]\n"
                                     "name = \"a\"\ntcp = \"" +
                                         Tcp(*a_) + "\"\ncontrollers = [ { id = 1 } ]\n");
  // 30 seconds would be 300 tenths, more than the one byte sent for this delay can hold. The error
  // must name the key and its line in the file, the second.
  CtlRun run = Ctl({"site", "plan", bad});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("line 2: [defaults] relay_delay:"), std::string::npos) << run.err;

  // A silent address beside one that differs: 4 comes before 3.
  const std::string site = dir_.Write("far.toml",
                                      "[defaults]\nrelay_delay = 0.7\n\n[[line]]\n"
                                      "name = \"a\"\ntcp = \"" +
                                          Tcp(*a_) +
                                          "\"\ntimeout = 200\ncontrollers = [ { id = "
                                          "1 }, { id = 9 } ]\n");
  // The simulator has no controller 9. The short timeout and a single try keep the wait for it
  // brief.
  run = Ctl({"site", "plan", site, "--give-up-after", "1"});
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_NE(run.out.find("a\t0-9\tnot reached"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a\t0-1\tdiffers"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace rt8100::test
