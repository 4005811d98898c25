// rt8100ctl's exit status as a script meets it: one case per status against
// the simulator program on a free loopback port, and the rule that combines
// the rows of a command over many controllers.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "support/child_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(ExitStatus, OneCasePerStatus) {
  TempDir dir("rt8100ctl-exit");
  ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  SimProcess sim({"--listen", "127.0.0.1:0", "--demo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  int closed_port = 0;
  {
    SimProcess gone({"--listen", "127.0.0.1:0"});
    closed_port = gone.port();
  }
  const std::string other = dir.File("other.txt");
  std::ofstream(other, std::ios::binary) << "00000001 0000000001 1111 40 2030-01-01\r\n";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of stderr
  };
  const Case cases[] = {
      {{"--tcp", tcp, "read-clock"}, 0, ""},
      {{"--tcp", tcp, "read-user-at", "999"}, 1, "controller answered 229 (无相应信息项)"},
      {{"--tcp", tcp, "--id", "9", "--timeout", "200", "--give-up-after", "1", "read-all"},
       4,
       "no reply"},
      {{"--tcp", tcp, "read-clock", "now"}, 2, "takes no arguments"},
      {{"--tcp", tcp, "import-grants", dir.File("missing.txt")}, 2, "cannot read"},
      {{"--tcp", tcp, "compare-grants", other}, 3, "difference"},
      {{"--tcp", "127.0.0.1:" + std::to_string(closed_port), "read-clock"},
       4,
       "Connection refused"},
      {{"--tcp", tcp, "--id", "9", "--timeout", "200", "read-clock"}, 4, "no reply within 200 ms"},
      {{"--serial", dir.File("no-such-port"), "read-clock"}, 4, "cannot open serial port"},
      {{"--tcp", "127.0.0.1:" + std::to_string(closed_port), "doctor", "--timeout", "200"}, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const CtlRun r = RunToEnd(RT8100CTL_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// A signal ends a job with 128 + its number, and the job says how far it
// got; a command that runs until stopped ends with 0.
TEST(ExitStatus, Signals) {
  TempDir dir("rt8100ctl-exit");
  ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  SimProcess sim({"--listen", "127.0.0.1:0", "--demo", "--reply-delay", "50"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string tcp = "127.0.0.1:" + std::to_string(sim.port());
  struct Case {
    std::vector<std::string> args;
    std::string wait_for;  // on stdout, before the signal
    int sig;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--tcp", tcp, "scan", "--ids", "1-254", "--timeout", "100"},
       "found:",
       SIGINT,
       130,
       "scan: stopped at "},
      {{"--tcp", tcp, "export-grants", dir.File("g.txt")}, "位用户", SIGTERM, 143, ""},
      {{"--tcp", tcp, "watch-status", "--count", "1000", "--interval", "0"},
       "\n\n",
       SIGINT,
       130,
       "passes"},
      {{"--tcp", tcp, "watch-status", "--interval", "0"}, "\n\n", SIGTERM, 0, "passes"},
      {{"--tcp", tcp, "collect-records", "--interval", "0"}, "", SIGINT, 0, "records"},
      {{"--tcp", tcp, "collect-records", "--count", "1000"}, "", SIGINT, 130, "records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ChildRun run(RT8100CTL_PATH, c.args);
    if (!c.wait_for.empty()) {
      ASSERT_TRUE(run.WaitForOutput(c.wait_for)) << run.err();
    } else {
      // Nothing to wait for on stdout: the collector has read once the
      // journal holds a row.
      ASSERT_TRUE(run.WaitForOutput("\n")) << run.err();
    }
    run.Signal(c.sig);
    EXPECT_EQ(run.Wait(), c.status) << run.err();
    EXPECT_NE(run.err().find(c.err), std::string::npos) << run.err();
  }
}

TEST(ExitStatus, ManyControllersTakeTheFirstOf2_1_4_3) {
  using namespace cli;
  EXPECT_EQ(CombinedExit({}), 0);
  EXPECT_EQ(CombinedExit({0, 0}), 0);
  EXPECT_EQ(CombinedExit({0, 3, 0}), 3);
  EXPECT_EQ(CombinedExit({3, 4}), 4);
  EXPECT_EQ(CombinedExit({4, 1, 3}), 1);
  EXPECT_EQ(CombinedExit({1, 2, 4}), 2);
  EXPECT_EQ(CombinedExit({4, 3, 1, 2, 0}), 2);
}

}  // namespace
}  // namespace rt8100::test
