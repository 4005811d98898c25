// rt8100ctl's card commands, run in-process: decode-card over the worked
// examples, read-card against the emulated issuer on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "sim/issuer_emulator.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace rt8100::cli {
namespace {

using test::CtlRun;
using test::TempDir;

using namespace std::chrono_literals;

// Calls RunCli inside the test process with string streams for output, and checks the status and
// both texts: 0 for a decoded card, 1 for bad data or a failed port, 2 for wrong usage.
// decode-card needs nothing but its arguments, so those tests are plain tables. read-card blocks
// until a line comes, so the fixture runs it on a second thread while the test thread plays the
// issuer. The order there is Start, then WaitUntilPortHeld if the test acts on the issuer during
// the wait, then Finish.
CtlRun Ctl(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"rt8100ctl"};
  // argv only borrows the characters of args, which stay alive because RunCli returns before Ctl
  // does.
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CtlRun run;
  run.status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += a + " ";
  return text;
}

// The last two digits are the exclusive or of the six bytes before them: 30^00^00^12^34^56 = 40.
// For kLineB, 30^00^89^AB^CD^EF = 30.
const std::string kLineA = "~30000012345640";  // D1..D5 = 00 00 12 34 56
const std::string kLineB = "~300089ABCDEF30";  // D1..D5 = 00 89 AB CD EF

TEST(DecodeCard, WorkedExamplesAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // expected part of stderr
  };
  // With types 0 0 the low three bytes sit between two parity bits. In kLineB, ABC has seven one
  // bits, so bit 25 is set, and DEF has ten, so bit 0 is set: ABCDEF becomes 3579BDF. In kLineA,
  // 123 has four and 456 has five, so both bits stay 0 and 123456 just doubles to 2468AC. Types 2
  // 3 keep the low three bytes as they are.
  const std::vector<Case> cases = {
      {{"0", "0", kLineA}, 0, "card: 00002468AC\n", ""},
      {{"3", "0", kLineA}, 0, "card: 00002468AC\n", ""},
      {{"1", "0", kLineA}, 0, "card: 080091A2B1\n", ""},
      {{"2", "0", kLineA}, 0, "card: 0000123456\n", ""},
      {{"2", "5", kLineA}, 0, "card: 0000123456\n", ""},
      {{"3", "2", kLineA}, 0, "card: 0000003456\n", ""},
      {{"0", "0", kLineB}, 0, "card: 0003579BDF\n", ""},
      {{"1", "0", kLineB}, 0, "card: 044D5E6F79\n", ""},
      {{"3", "0", kLineB}, 0, "card: 0113579BDF\n", ""},
      {{"2", "4", kLineB}, 0, "card: 0089ABCDEF\n", ""},
      {{"0", "4", kLineB}, 0, "card: 0000ABCDEF\n", ""},
      // As the issuer sends it: the carriage return and line feed are not data.
      {{"2", "3", kLineB + "\r\n"}, 0, "card: 0000ABCDEF\n", ""},
      {{"0", "0", "~30000012345641"}, 1, "", "wrong check byte 41, the data give 40"},
      {{"0", "0", "~3000001234"}, 1, "", "fewer than 14 characters"},
      {{"0", "0", "~30000012345g40"}, 1, "", "not 14 uppercase hexadecimal digits"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"decode-card"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Joined(args));
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty expectation needs its own branch, since find("") succeeds on any text and would let
    // stray messages through.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // A line that does not decode is bad data, not a wrong command line, so the usage text must
      // stay away.
      EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    }
  }
}

// Card type 4 and code type 6 lie one above the highest values the decoding cases use, 3 and 5.
// The bad read-card options name /dev/null, a path that exists, so status 2 comes from the
// arguments and not from a missing port.
TEST(CardCommands, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"decode-card", "4", "0", kLineA},
      {"decode-card", "0", "6", kLineA},
      {"decode-card", "-1", "0", kLineA},
      {"decode-card", "two", "0", kLineA},
      {"decode-card", "0", "0"},
      {"decode-card", "0", "0", kLineA, "extra"},
      {"read-card"},
      {"read-card", "--wait", "100"},  // no --issuer
      {"read-card", "--issuer"},
      {"read-card", "--issuer", "/dev/null", "--card-type", "4"},
      {"read-card", "--issuer", "/dev/null", "--code-type=6"},
      {"read-card", "--issuer", "/dev/null", "--wait", "soon"},
      {"read-card", "--issuer", "/dev/null", "--baud", "1234"},
      {"read-card", "--issuer", "/dev/null", "--colour", "red"},
      {"read-card", "/dev/null"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Joined(args));
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" (see rt8100ctl --help)\n"), std::string::npos) << r.err;
  }
}

