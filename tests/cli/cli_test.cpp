// End-to-end runs of the rt8100ctl binary against a scripted loopback peer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/cli_command.h"
#include "cli/job_stdout.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "link/version.h"
#include "support/child_run.h"
#include "support/peer.h"
#include "support/temp_dir.h"

extern char** environ;

namespace rt8100::test {
namespace {

// rt8100ctl run to its end; see RunToEnd.
CtlRun RunCtl(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return RunToEnd(RT8100CTL_PATH, args, env);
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
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const {
    return peer_.WaitForRequests(n, bound);
  }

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
  const CtlRun r =
      RunCtl({"--tcp", c.tcp(), "add-user", "0000123456", "00000001", "9462", "2099-12-30", "40"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "add-user: controller answered 7 (命令无权限); log on first (rt8100ctl log-on SYS KEY)\n");
  ASSERT_EQ(c.Requests().size(), 1u);
}

TEST(Rt8100ctl, SilentPeerTimesOut) {
  Controller c;
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "--timeout", "300", "read-clock"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "read-clock: no reply within 300 ms; try rt8100ctl doctor with the same options\n");
  EXPECT_GE(r.elapsed_ms, 300);
  EXPECT_EQ(c.Requests().size(), 1u);
}

TEST(Rt8100ctl, NoListenerIsALinkFailure) {
  int port = 0;
  {
    TcpPeer closed;  // takes a free port and releases it
    port = closed.port();
  }
  const CtlRun r =
      RunCtl({"--tcp", "127.0.0.1:" + std::to_string(port), "--timeout", "500", "read-clock"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "rt8100ctl: cannot connect to 127.0.0.1:" + std::to_string(port) +
                       ": Connection refused\n");
}

// A COMn name is told with the device it stands for, and the system's reason.
TEST(Rt8100ctl, SerialOpenFailureNamesTheDeviceAndReason) {
  const CtlRun r = RunCtl({"--serial", "COM250", "read-clock"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "rt8100ctl: cannot open serial port COM250 (/dev/ttyS249): No such file or "
            "directory: check the port name and that the adapter is plugged in\n");
}

// A usage error is one line on stderr: who, which argument and its rule, and
// where the usage is; exit 2 and nothing sent. A refused password is not
// repeated (the password cases match whole lines).
TEST(Rt8100ctl, UsageErrorsExitTwoNamingTheArgumentAndRule) {
  Controller c(0, "");
  const std::string tcp = c.tcp();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole line before " (see rt8100ctl --help)"
  };
  const Case cases[] = {
      {{"--tcp", tcp}, "rt8100ctl: no command given"},
      {{"read-clock"}, "read-clock: needs --tcp HOST[:PORT] or --serial PORT"},
      {{"--tcp", tcp, "--serial", "/dev/null", "read-clock"},
       "rt8100ctl: give exactly one of --tcp and --serial"},
      {{"--tcp", tcp, "no-such-command"}, "rt8100ctl: unknown command \"no-such-command\""},
      {{"--colour", "red", "read-clock"}, "rt8100ctl: unknown option --colour"},
      {{"--tcp", tcp, "--id", "255", "read-clock"}, "rt8100ctl: --id must be 1..254"},
      {{"--tcp", tcp, "--parity", "high", "read-clock"},
       "rt8100ctl: parity must be none, odd, even, mark or space"},
      {{"--tcp", tcp, "read-clock", "now"}, "read-clock: takes no arguments"},
      {{"--tcp", tcp, "set-holiday", "10"}, "set-holiday: wants MONTH DAY"},
      {{"--tcp", tcp, "set-holiday", "ten", "1"},
       "set-holiday: MONTH must be a number from 1 to 12, not \"ten\""},
      {{"--tcp", tcp, "set-clock", "2024-02-30", "10:00:00"},
       "set-clock: date must be a date YYYY-MM-DD, not \"2024-02-30\""},
      {{"--tcp", tcp, "set-clock", "2024-02-03"},
       "set-clock: set-clock takes both a date and a time, or neither"},
      {{"--tcp", tcp, "restore-records", "-5"},
       "restore-records: COUNT must be a number from 0 to 1000000, not \"-5\""},
      {{"--tcp", tcp, "delete-user-by-card", "00000000G1"},
       "delete-user-by-card: CARD must be 1 to 10 hexadecimal digits, not \"00000000G1\""},
      {{"--tcp", tcp, "read-user-by-card", "12345678901"},
       "read-user-by-card: CARD must be 1 to 10 hexadecimal digits, not \"12345678901\""},
      {{"--tcp", tcp, "read-user-by-id", "123456789"},
       "read-user-by-id: USERID must be 1 to 8 decimal digits, not \"123456789\""},
      {{"--tcp", tcp, "delete-user-by-id", "12A"},
       "delete-user-by-id: USERID must be 1 to 8 decimal digits, not \"12A\""},
      {{"--tcp", tcp, "read-named-user-by-id", ""},
       "read-named-user-by-id: USERID must be 1 to 8 decimal digits, not \"\""},
      {{"--tcp", tcp, "add-user", "123456", "1", "946", "2099-12-30", "40"},
       "add-user: PASSWORD must be 4 decimal digits"},
      {{"--tcp", tcp, "log-on", "94620", "539706"}, "log-on: SYS must be 4 decimal digits"},
      {{"--tcp", tcp, "change-passwords", "9462", "53970x"},
       "change-passwords: KEY must be 6 decimal digits"},
      {{"--tcp", tcp, "set-workday-segments", "1", "08001200"},
       "set-workday-segments: SEGMENTS must be 32 hexadecimal digits, not 8"},
      {{"--tcp", tcp, "raw", "4A", "F2", "E0", "000"}, ""},  // odd data: its own wording
      // DATA that would wrap the 12-bit length field and frame another command
      {{"--tcp", tcp, "raw", "4A", "F2", "E0", std::string(4092, '0')},
       "raw: DATA must hold at most 4090 hex characters"},
      // operator names the controller would get cut, or as question marks
      {{"--tcp", tcp, "remote-open-door", "ABCDEF"},
       "remote-open-door: NAME must fit in 5 bytes (a Chinese character takes 2)"},
      {{"--tcp", tcp, "remote-open-door", "张三四"},
       "remote-open-door: NAME must fit in 5 bytes (a Chinese character takes 2)"},
      {{"--tcp", tcp, "remote-open-door", "AB\xff"},
       "remote-open-door: NAME must be UTF-8 text that GB2312 can write"},
      {{"--tcp", tcp, "remote-open-door", "😀"},
       "remote-open-door: NAME must be UTF-8 text that GB2312 can write"},
      {{"--tcp", tcp, "remote-open-door", "A\x1b[2J"},
       "remote-open-door: NAME must not hold control characters"},
      {{"--tcp", tcp, "remote-open-door", "A\nB"},
       "remote-open-door: NAME must not hold control characters"},
      {{"--tcp", tcp, "remote-open-door", "\x7f"},
       "remote-open-door: NAME must not hold control characters"},
      // numbers are decimal: no prefix, no sign
      {{"--tcp", tcp, "set-load-pointer", "0x10", "0"},
       "set-load-pointer: LOADP must be a number from 0 to 65535, not \"0x10\""},
      {{"--tcp", tcp, "set-holiday", "+1", "1"},
       "set-holiday: MONTH must be a number from 1 to 12, not \"+1\""},
      {{"--tcp", tcp, "--id", "0x10", "read-clock"}, "rt8100ctl: --id must be 1..254"},
      // ranges as the help text gives them
      {{"--tcp", tcp, "set-holiday", "13", "1"},
       "set-holiday: MONTH must be a number from 1 to 12, not \"13\""},
      {{"--tcp", tcp, "delete-holiday", "12", "32"},
       "delete-holiday: DAY must be a number from 1 to 31, not \"32\""},
      {{"--tcp", tcp, "set-rest-days", "8", "7"},
       "set-rest-days: DAY1 must be 1-7 (Monday 1) or 255 (none)"},
      {{"--tcp", tcp, "read-workday-segments", "5"},
       "read-workday-segments: GROUP must be a number from 1 to 4, not \"5\""},
      {{"--tcp", tcp, "read-week-segments", "17", "1"},
       "read-week-segments: GROUP must be a number from 1 to 16, not \"17\""},
      {{"--tcp", tcp, "read-week-segments", "1", "0"},
       "read-week-segments: WEEKDAY must be a number from 1 to 7, not \"0\""},
      {{"--tcp", "[::1", "read-clock"}, "rt8100ctl: bad TCP endpoint \"[::1\""},
  };
  for (const Case& k : cases) {
    std::string joined;
    for (const auto& a : k.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CtlRun r = RunCtl(k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (!k.message.empty()) {
      EXPECT_EQ(r.err, k.message + " (see rt8100ctl --help)\n");
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(c.Requests().empty());
}

// Short user IDs and card numbers are padded with leading zeros as the
// console's fields pad them; lowercase hex is raised.
TEST(Rt8100ctl, ShortUserIdsAndCardsArePadded) {
  struct Case {
    std::vector<std::string> args;
    std::string info;  // the arguments at the end of the request's INFO
  };
  const Case cases[] = {
      {{"delete-user-by-id", "778"}, "00000778"},
      {{"delete-user-by-card", "12ab"}, "00000012AB"},
      {{"add-user", "1", "2", "9462", "2099-12-30", "40"},
       "0000000001"
       "00000002"
       "9462"
       "2099123040"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.front());
    Controller c(0, "");
    std::vector<std::string> args = {"--tcp", c.tcp()};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const CtlRun r = RunCtl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(c.Requests().size(), 1u);
    // INFO ends with the arguments, then come CHKSUM and EOI.
    const std::string frame = c.Requests()[0];
    EXPECT_EQ(frame.substr(frame.size() - 5 - k.info.size(), k.info.size()), k.info) << frame;
  }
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
  EXPECT_EQ(r.err, "raw: controller answered 229 (无相应信息项)\n");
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
       "user-type: FF\nname: Gu\\x0Ast\n"},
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
  Controller c(0,
               "000064009600"
               "00"
               "E803");
  const CtlRun r = RunCtl({"--tcp", c.tcp(), "read-record-count"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "read-record-count: the record pointers could not be read, or the load pointer lies "
            "above the save pointer without the wrap flag\n");
  EXPECT_EQ(r.err.find("link failure"), std::string::npos) << r.err;
}

// Output keys are kebab-case like the command names, the protocol's own
// field names included.
TEST(Rt8100ctl, OutputKeysAreKebabCase) {
  const std::pair<const char*, const char*> names[] = {
      {"ControlWord1", "control-word1"}, {"iSaveP", "i-save-p"},           {"iMF", "i-mf"},
      {"UserIDOpen", "user-id-open"},    {"OpenDelayEx", "open-delay-ex"}, {"card", "card"}};
  for (const auto& [name, key] : names) EXPECT_EQ(cli::KebabKey(name), key) << name;

  Controller pointers(0,
                      "000064009600"
                      "00"
                      "E803");
  EXPECT_EQ(RunCtl({"--tcp", pointers.tcp(), "read-record-pointers"}).out,
            "ring-start: 0\nsave-pointer: 100\nload-pointer: 150\nwrap-flag: 0\nring-size: 1000\n");
  Controller words(0, "0512");
  const CtlRun r = RunCtl({"--tcp", words.tcp(), "read-control-words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 17), "control-word2: 5\n");
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    const std::string key = r.out.substr(at, r.out.find(':', at) - at);
    EXPECT_EQ(key, cli::KebabKey(key)) << r.out;
  }
}

// Every command function is reachable under its kebab-case name.
TEST(Rt8100ctl, HelpListsEveryCommand) {
  const CtlRun r = RunCtl({"--help"});
  EXPECT_EQ(r.status, 0);
  const char* names[] = {"log-on SYS KEY",
                         "log-off",
                         "change-passwords SYS KEY",
                         "set-clock [YYYY-MM-DD HH:MM:SS]",
                         "read-clock",
                         "read-model-version",
                         "add-user CARD USERID PASSWORD YYYY-MM-DD TYPEHEX",
                         "delete-user-by-card CARD",
                         "delete-user-by-id USERID",
                         "delete-all-users",
                         "read-user-count",
                         "read-user-at POS",
                         "read-user-by-id USERID",
                         "read-user-by-card CARD",
                         "read-named-user-at POS",
                         "read-named-user-by-id USERID",
                         "read-named-user-by-card CARD",
                         "read-record-pointers",
                         "set-record-pointers SAVEP LOADP MF",
                         "set-load-pointer LOADP MF",
                         "read-next-record",
                         "clear-records",
                         "restore-records COUNT",
                         "read-record-count",
                         "set-relay-delay N",
                         "set-open-delay N",
                         "set-alarm-confirm N",
                         "set-alarm-delay N",
                         "set-leave-delay N",
                         "set-open-delay-ex N",
                         "read-open-delay-ex",
                         "set-control-word1 WORD",
                         "set-all-control-parameters WORD RELAY OPEN CONFIRM ALARM",
                         "set-control-word2 WORD",
                         "set-control-word3 WORD",
                         "set-switch-watch",
                         "set-ray-watch",
                         "set-auto-lock",
                         "set-switch-open",
                         "set-ray-alarm",
                         "set-need-pwd",
                         "read-access-parameters",
                         "read-control-words",
                         "set-reader-format",
                         "set-reader-bits",
                         "set-code-type",
                         "set-workday-segments GROUP SEGMENTS",
                         "set-non-workday-segments SEGMENTS",
                         "set-week-segments GROUP WEEKDAY SEGMENTS",
                         "set-rest-days",
                         "set-holiday MONTH DAY",
                         "delete-holiday MONTH DAY",
                         "delete-all-holidays",
                         "read-workday-segments GROUP",
                         "read-non-workday-segments",
                         "read-open-segments",
                         "read-password-segments",
                         "read-closed-segments",
                         "read-monitor-segments",
                         "read-week-segments GROUP WEEKDAY",
                         "read-rest-days",
                         "read-holidays",
                         "read-monitor-status",
                         "read-monitor-status-with-event",
                         "remote-open-door",
                         "release-duress",
                         "raw CID2 GROUP TYPE [DATA]"};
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
    EXPECT_EQ(r.status, 4);
    if (!holder.lock_file().empty()) {
      EXPECT_NE(r.err.find("port in use by PID " + std::to_string(::getpid())), std::string::npos)
          << r.err;
    }
  }
  const int watcher = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watcher, 0);
  const std::string lock = LockFilePath(line.path());
  for (int sig : {SIGTERM, SIGINT, 0}) {
    SCOPED_TRACE(sig);
    const std::size_t before = line.Requests().size();
    // 0: the card issuer's port, opened by read-card itself, and SIGTERM.
    const pid_t pid = sig != 0
                          ? SpawnCtl({"--serial", line.path(), "--timeout", "60000", "read-clock"})
                          : SpawnCtl({"read-card", "--issuer", line.path(), "--wait", "60000"});
    ASSERT_GT(pid, 0);
    // The request on the line means the port is open and the reply awaited;
    // read-card sends nothing, so its exclusive mark is what tells.
    for (int i = 0; i < 500; ++i) {
      int mark = 0;
      ::ioctl(watcher, TIOCGEXCL, &mark);
      if (sig != 0 ? line.Requests().size() != before : mark == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (sig == 0) sig = SIGTERM;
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

// stderr names every failure: a code without a text of its own in the
// console's table, a part of the report its log leaves out without a line,
// a capture that is no file.
TEST(Rt8100ctl, StderrNamesEveryFailure) {
  {
    Controller c(232, "");
    const CtlRun r = RunCtl(
        {"--tcp", c.tcp(), "add-user", "0000123456", "00000001", "9462", "2099-12-30", "40"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "add-user: controller answered 232 (user ID and card number both present)\n");
  }
  {
    // Access parameters answer; the control words are refused.
    TcpPeer peer;
    peer.Start([](const std::string& request) {
      const bool words = request.find("F2EC") != std::string::npos;
      return std::vector<PeerAction>{{words ? ReplyFrame(5, "") : ReplyFrame(0, "0A1E320000")}};
    });
    const CtlRun r =
        RunCtl({"--tcp", "127.0.0.1:" + std::to_string(peer.port()), "parameter-report"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err,
              "rt8100ctl: parameter-report: control words 2 and 3 not read: controller answered 5 "
              "(不能识别的命令格式)\n");
  }
  const CtlRun dir = RunCtl({"capture-show", "/tmp"});
  EXPECT_EQ(dir.status, 2);
  EXPECT_EQ(dir.err, "rt8100ctl: cannot read /tmp: Is a directory\n");
  const CtlRun missing = RunCtl({"capture-show", "/nonexistent/rt8100.cap"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "rt8100ctl: cannot read /nonexistent/rt8100.cap: No such file or directory\n");
}

// A dead line ends every job with one reason on stderr and exit 1: at once
// when the connection closes, after --give-up-after exchanges without a
// reply on a silent line. The console keeps running; the command line ends.
TEST(Rt8100ctl, JobsEndOnADeadLine) {
  const std::vector<std::vector<std::string>> jobs = {
      {"collect-records"},
      {"collect-records", "--until-empty"},
      {"read-all"},
      {"initialise", "--system-password", "1234", "--keyboard-password", "123456"},
      {"delete-all-users"},
  };
  const std::string gave_up =
      "rt8100ctl: no reply to 3 exchanges in a row; job ended; try rt8100ctl doctor with the "
      "same options\n";
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0] + (job.size() > 1 ? " " + job[1] : ""));
    {
      Controller silent;
      std::vector<std::string> args = {"--tcp", silent.tcp(), "--timeout", "40"};
      args.insert(args.end(), job.begin(), job.end());
      args.insert(args.end(), {"--give-up-after", "3"});
      ChildRun run(RT8100CTL_PATH, args);
      EXPECT_EQ(run.Wait(30000), 4);
      const std::string err = run.err();
      if (job[0] == "initialise") {
        // Nothing is written to a controller that does not answer the log-on:
        // the job ends at that one failure, before the count is reached.
        EXPECT_NE(err.find("initialise wrote 1 failure line"), std::string::npos) << err;
      } else {
        EXPECT_NE(err.find(gave_up), std::string::npos) << err;
      }
      EXPECT_EQ(err.find("stopped before its end"), std::string::npos) << err;
      // The count is read before every exchange: exactly three requests, or
      // the one log-on.
      const std::size_t sent = job[0] == "initialise" ? 1u : 3u;
      EXPECT_TRUE(silent.WaitForRequests(sent, std::chrono::seconds(30)));
      EXPECT_EQ(silent.Requests().size(), sent);
    }
    {
      TcpPeer peer;
      peer.Start([](const std::string&) { return std::vector<PeerAction>{}; });
      std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(peer.port()),
                                       "--timeout", "40"};
      args.insert(args.end(), job.begin(), job.end());
      args.insert(args.end(), {"--give-up-after", "0"});
      ChildRun run(RT8100CTL_PATH, args);
      for (int i = 0; i < 3000 && peer.Requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      peer.CloseClient();
      EXPECT_EQ(run.Wait(30000), 4);
      const std::string err = run.err();
      const std::string closed =
          "rt8100ctl: the connection to the controller was closed; job ended\n";
      ASSERT_NE(err.find(closed), std::string::npos) << err;
      EXPECT_EQ(err.find(closed), err.rfind(closed)) << err;
      peer.Stop();
    }
  }
}

// The first Ctrl+C lets the exchange in progress finish; a second signal
// does not wait for it: the program ends at once and lets go of the port.
// SIGINT then SIGTERM: two different signals are never merged into one.
// Whichever is handled second ends the program.
TEST(Rt8100ctl, ASecondSignalEndsAJobAtOnce) {
  PtyPeer line;
  line.Start([](const std::string&) { return std::vector<PeerAction>{}; });
  const std::string lock = LockFilePath(line.path());
  const pid_t pid = SpawnCtl(
      {"--serial", line.path(), "--timeout", "60000", "collect-records", "--give-up-after", "0"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && line.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(line.Requests().empty());
  ::kill(pid, SIGINT);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Ended by the second signal, not by the 60 s exchange running out. Both
  // are pending at once, so the kernel may run either handler first.
  EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT))
      << status;
  if (!lock.empty()) {
    EXPECT_NE(::access(lock.c_str(), F_OK), 0);
  }
}

// A reader that leaves the pipe early (| head -1) kills rt8100ctl with
// SIGPIPE; the port's lock and exclusive mark go with it.
TEST(Rt8100ctl, BrokenPipeLeavesNoLockFile) {
  PtyPeer line;
  line.Start([](const std::string&) { return std::vector<PeerAction>{}; });
  const std::string lock = LockFilePath(line.path());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the reader has already gone
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {RT8100CTL_PATH, "--serial", line.path(),
                                  "--timeout",    "40",       "read-all"};
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  if (!lock.empty()) {
    EXPECT_NE(::access(lock.c_str(), F_OK), 0);
  }
  const int again = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
}

// --capture appends every frame to a file that capture-show reads back.
TEST(Rt8100ctl, CaptureFileAndCaptureShow) {
  Controller c(0, "2024061405103000");
  char name[] = "/tmp/rt8100ctl-capture-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = name;
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "--capture", path, "read-clock"}).status, 0);
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "--capture=" + path, "read-clock"}).status, 0);
  const CtlRun shown = RunCtl({"capture-show", path});
  ::unlink(path.c_str());
  EXPECT_EQ(shown.status, 0) << shown.err;
  std::size_t requests = 0, replies = 0;
  for (std::size_t at = 0; (at = shown.out.find("request to 0-1", at)) != std::string::npos; ++at)
    ++requests;
  for (std::size_t at = 0;
       (at = shown.out.find("reply from 0-1: RTN 00 accepted, data 20 24 06 14 05 10 30 00", at)) !=
       std::string::npos;
       ++at)
    ++replies;
  EXPECT_EQ(requests, 2u) << shown.out;
  EXPECT_EQ(replies, 2u) << shown.out;
  EXPECT_NE(shown.out.find("tcp:127.0.0.1:"), std::string::npos) << shown.out;
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "--capture", "/nonexistent-dir/x", "read-clock"}).status, 2);
}

// The controller ID of a request frame (ADR, after SOI and VER).
std::string FrameId(const std::string& frame) {
  return frame.substr(3, 2);
}

// Link options and a command's own options stand before or after the command
// word, as "--x v" or "--x=v"; numbers are decimal ("010" is ten).
TEST(Rt8100ctl, OptionsStandBeforeOrAfterTheCommand) {
  Controller c(0, "2024061405103000");
  const std::string tcp = c.tcp();
  const std::vector<std::string> placements[] = {
      {"--tcp", tcp, "--group", "3", "--id=17", "read-clock"},
      {"read-clock", "--tcp", tcp, "--group=3", "--id", "17"},
      {"--group", "3", "read-clock", "--tcp=" + tcp, "--id", "017"},
  };
  for (const auto& args : placements) {
    const CtlRun r = RunCtl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "date: 2024-06-14\ntime: 10:30:00\nweekday: 5\n");
  }
  EXPECT_EQ(c.Requests(), std::vector<std::string>(3, "~1011834AA006F2E000FC39\r"));

