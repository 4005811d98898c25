// rt8100ctl parameter-report, read-all and initialise as a script runs them,
// against the simulator on loopback TCP.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/readout/parameter_report.h"
#include "jobs/readout/read_all.h"
#include "support/child_run.h"
#include "support/recording_host.h"
#include "support/sim_harness.h"

namespace rt8100::test {
namespace {

// rt8100ctl with stdout and stderr in files of its own.
class Ctl : public ChildRun {
 public:
  explicit Ctl(const std::vector<std::string>& args) : ChildRun(RT8100CTL_PATH, args) {}
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class ParamCli : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--demo"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<simtest::SimProcess>(args);
    ASSERT_TRUE(sim_->ready());
  }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(sim_->port()); }

  std::unique_ptr<simtest::SimProcess> sim_;
};

TEST_F(ParamCli, PrintsTheLinesTheConsoleWrites) {
  Start();
  // The same routines over a link of the test's own give the expected lines.
  RecordingHost host;
  {
    simtest::TcpSession session(sim_->port());
    ASSERT_TRUE(session.connected);
    jobs::AccessParameterReport(session.link, {0, 1},
                                [&host](const std::string& l) { host.AddLine(l); });
  }
  const std::string report = Joined(host.lines);
  host.lines.clear();
  {
    simtest::TcpSession session(sim_->port());
    jobs::ReadAllInformation(session.link, host);
  }
  const std::string read_all = Joined(host.lines);

  Ctl report_run({"--tcp", Tcp(), "parameter-report"});
  EXPECT_EQ(report_run.Wait(), 0) << report_run.err();
  EXPECT_EQ(report_run.out(), report);
  Ctl read_all_run({"--tcp", Tcp(), "read-all"});
  EXPECT_EQ(read_all_run.Wait(), 0) << read_all_run.err();
  EXPECT_EQ(read_all_run.out(), read_all);
  EXPECT_NE(read_all.find("    读取第36位用户信息:"), std::string::npos);
}

TEST_F(ParamCli, ExitStatus) {
  Start();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  for (const Case& c : {
           // Without the snapshot (its own tests are the grants'): every write is
           // refused for want of a log-on, and each says so.
           Case{{"initialise", "--no-snapshot", "--system-password", "1111", "--keyboard-password",
                 "111111"},
                1,
                "initialise wrote 132 failure lines"},
           Case{{"initialise", "--system-password", "1111", "--keyboard-password", "111111"},
                1,
                "initialise wrote 1 failure line"},
           Case{{"initialise", "--system-password"}, 2, "--system-password needs a value"},
           Case{{"initialise", "--keyboard-password", "53970"}, 2, "6 digits"},
           Case{{"initialise", "--colour", "red"}, 2, "unknown option"},
           Case{{"read-all", "now"}, 2, "read-all: takes no arguments"},
           Case{{"initialise", "--no-snapshot"}, 0, ""},
           // Nobody at ID 9: the controller was not reached.
           Case{{"--timeout", "200", "--id", "9", "parameter-report"}, 4, "failure line"},
       }) {
    std::vector<std::string> args = {"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Joined(args));
    Ctl run(args);
    EXPECT_EQ(run.Wait(), c.status);
    EXPECT_NE(run.err().find(c.err), std::string::npos) << run.err();
  }
}

TEST_F(ParamCli, SignalsStopTheJobAsStopDoes) {
  // Slow replies leave the job in its week groups for many seconds.
  Start({"--reply-delay", "100"});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Ctl run({"--tcp", Tcp(), "--timeout", "5000", "read-all"});
    ASSERT_TRUE(run.WaitForOutput("  读取星期准进时段\n"));
    run.Signal(sig);
    EXPECT_EQ(run.Wait(), 128 + sig);
    const std::string out = run.out();
    // The week loop ends with its closing line; holidays and users are skipped.
    EXPECT_EQ(out.substr(out.size() - 2), " \n");
    EXPECT_EQ(out.find("节假日"), std::string::npos);
    EXPECT_EQ(out.find("用户数量"), std::string::npos);
    EXPECT_NE(run.err().find("read-all stopped before its end"), std::string::npos);
  }
}

}  // namespace
}  // namespace rt8100::test
