// End-to-end runs of the rt8100ctl binary against a scripted loopback peer.
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "support/peer.h"

extern char** environ;

namespace rt8100::test {
namespace {

struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
  long elapsed_ms = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs rt8100ctl with the arguments, stdout and stderr captured in files.
CtlRun RunCtl(const std::vector<std::string>& args) {
  char dir_template[] = "/tmp/rt8100ctl-test-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string out_path = dir + "/out", err_path = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all = {RT8100CTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  CtlRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  run.elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  ::rmdir(dir.c_str());
  return run;
}

// Starts rt8100ctl with its output thrown away; the caller waits for it.
pid_t SpawnCtl(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {RT8100CTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A peer that answers every request with the same RTN and INFO.
class Controller {
 public:
  Controller(int rtn, std::string info) {
    peer_.Start([rtn, info](const std::string&) {
      return std::vector<PeerAction>{{ReplyFrame(rtn, info)}};
    });
  }
  // A peer that takes requests and never answers.
  Controller() {
    peer_.Start([](const std::string&) { return std::vector<PeerAction>{}; });
  }
  std::string tcp() const { return "127.0.0.1:" + std::to_string(peer_.port()); }
  std::vector<std::string> Requests() const { return peer_.Requests(); }

 private:
  TcpPeer peer_;
};

const std::string kReadClockFrame = "~1001804AA006F2E000FC3D\r";

TEST(Rt8100ctl, ReadClockPrintsOneValueALine) {
  Controller c(0, "2024061405103000");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "read-clock"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "date: 2024-06-14\ntime: 10:30:00\nweekday: 5\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.Requests(), std::vector<std::string>{kReadClockFrame});
}

TEST(Rt8100ctl, AddressOptionsReachTheFrame) {
  Controller c(0, "2024061405103000");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "--group", "3", "--id=17", "read-clock"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(c.Requests(), std::vector<std::string>{"~1011834AA006F2E000FC39\r"});
}

TEST(Rt8100ctl, RefusedCommandExitsOneWithTheReason) {
  Controller c(7, "");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "add-user", "0000123456", "00000001", "9462",
                        "2099-12-30", "40"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("add-user failed: result 7,错误号:7,命令无权限"), std::string::npos)
      << r.err;
  ASSERT_EQ(c.Requests().size(), 1u);
}

TEST(Rt8100ctl, ArgumentRefusedByTheCommandSendsNothing) {
  Controller c(0, "");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "delete-user-by-card", "00000000G1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("result -3"), std::string::npos) << r.err;
  EXPECT_TRUE(c.Requests().empty());
}

TEST(Rt8100ctl, SilentPeerTimesOut) {
  Controller c;
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "--timeout", "300", "read-clock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("read-clock failed: result -1,错误号:-1"), std::string::npos) << r.err;
  EXPECT_GE(r.elapsed_ms, 300);
  EXPECT_EQ(c.Requests().size(), 1u);
}

TEST(Rt8100ctl, NoListenerIsALinkFailure) {
  int port = 0;
  {
    TcpPeer closed;  // takes a free port and releases it
    port = closed.port();
  }
  const CtlRun r = RunCtl({"--tcp", "127.0.0.1:" + std::to_string(port), "--timeout", "500",
                        "read-clock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

TEST(Rt8100ctl, UsageErrorsExitTwoAndSendNothing) {
  Controller c(0, "");
  const std::vector<std::vector<std::string>> cases = {
      {"--tcp", c.tcp()},                                  // no command
      {"read-clock"},                                      // no link
      {"--tcp", c.tcp(), "--serial", "/dev/null", "read-clock"},
      {"--tcp", c.tcp(), "no-such-command"},
      {"--tcp", c.tcp(), "set-holiday", "10"},             // too few arguments
      {"--tcp", c.tcp(), "set-holiday", "ten", "1"},       // not a number
      {"--tcp", c.tcp(), "set-clock", "2024-02-30", "10:00:00"},
      {"--tcp", c.tcp(), "set-clock", "2024-02-03"},
      {"--tcp", c.tcp(), "restore-records", "-5"},
      {"--tcp", c.tcp(), "raw", "4A", "F2", "E0", "000"},  // odd data
      {"--tcp", c.tcp(), "raw", "4", "F2", "E0"},
      {"--tcp", c.tcp(), "--id", "255", "read-clock"},
      {"--tcp", c.tcp(), "--parity", "high", "read-clock"},
      // DATA that would wrap the 12-bit length field and frame another command
      {"--tcp", c.tcp(), "raw", "4A", "F2", "E0", std::string(4092, '0')},
      // an operator name the controller would get cut or as question marks
      {"--tcp", c.tcp(), "remote-open-door", "ABCDEF"},
      {"--tcp", c.tcp(), "remote-open-door", "张三四"},
      {"--tcp", c.tcp(), "remote-open-door", "AB\xff"},
      // ranges as the help text gives them
      {"--tcp", c.tcp(), "set-holiday", "13", "1"},
      {"--tcp", c.tcp(), "delete-holiday", "12", "32"},
      {"--tcp", c.tcp(), "set-rest-days", "8", "7"},
      {"--tcp", c.tcp(), "set-workday-segments", "5", "0000000000000000"},
      {"--tcp", c.tcp(), "read-week-segments", "17", "1"},
      {"--tcp", c.tcp(), "read-week-segments", "1", "0"},
      {"--tcp", "[::1", "read-clock"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CtlRun r = RunCtl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: rt8100ctl"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(c.Requests().empty());
}

TEST(Rt8100ctl, TraceGoesToStderr) {
  Controller c(0, "2024061405103000");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "--trace", "read-clock"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "date: 2024-06-14\ntime: 10:30:00\nweekday: 5\n");
  EXPECT_NE(r.err.find("--> ~1001804AA006F2E000FC3D\\r"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("<-- ~10018000F0102024061405103000FA83\\r"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("RTN 00, INFO 20 24 06 14 05 10 30 00"), std::string::npos) << r.err;
}

TEST(Rt8100ctl, RawPrintsBothFramesByField) {
  Controller c(0xE5, "");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "raw", "4a", "F2", "E0", "00"});
  EXPECT_EQ(r.status, 1);  // RTN E5 is a result other than 0
  EXPECT_EQ(c.Requests(), std::vector<std::string>{kReadClockFrame});
  for (const char* line :
       {"request: ~1001804AA006F2E000FC3D\\r\n", "request-CID2: 4A\n", "request-LENGTH: A006\n",
        "request-INFO: F2 E0 00\n", "reply-RTN: E5\n", "reply-LENGTH: 0000\n", "reply-data: \n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_NE(r.err.find("result 229,错误号:229,无相应信息项"), std::string::npos) << r.err;
}

// Texts the controller sends are its own bytes: a line feed or an escape among
// them must not start a new "key: value" line or reach the terminal as such.
TEST(Rt8100ctl, ControllerTextStaysOnItsLine) {
  struct Case {
    const char* command;
    std::string info;
    std::string out;
  };
  const Case cases[] = {
      // "RT8", line feed, "x: 1", escape, carriage return, NUL; Chinese text kept.
      {"read-model-version", "5254380A783A20311B0D00D5C5",
       "version: RT8\\x0Ax: 1\\x1B\\x0D\\x00张\n"},
      // A named user whose name holds a line feed.
      {"read-named-user-at", "123456000001000047750A7374000000",
       "card: 0000123456\nuser-id: 00000001\npassword: 9462\nexpiry: 2099-12-30\n"
       "user-type: FF\nname: Gu\\x0Ast\nlayout: named\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Controller peer(0, c.info);
    std::vector<std::string> args = {"--tcp", peer.tcp(), c.command};
    if (std::string(c.command) == "read-named-user-at") args.push_back("1");
    const CtlRun r = RunCtl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The door-normally-closed set is its first 32 characters, however long the
// reply that carried it.
TEST(Rt8100ctl, ClosedSegmentsAreTheFirstFour) {
  Controller c(0, "0800120013301800FFFFFFFFFFFFFFFF00002359");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "read-closed-segments"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "segments: 0800120013301800FFFFFFFFFFFFFFFF\n"
            "segment-1: 08:00->12:00\nsegment-2: 13:30->18:00\n"
            "segment-3: FF:FF->FF:FF\nsegment-4: FF:FF->FF:FF\n");
}

// read-record-count folds every failure into -1, a pointer read refused by
// the controller and inconsistent pointers included: its message must not
// call that a link failure.
TEST(Rt8100ctl, RecordCountFailureIsNotCalledALinkFailure) {
  // iBottom 0, iSaveP 100, iLoadP 150, iMF 0, iMaxLen 1000.
  Controller c(0, "000064009600" "00" "E803");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "read-record-count"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("read-record-count failed: result -1,错误号:-1"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("link failure"), std::string::npos) << r.err;
}

// Every command function is reachable under its kebab-case name.
TEST(Rt8100ctl, HelpListsEveryCommand) {
  const CtlRun r = RunCtl({"--help"});
  EXPECT_EQ(r.status, 0);
  const char* names[] = {
      "log-on SYS KEY", "log-off", "change-passwords SYS KEY", "set-clock [YYYY-MM-DD HH:MM:SS]",
      "read-clock", "read-model-version",
      "add-user CARD USERID PASSWORD YYYY-MM-DD TYPEHEX", "delete-user-by-card CARD",
      "delete-user-by-id USERID", "delete-all-users", "read-user-count", "read-user-at POS",
      "read-user-by-id USERID", "read-user-by-card CARD", "read-named-user-at POS",
      "read-named-user-by-id USERID", "read-named-user-by-card CARD",
      "read-record-pointers", "set-record-pointers SAVEP LOADP MF", "set-load-pointer LOADP MF",
      "read-next-record", "clear-records", "restore-records COUNT", "read-record-count",
      "set-relay-delay N", "set-open-delay N", "set-alarm-confirm N", "set-alarm-delay N",
      "set-leave-delay N", "set-open-delay-ex N", "read-open-delay-ex", "set-control-word1 WORD",
      "set-all-control-parameters WORD RELAY OPEN CONFIRM ALARM", "set-control-word2 WORD",
      "set-control-word3 WORD", "set-switch-watch", "set-ray-watch", "set-auto-lock",
      "set-switch-open", "set-ray-alarm", "set-need-pwd", "read-access-parameters",
      "read-control-words", "set-reader-format", "set-reader-bits", "set-code-type",
      "set-workday-segments GROUP SEGMENTS", "set-non-workday-segments SEGMENTS",
      "set-week-segments GROUP WEEKDAY SEGMENTS", "set-rest-days", "set-holiday MONTH DAY",
      "delete-holiday MONTH DAY", "delete-all-holidays", "read-workday-segments GROUP",
      "read-non-workday-segments", "read-open-segments", "read-password-segments",
      "read-closed-segments", "read-monitor-segments", "read-week-segments GROUP WEEKDAY",
      "read-rest-days", "read-holidays", "read-monitor-status", "read-monitor-status-with-event",
      "remote-open-door", "release-duress", "raw CID2 GROUP TYPE [DATA]"};
  for (const char* name : names) {
    EXPECT_NE(r.out.find(std::string("\n  ") + name), std::string::npos) << name;
  }
}

// The longest data the length field can count still goes out, and names of
// five bytes (a Chinese character counts two) are sent as they are.
TEST(Rt8100ctl, LimitsAreInclusive) {
  Controller c(0, "");
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "raw", "4A", "F2", "E0", std::string(4090, '0')}).status, 0);
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "remote-open-door", "ABCDE"}).status, 0);
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "remote-open-door", "张三"}).status, 0);
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "set-rest-days", "255", "255"}).status, 0);
  ASSERT_EQ(c.Requests().size(), 4u);
  EXPECT_EQ(c.Requests()[0].size(), 18u + 4 + 4090);
}