  // A command's own option before the command word.
  Controller pointers(0, "");
  const CtlRun ten = RunCtl({"--tcp", pointers.tcp(), "set-load-pointer", "010", "0"});
  const CtlRun also_ten = RunCtl({"set-load-pointer", "10", "0", "--tcp", pointers.tcp()});
  EXPECT_EQ(ten.status, 0) << ten.err;
  EXPECT_EQ(also_ten.status, 0) << also_ten.err;
  ASSERT_EQ(pointers.Requests().size(), 2u);
  EXPECT_EQ(pointers.Requests()[0], pointers.Requests()[1]);
}

// An option the command does not take is a usage error, never ignored.
TEST(Rt8100ctl, OptionsACommandDoesNotTakeAreRefused) {
  Controller c(0, "");
  const std::string tcp = c.tcp();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--tcp", tcp, "read-clock", "--count", "3"}, "rt8100ctl: unknown option --count"},
      {{"--count=3", "--tcp", tcp, "read-clock"}, "rt8100ctl: unknown option --count=3"},
      {{"--tcp", tcp, "import-grants", "a.txt", "--retries", "3"},
       "rt8100ctl: unknown option --retries"},
      {{"render-record", "1234560000012501011230001000", "--tcp", tcp},
       "render-record: --tcp is not an option of render-record"},
      {{"--id", "3", "capture-show", "x.cap"},
       "capture-show: --id is not an option of capture-show"},
      {{"doctor", "--tcp", tcp, "--capture", "x.cap"},
       "doctor: --capture is not an option of doctor"},
      {{"scan", "--tcp", tcp, "--trace"}, "scan: --trace is not an option of scan"},
      {{"scan", "--tcp", tcp, "--id", "3", "--ids", "1-4"}, "scan: give one of --id and --ids"},
      {{"--tcp", tcp, "read-clock", "--id"}, "rt8100ctl: --id needs a value"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    const CtlRun r = RunCtl(k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.message + " (see rt8100ctl --help)\n");
  }
  EXPECT_TRUE(c.Requests().empty());
}

