// rt8100ctl watch-status as a script runs it: the binary against the
// simulator on a free loopback port, stopped by a count, a signal or the
// simulator closing the connection.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/sim_harness.h"

namespace rt8100::test {
namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// rt8100ctl with its output in files of its own; killed if a test leaves it.
class Ctl : public ChildRun {
 public:
  explicit Ctl(const std::vector<std::string>& args) : ChildRun(RT8100CTL_PATH, args) {}
};

std::string Tcp(const simtest::SimProcess& sim) {
  return "127.0.0.1:" + std::to_string(sim.port());
}

// One pass of each form as the console's list shows it, with passes
// separated by an empty line; the event byte only in the three-byte form.
TEST(WatchStatus, PassesInBothForms) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--event-interval", "0.05"});
  ASSERT_TRUE(sim.ready());
  for (const std::string form : {"two", "three"}) {
    SCOPED_TRACE(form);
    Ctl ctl({"--tcp", Tcp(sim), "watch-status", "--form", form, "--count", "3", "--interval=0"});
    ASSERT_EQ(ctl.Wait(), 0) << ctl.err();
    const std::string out = ctl.out();
    EXPECT_EQ(Count(out, "工作状态字:"), 3);
    EXPECT_EQ(Count(out, "门状态："), 3);
    EXPECT_EQ(Count(out, "事件状态字:"), form == "three" ? 3 : 0);
    // One empty line between passes and none inside; each pass headed by
    // its local time.
    EXPECT_EQ(Count(out, "\n\n"), 2) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n工作状态字:")))
        << out;
    EXPECT_EQ(Count(out, "\n\n20"), 2) << out;
  }
}

TEST(WatchStatus, RemoteOpeningShowsAsTheEvent) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(Ctl({"--tcp", Tcp(sim), "log-on", "9462", "539706"}).Wait(), 0);
  ASSERT_EQ(Ctl({"--tcp", Tcp(sim), "remote-open-door", "SYS"}).Wait(), 0);
  Ctl ctl({"--tcp", Tcp(sim), "watch-status", "--count", "1"});
  ASSERT_EQ(ctl.Wait(), 0) << ctl.err();
  EXPECT_NE(ctl.out().find("事件状态字:03H\n事件:远程开门\n工作状态："), std::string::npos)
      << ctl.out();
  EXPECT_NE(ctl.out().find("门锁继电器状态：加电\n"), std::string::npos) << ctl.out();
}

TEST(WatchStatus, SignalsEndAfterAWholePass) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Ctl ctl({"--tcp", Tcp(sim), "watch-status", "--form", "two", "--interval", "0"});
    for (int i = 0; i < 2000 && Count(ctl.out(), "门状态：") < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ctl.Signal(sig);
    ASSERT_EQ(ctl.Wait(), 0) << ctl.err();
    const std::string out = ctl.out();
    EXPECT_GE(Count(out, "工作状态字:"), 2);
    EXPECT_EQ(Count(out, "工作状态字:"), Count(out, "门状态："));
    // The statistics line, as the polling tools print it.
    EXPECT_EQ(ctl.err(), "watch-status: " + std::to_string(Count(out, "工作状态字:")) +
                             " passes, 0 failed, 0.0% loss\n");
  }
}

// The connection closing ends the watch with one failure line, not a
// failure per pass.
TEST(WatchStatus, ClosedConnectionEndsTheWatch) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0", "--close-after", "2"});
  ASSERT_TRUE(sim.ready());
  Ctl ctl({"--tcp", Tcp(sim), "watch-status", "--form", "two", "--interval", "0"});
  EXPECT_EQ(ctl.Wait(), 4);
  const std::string out = ctl.out();
  EXPECT_EQ(Count(out, "工作状态字:"), 2);
  EXPECT_EQ(Count(out, "读取监控状态失败"), 1);
  EXPECT_EQ(Count(out, "\n\n"), 2) << out;
  const std::string last = "\n读取监控状态失败\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
  EXPECT_EQ(ctl.err(), "watch-status: the connection was closed by the other end\n");
}

// --interval spaces the passes' starts (bounds only from below: the machine
// is shared); --changes prints a pass only when it differs from the last.
TEST(WatchStatus, IntervalAndChanges) {
  simtest::SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  const auto start = std::chrono::steady_clock::now();
  Ctl paced(
      {"--tcp", Tcp(sim), "watch-status", "--form", "two", "--count", "3", "--interval", "250"});
  ASSERT_EQ(paced.Wait(), 0) << paced.err();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(Count(paced.out(), "工作状态字:"), 3);

  Ctl changes({"--tcp", Tcp(sim), "watch-status", "--form", "two", "--count", "5", "--interval",
               "0", "--changes"});
  ASSERT_EQ(changes.Wait(), 0) << changes.err();
  EXPECT_EQ(Count(changes.out(), "工作状态字:"), 1) << changes.out();

  // With --json, one object per pass with its time, then the summary.
  Ctl json({"--tcp", Tcp(sim), "watch-status", "--form", "two", "--count", "2", "--interval", "0",
            "--json"});
  ASSERT_EQ(json.Wait(), 0) << json.err();
  EXPECT_EQ(Count(json.out(), "{\"time\":\"20"), 2) << json.out();
  EXPECT_NE(json.out().find(
                "{\"summary\":{\"items\":2,\"passes\":2,\"failed\":0},\"exit\":0,\"schema\":1}\n"),
            std::string::npos)
      << json.out();
}

TEST(WatchStatus, UsageErrors) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--form", "four"},
                                               {"--count", "0"},
                                               {"--interval", "-1"},
                                               {"--interval", "0x10"},
                                               {"--count"},
                                               {"extra"},
                                               {"--speed", "1"}}) {
    std::vector<std::string> all = {"--tcp", "127.0.0.1:1", "watch-status"};
    all.insert(all.end(), args.begin(), args.end());
    Ctl ctl(all);
    EXPECT_EQ(ctl.Wait(), 2) << args[0];
  }
}

}  // namespace
}  // namespace rt8100::test