TEST(Rt8100ctl, TcpTakesIpv6Addresses) {
  TcpPeer peer(/*ipv6=*/true);
  peer.Start([](const std::string&) {
    return std::vector<PeerAction>{{ReplyFrame(0, "2024061405103000")}};
  });
  const std::string port = std::to_string(peer.port());
  EXPECT_EQ(RunCtl({"--tcp", "[::1]:" + port, "read-clock"}).status, 0);
  EXPECT_EQ(RunCtl({"--tcp=[::1]:" + port, "read-clock"}).status, 0);
  EXPECT_EQ(peer.Requests().size(), 2u);
}

// A line that another program holds is refused with the holder's PID; and
// rt8100ctl stopped by a signal while it waits leaves the line as it found it.
TEST(Rt8100ctl, SerialLineIsHeldExclusivelyAndReleasedOnSignals) {
  PtyPeer line;
  line.Start([](const std::string&) { return std::vector<PeerAction>{}; });
  {
    SerialPort holder;
    ASSERT_TRUE(holder.Open(line.path(), 9600)) << holder.error();
    const CtlRun r = RunCtl({"--serial", line.path(), "read-clock"});
    EXPECT_EQ(r.status, 1);
    if (!holder.lock_file().empty()) {
      EXPECT_NE(r.err.find("port in use by PID " + std::to_string(::getpid())), std::string::npos)
          << r.err;
    }
  }
  const int watcher = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watcher, 0);
  const std::string lock = LockFilePath(line.path());
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::size_t before = line.Requests().size();
    const pid_t pid =
        SpawnCtl({"--serial", line.path(), "--timeout", "60000", "read-clock"});
    ASSERT_GT(pid, 0);
    // The request on the line means the port is open and the reply awaited.
    for (int i = 0; i < 500 && line.Requests().size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int excl = 0;
    ::ioctl(watcher, TIOCGEXCL, &excl);
    EXPECT_EQ(excl, 1);
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    ::ioctl(watcher, TIOCGEXCL, &excl);
    EXPECT_EQ(excl, 0);
    if (!lock.empty()) {
      EXPECT_NE(::access(lock.c_str(), F_OK), 0);
    }
  }
  ::close(watcher);
}

}  // namespace
}  // namespace rt8100::test