TEST(Rt8100ctl, VersionAndProgramHelp) {
  const CtlRun version = RunCtl({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("rt8100ctl ") + kProjectVersion + "\n");
  for (const char* flag : {"-h", "--help"}) {
    const CtlRun help = RunCtl({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: rt8100ctl", 0), 0u) << help.out;
    EXPECT_EQ(help.out, RunCtl({"help"}).out);
  }
  const CtlRun unknown = RunCtl({"help", "no-such-command"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "help: unknown command \"no-such-command\" (see rt8100ctl --help)\n");
}

// Every command has its help (-h, --help, help CMD): usage, and an example
// that the command accepts as it stands.
TEST(Rt8100ctl, EveryCommandHasHelpWithAWorkingExample) {
  cli::CommandTable table;
  cli::RegisterCommands(table);
  Controller c(0, "");
  for (const cli::CliCommand& command : table.all()) {
    SCOPED_TRACE(command.name);
    const CtlRun h = RunCtl({command.name, "-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: rt8100ctl ", 0), 0u) << h.out;
    EXPECT_NE(h.out.find(command.summary), std::string::npos) << h.out;
    EXPECT_EQ(RunCtl({"help", command.name}).out, h.out);
    EXPECT_EQ(RunCtl({"--tcp", c.tcp(), command.name, "--help"}).out, h.out);

    const std::string marker = "\nExample:\n  rt8100ctl ";
    const auto at = h.out.find(marker);
    ASSERT_NE(at, std::string::npos) << h.out;
    const auto from = at + marker.size();
    const std::string line = h.out.substr(from, h.out.find('\n', from) - from);
    // Loops that run until a signal are left out; the others run against a
    // peer that accepts everything, or fail for want of a device: either way
    // not a usage error.
    if (command.name == "watch-status" || command.name == "collect-records") continue;
    std::vector<std::string> args;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w.size() > 1 && w.front() == '\'') {
        while (w.back() != '\'') {
          std::string more;
          words >> more;
          w += " " + more;
        }
        w = w.substr(1, w.size() - 2);
      }
      args.push_back(w == "192.168.1.50" ? c.tcp() : w);
    }
    args.insert(args.begin(), {"--timeout", "200"});
    if (!command.TakesLinkOptions()) args.erase(args.begin(), args.begin() + 2);
    if (command.line_options) args.insert(args.end(), {"--serial", "COM250"});
    const CtlRun r = RunCtl(args);
    // A file the example names may be missing here (exit 2 as well); a usage
    // error points at the help.
    EXPECT_FALSE(r.status == 2 && r.err.find("see rt8100ctl --help") != std::string::npos)
        << line << "\n"
        << r.err;
  }
}

// Link defaults come from the settings file and the environment; the command
// line wins, and a transport named by a later source replaces the earlier's.
TEST(Rt8100ctl, EnvironmentAndSettingsFileDefaults) {
  Controller a(0, "2024061405103000"), b(0, "2024061405103000");
  const TempDir config("rt8100ctl-config");
  const std::string& dir = config.path();
  ::mkdir((dir + "/rt8100").c_str(), 0700);
  const std::string ini = dir + "/rt8100/rt8100ctl.ini";
  {
    std::ofstream f(ini);
    f << "# the bench controller\ntcp = " << a.tcp() << "\nid = 5\ntimeout = 500\n";
  }
  const std::string xdg = "XDG_CONFIG_HOME=" + dir;
  EXPECT_EQ(RunCtl({"read-clock"}, {xdg}).status, 0);
  EXPECT_EQ(RunCtl({"read-clock"}, {xdg, "RT8100_ID=7"}).status, 0);
  EXPECT_EQ(RunCtl({"read-clock", "--id", "9"}, {xdg, "RT8100_ID=7"}).status, 0);
  EXPECT_EQ(RunCtl({"read-clock"}, {xdg, "RT8100_TCP=" + b.tcp(), "RT8100_GROUP=0"}).status, 0);
  ASSERT_EQ(a.Requests().size(), 3u);
  EXPECT_EQ(FrameId(a.Requests()[0]), "05");
  EXPECT_EQ(FrameId(a.Requests()[1]), "07");
  EXPECT_EQ(FrameId(a.Requests()[2]), "09");
  ASSERT_EQ(b.Requests().size(), 1u);
  EXPECT_EQ(FrameId(b.Requests()[0]), "05");

  // --serial on the command line replaces the file's and the environment's
  // TCP: no "two transports" error, the serial port is what is opened.
  const CtlRun serial =
      RunCtl({"--serial", "COM250", "read-clock"}, {xdg, "RT8100_TCP=" + b.tcp()});
  EXPECT_EQ(serial.status, 4);
  EXPECT_NE(serial.err.find("cannot open serial port COM250"), std::string::npos) << serial.err;

  // Bad defaults are usage errors that name their source.
  const CtlRun bad_env = RunCtl({"read-clock"}, {xdg, "RT8100_ID=0x10"});
  EXPECT_EQ(bad_env.status, 2);
  EXPECT_EQ(bad_env.err,
            "rt8100ctl: the environment: --id must be 1..254 (see rt8100ctl --help)\n");
  {
    std::ofstream f(ini, std::ios::app);
    f << "colour = red\n";
  }
  const CtlRun bad_file = RunCtl({"read-clock"}, {xdg});
  EXPECT_EQ(bad_file.status, 2);
  EXPECT_NE(bad_file.err.find("unknown key \"colour\""), std::string::npos) << bad_file.err;
  // Commands without a link never read them.
  EXPECT_EQ(RunCtl({"render-record", "1234560000012501011230001000"}, {xdg}).status, 0);
  EXPECT_EQ(a.Requests().size(), 3u);
}

// The progress line is drawn in place and erased whole; not a byte when
// stderr is not a terminal.
TEST(Rt8100ctl, ProgressLineIsErasedAndOnlyOnATerminal) {
  std::ostringstream drawn, silent;
  {
    cli::ProgressLine progress(drawn, true);
    progress.SetMax(4);
    progress.Set(4);
    cli::ProgressLine off(silent, false);
    off.SetMax(4);
    off.Set(4);
  }
  const std::string text = drawn.str();
  EXPECT_EQ(text.rfind("\r4 / 4, ", 0), 0u) << text;
  EXPECT_NE(text.find(", 0:00 left"), std::string::npos) << text;
  // Ends with the line blanked and the cursor back at its start.
  const auto blank = text.rfind('\r', text.size() - 2);
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(text.substr(blank + 1, text.size() - blank - 2),
            std::string(text.size() - blank - 2, ' '));
  EXPECT_EQ(text.back(), '\r');
  EXPECT_EQ(silent.str(), "");
}

// An empty operator name goes out as five spaces, as the console sends it.
TEST(Rt8100ctl, EmptyOperatorNameIsFiveSpaces) {
  Controller c(0, "");
  EXPECT_EQ(RunCtl({"--tcp", c.tcp(), "remote-open-door", ""}).status, 0);
  ASSERT_EQ(c.Requests().size(), 1u);
  const std::string frame = c.Requests()[0];
  EXPECT_EQ(frame.substr(frame.size() - 17, 12), "012020202020") << frame;
}

}  // namespace
}  // namespace rt8100::test