TEST(CardCommands, HelpListsBothAsNeedingNoLink) {
  const CtlRun r = Ctl({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("decode-card CARDTYPE CODETYPE LINE    [no link]"), std::string::npos);
  EXPECT_NE(r.out.find("read-card --issuer PORT"), std::string::npos);
}

// Descriptors of this process open on the device.
int OpenCount(const std::string& device) {
  // On Linux each entry in /proc/self/fd is a link to what the descriptor has open. read-card runs
  // as a thread of this process, so its descriptor is listed too. An entry that vanishes before it
  // is read gives an empty path and is not counted.
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == device) ++count;
  }
  return count;
}

// read-card running in a thread of the test, against an emulated issuer whose
// port the test presents cards on.
class ReadCardTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without an open
  // emulator.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    port = dir.path() + "/issuer";
    std::string error;
    ASSERT_TRUE(emulator.Open(port, error)) << error;
  }

  // launch::async forces a real thread; a deferred call would not begin until Finish. The lambda
  // copies args because the local vector is gone once Start returns.
  void Start(std::vector<std::string> options) {
    std::vector<std::string> args = {"read-card", "--issuer", port};
    args.insert(args.end(), options.begin(), options.end());
    run = std::async(std::launch::async, [args] { return Ctl(args); });
  }

  // Until read-card holds the port (the emulator holds the device once
  // itself), so that what is presented next arrives while it waits.
  void WaitUntilPortHeld() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The links name the device itself, so the comparison uses device_path() and not port. Two
    // means the emulator's descriptor plus read-card's.
    while (OpenCount(emulator.device_path()) < 2) {
      ASSERT_NE(run.wait_for(0s), std::future_status::ready) << "read-card ended early";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "read-card never opened the port";
      std::this_thread::sleep_for(2ms);
    }
  }

  // Call once for each Start, because get() leaves the future empty. The 60 s bound exceeds the
  // longest --wait used here, 30 s.
  CtlRun Finish() {
    EXPECT_EQ(run.wait_for(60s), std::future_status::ready) << "read-card did not end";
    return run.get();
  }

  TempDir dir;
  std::string port;
  sim::IssuerEmulator emulator;
  // Declared last and so destroyed first: a future from std::async waits in its destructor for the
  // thread, which keeps the emulator and directory alive under read-card even when an assertion
  // ends a test early.
  std::future<CtlRun> run;
};

TEST_F(ReadCardTest, LineArrivingInPiecesWhileWaitingIsDecoded) {
  Start({"--card-type", "0", "--code-type=0", "--wait", "30000"});
  WaitUntilPortHeld();
  // This piece has no line end, so read-card must hold it until the rest completes kLineA.
  ASSERT_TRUE(emulator.PresentLine("~3000001"));
  std::this_thread::sleep_for(50ms);  // most often read on its own, before the rest
  ASSERT_TRUE(emulator.PresentLine("2345640\r\n"));
  const CtlRun r = Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "card: 00002468AC\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ReadCardTest, RefusedLineIsNamedAndTheNextCardRead) {
  Start({"--wait", "30000"});  // defaults: 44 bits, method 3
  WaitUntilPortHeld();
  // Both lines go out in one write, so dropping the first must not lose the second. The defaults
  // cut 89ABCDEF to its low three bytes.
  ASSERT_TRUE(emulator.PresentLine("~30000012345641\r\n" + kLineB + "\r\n"));
  const CtlRun r = Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "card: 0000ABCDEF\n");
  EXPECT_NE(r.err.find("skipped a line that does not decode (wrong check byte 41, the data give "
                       "40): ~30000012345641\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ReadCardTest, NothingPresentedTimesOut) {
  // Taken before the thread starts, so start-up time can only lengthen the measured span. No upper
  // bound is checked, as a loaded machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  Start({"--wait", "300"});
  const CtlRun r = Finish();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rt8100ctl: read-card: no card read within 300 ms\n");
}

TEST_F(ReadCardTest, IssuerGoingAwayEndsTheWait) {
  Start({"--wait", "20000"});
  WaitUntilPortHeld();
  emulator.Close();
  const CtlRun r = Finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Held is not yet waiting: on a busy machine the issuer can go while the
  // port is still being set up, and then the set-up is what fails. Either
  // way the wait ends at once, naming why.
  EXPECT_TRUE(r.err.find("hung up") != std::string::npos ||
              r.err.find("cannot open the card issuer port") != std::string::npos)
      << r.err;
}

TEST_F(ReadCardTest, PortThatCannotOpenExitsOne) {
  // Must precede Start, which copies port into the arguments. WaitUntilPortHeld is left out
  // because this port is never held.
  port = dir.path() + "/no-such-port";
  Start({"--wait", "100"});
  const CtlRun r = Finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot open the card issuer port " + port), std::string::npos) << r.err;
}

}  // namespace
}  // namespace rt8100::cli
