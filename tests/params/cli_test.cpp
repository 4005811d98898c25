// rt8100ctl parameter-report, read-all and initialise as a script runs them,
// against the simulator on loopback TCP.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_fixture.h"
#include "jobs/parameter_report.h"
#include "jobs/read_all.h"

extern char** environ;

namespace rt8100::test {
namespace {

// A file that does not exist yet reads as empty text, so WaitForOutput can poll before the child
// has created it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// rt8100ctl as a child with stdout and stderr in files.
class Ctl {
 public:
  // Gives the child a new temporary directory for its two output files. mkdtemp writes the final
  // name into its argument, which is why the template is a local array and not a literal.
  explicit Ctl(const std::vector<std::string>& args) {
    char dir_template[] = "/tmp/rt8100-params-cli-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {RT8100CTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, which must stay unchanged until posix_spawn has
    // returned; the null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child still running, as after a failed ASSERT, is killed and reaped first. The files go
  // before the directory because rmdir removes only an empty one.
  ~Ctl() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::unlink((dir_ + "/out").c_str());
    ::unlink((dir_ + "/err").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string out() const { return ReadFile(dir_ + "/out"); }
  std::string err() const { return ReadFile(dir_ + "/err"); }
  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits (bounded, generously) until the output holds `text`.
  bool WaitForOutput(const std::string& text) {
    // 3000 rounds of 10 ms give the child at least 30 seconds; the whole file is read again in
    // each round.
    for (int i = 0; i < 3000; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Call it before Wait, which sets pid_ to -1: to kill, that value means every process the caller
  // may signal.
  void Signal(int sig) { ::kill(pid_, sig); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class ParamCli : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which Tcp() then takes from the running simulator.
  // The extra arguments follow the fixed ones.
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
  // Emptied so that the second job's expected text does not begin with the lines of the first.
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
  // Shows that the compared text reaches the user section; two outputs that both ended early would
  // also be equal.
  EXPECT_NE(read_all.find("    读取第36位用户信息:"), std::string::npos);
}

TEST_F(ParamCli, ExitStatus) {
  Start();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The rows share one simulator and run in this order. Status 2 goes with a malformed command
  // line, 1 with a job that wrote failure lines, 0 with a job that wrote none.
  for (const Case& c : {
           Case{{"initialise", "--system-password", "1111", "--keyboard-password", "111111"},
                1,
                "initialise wrote 132 failure lines"},
           Case{{"initialise", "--system-password"}, 2, "--system-password needs a value"},
           Case{{"initialise", "--keyboard-password", "53970"}, 2, "6 digits"},
           Case{{"initialise", "--colour", "red"}, 2, "unknown option"},
           Case{{"read-all", "now"}, 2, "read-all: takes no arguments"},
           Case{{"initialise"}, 0, ""},
           Case{{"--timeout", "200", "--id", "9", "parameter-report"}, 1, "failure line"},
       }) {
    // The connection option comes first, so a row can add further global options before its
    // command, as the last one does with --timeout and --id.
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
    // The heading of the week section is the cue: a signal sent now arrives while that loop is
    // running. The 5000 ms time-out is far above the 100 ms reply delay, so slow replies do not
    // count as failures.
    ASSERT_TRUE(run.WaitForOutput("  读取星期准进时段\n"));
    run.Signal(sig);
    // Wait gives -1 for a child that a signal killed, so 1 shows that the program handled the
    // signal and exited by itself.
    EXPECT_EQ(run.Wait(), 1);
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
