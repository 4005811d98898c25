// rt8100-sim as a separate process, over loopback TCP and its
// pseudo-terminal: the ready line, concurrent clients, addressing, every
// fault option, echo and pacing, and a clean stop.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "cardissuer/card_issuer.h"
#include "commands/commands.h"
#include "sim/options.h"
#include "support/clock.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"
#include "tests/support/frame_recorder.h"

namespace rt8100::simtest {
namespace {

using test::NowMs;
using test::TempDir;

constexpr ControllerAddress kAddr{0, 1};

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Runs the program to its end; its exit status and standard output.
std::pair<int, std::string> RunToEnd(const std::string& args) {
  const std::string cmd = std::string(RT8100_SIM_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Process, ReadyLineThenServesTcpUntilSigterm) {
  SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  EXPECT_TRUE(std::regex_match(sim.ready_line(), std::regex(R"(listening on 127\.0\.0\.1:\d+)")))
      << sim.ready_line();
  ASSERT_GT(sim.port(), 0);
  TcpSession s(sim.port());
  ASSERT_TRUE(s.connected);
  EXPECT_EQ(LogOn(s.link, kAddr, "9462", "539706"), 0);
  std::string version;
  EXPECT_EQ(ReadModelVersion(s.link, kAddr, version), 0);
  EXPECT_EQ(version, "RT8100 SIM V1.0");
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(Process, ClientsShareTheLogOnAndEachGetsItsOwnReplies) {
  SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  TcpSession a(sim.port());
  TcpSession b(sim.port());
  ASSERT_TRUE(a.connected && b.connected);
  EXPECT_EQ(SetRelayDelay(b.link, kAddr, 10), 7);
  EXPECT_EQ(LogOn(a.link, kAddr, "9462", "539706"), 0);
  EXPECT_EQ(SetRelayDelay(b.link, kAddr, 10), 0);

  // Requests written at the same moment on two connections: each
  // connection gets exactly the answer to its own.
  RawSocket x(sim.port());
  RawSocket y(sim.port());
  ASSERT_TRUE(x.ok() && y.ok());
  const std::string clock = RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00});
  const std::string version = RequestFrame(kAddr, 0x4A, {0xF2, 0xEF});
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(x.Send(clock + clock));
    ASSERT_TRUE(y.Send(version));
    const std::string got_x = x.ReadFrames(2, 3000);
    const std::string got_y = y.ReadFrames(1, 3000);
    EXPECT_TRUE(std::regex_match(got_x, std::regex(R"((~10018000F010[0-9]{16}[0-9A-F]{4}\r){2})")))
        << got_x;
    EXPECT_EQ(got_y.substr(0, 9), "~10018000");
    EXPECT_NE(got_y.find("52543831303020"), std::string::npos) << got_y;  // "RT8100 "
  }
}

TEST(Process, OnlyTheAddressedControllerAnswers) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--address", "0:1", "--address", "3:17"});
  ASSERT_TRUE(sim.ready());
  TcpSession s(sim.port(), 400);
  ASSERT_TRUE(s.connected);
  std::string text;
  test::FrameRecorder frames;
  s.link.AddListener(frames);
  EXPECT_EQ(ReadModelVersion(s.link, ControllerAddress{3, 17}, text), 0);
  EXPECT_EQ(frames.raw_reply.substr(0, 7), "~101183");
  s.link.RemoveListener(frames);
  EXPECT_EQ(ReadModelVersion(s.link, kAddr, text), 0);
  EXPECT_EQ(ReadModelVersion(s.link, ControllerAddress{0, 2}, text), -1);
  EXPECT_EQ(ReadModelVersion(s.link, ControllerAddress{1, 1}, text), -1);
}

TEST(Process, BytesThatAreNotFramesNeitherCrashNorStallIt) {
  SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  RawSocket raw(sim.port());
  ASSERT_TRUE(raw.ok());
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
  junk += "~" + std::string(6000, '1');  // an endless frame
  ASSERT_TRUE(raw.Send(junk));
  ASSERT_TRUE(raw.Send("\r~12\r~1001804AC004F2EFFC\r"));  // too short, bad checksum
  ASSERT_TRUE(raw.Send(RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00})));
  const std::string got = raw.ReadUntil("~10018000F010", 3000);
  EXPECT_NE(got.find("~10018000F010"), std::string::npos) << got;
  TcpSession s(sim.port());
  std::string text;
  EXPECT_EQ(ReadModelVersion(s.link, kAddr, text), 0);
}

// ----------------------------------------------------------- faults

struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<int> results;  // of successive version reads
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultOption : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultOption, ShowsInTheTransactionResults) {
  std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.ready());
  TcpSession s(sim.port(), 500);
  ASSERT_TRUE(s.connected);
  std::vector<int> results;
  std::string text;
  for (std::size_t i = 0; i < GetParam().results.size(); ++i) {
    results.push_back(ReadModelVersion(s.link, kAddr, text));
  }
  EXPECT_EQ(results, GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultOption,
    ::testing::Values(FaultCase{"None", {}, {0, 0, 0, 0}},
                      FaultCase{"DropEvery2", {"--drop-every", "2"}, {0, -1, 0, -1}},
                      FaultCase{"DropEvery3", {"--drop-every", "3"}, {0, 0, -1, 0, 0, -1}},
                      FaultCase{"BadChecksumEvery2", {"--bad-checksum-every", "2"}, {0, -3, 0, -3}},
                      FaultCase{"NoiseBeforeEachReply", {"--noise-every", "1"}, {0, 0, 0}},
                      FaultCase{
                          "SplitInFour", {"--split-replies", "4", "--split-gap", "15"}, {0, 0}},
                      FaultCase{"DelayBeyondTheTimeout", {"--reply-delay", "800"}, {-1}},
                      FaultCase{"CloseAfter2", {"--close-after", "2"}, {0, 0, -1, -1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FaultBytes, NoiseComesBeforeTheReplyAndNeverHoldsAFrameCharacter) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--noise-every", "1"});
  ASSERT_TRUE(sim.ready());
  RawSocket raw(sim.port());
  ASSERT_TRUE(raw.Send(RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00})));
  const std::string got = raw.ReadUntil("\r", 3000);
  const auto soi = got.find('~');
  ASSERT_NE(soi, std::string::npos);
  ASSERT_GT(soi, 0u);
  EXPECT_EQ(got.substr(0, soi).find('\r'), std::string::npos);
}

TEST(FaultBytes, SplitRepliesAndDelayTakeAtLeastTheirTime) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--split-replies", "3", "--split-gap", "60",
                  "--reply-delay", "150"});
  ASSERT_TRUE(sim.ready());
  RawSocket raw(sim.port());
  const std::int64_t start = NowMs();
  ASSERT_TRUE(raw.Send(RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00})));
  const std::string first = raw.ReadUntil("~", 3000);
  const std::int64_t first_at = NowMs();
  const std::string rest = raw.ReadUntil("\r", 3000);
  const std::int64_t end = NowMs();
  EXPECT_GE(first_at - start, 150);
  EXPECT_GE(end - start, 150 + 2 * 60);
  EXPECT_EQ((first + rest).size(), 34u);
}

TEST(FaultBytes, CloseAfterAnswersTheNthRequestThenCloses) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--close-after", "2"});
  ASSERT_TRUE(sim.ready());
  RawSocket raw(sim.port());
  const std::string frame = RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00});
  ASSERT_TRUE(raw.Send(frame));
  EXPECT_EQ(raw.ReadUntil("\r", 3000).size(), 34u);
  ASSERT_TRUE(raw.Send(frame));
  EXPECT_EQ(raw.ReadUntil("\r", 3000).size(), 34u);
  EXPECT_TRUE(raw.WaitClosed(3000));
  // Other connections are served as before.
  TcpSession s(sim.port());
  std::string text;
  EXPECT_EQ(ReadModelVersion(s.link, kAddr, text), 0);
}

// ------------------------------------------------------- pseudo-terminal

TEST(Pty, SerialLinkReadsPastTheEchoAndAStopRemovesTheLink) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  SimProcess sim({"--pty", tty, "--echo", "--demo"});
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(sim.ready_line(), "pty " + tty);
  ASSERT_TRUE(IsSymlink(tty));
  {
    Link link;
    ASSERT_TRUE(link.OpenSerialLink(tty, 9600));
    link.SetReplyTimeout(1000);
    EXPECT_EQ(LogOn(link, kAddr, "9462", "539706"), 0);
    int count = 0;
    EXPECT_EQ(ReadUserCount(link, kAddr, count), 0);
    EXPECT_GT(count, 0);
    UserGrant user;
    EXPECT_EQ(ReadUserAt(link, kAddr, 1, user), 0);
    EXPECT_EQ(SetRelayDelay(link, kAddr, 20), 0);
    EXPECT_EQ(link.CloseSerialLink(), 0);
  }
  {
    // The bytes themselves: the echo, then the reply.
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string frame = RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00});
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::string got;
    const std::int64_t deadline = NowMs() + 3000;
    while (std::count(got.begin(), got.end(), '\r') < 2 && NowMs() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    ASSERT_GE(got.size(), frame.size());
    EXPECT_EQ(got.substr(0, frame.size()), frame);
    EXPECT_EQ(got.substr(frame.size(), 13), "~10018000F010");
  }
  EXPECT_EQ(sim.Terminate(), 0);
  EXPECT_FALSE(IsSymlink(tty));
}

TEST(Pty, BaudPacingMakesWireTimeReal) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  SimProcess sim({"--pty", tty, "--baud", "1200"});
  ASSERT_TRUE(sim.ready());
  Link link;
  ASSERT_TRUE(link.OpenSerialLink(tty, 9600));
  link.SetReplyTimeout(5000);
  std::string text;
  const std::int64_t start = NowMs();
  ASSERT_EQ(ReadModelVersion(link, kAddr, text), 0);
  // 18 + 30 characters at 1200 baud, 10 bits each: 400 ms on the wire.
  EXPECT_GE(NowMs() - start, 380);
  EXPECT_EQ(text, "RT8100 SIM V1.0");
}

TEST(Pty, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  FILE* f = fopen(tty.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("keep", f);
  fclose(f);
  const auto [status, out] = RunToEnd("--pty " + tty);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(IsSymlink(tty));
}

// ------------------------------------------------- live events, options

TEST(Process, EventIntervalKeepsTheRingFilling) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--event-interval", "0.05"});
  ASSERT_TRUE(sim.ready());
  TcpSession s(sim.port());
  int count = 0;
  for (int i = 0; i < 100 && count < 3; ++i) {
    count = ReadRecordCount(s.link, kAddr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(count, 3);
}

TEST(CommandLine, HelpDocumentsOptionsAndTheCommandsThatNeedALogOn) {
  const auto [status, out] = RunToEnd("--help");
  EXPECT_EQ(status, 0);
  for (const char* text :
       {"--listen", "--pty", "--echo", "--baud", "--address", "--demo", "--system-password",
        "--keyboard-password", "--drop-every", "--close-after", "--require-logon-for-user-reads",
        "--load-pointer", "SetRelayDelay", "ChangePasswords", "ReadUserAt", "ReadNamedUserAt"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(RunToEnd("--no-such-option").first, 2);
  EXPECT_EQ(RunToEnd("--system-password 12345").first, 2);
  EXPECT_EQ(RunToEnd("--address 16:1").first, 2);
  // Outside the ring, or past the last record given.
  EXPECT_EQ(RunToEnd("--load-pointer 1000").first, 2);
  EXPECT_EQ(RunToEnd("--records 5 --load-pointer 6").first, 2);
}

TEST(CommandLine, DefaultsAndValues) {
  using sim::ParseCommandLine;
  {
    sim::SimOptions o;
    const char* argv[] = {"rt8100-sim"};
    ASSERT_TRUE(ParseCommandLine(1, argv, o).ok);
    ASSERT_EQ(o.listen.size(), 1u);
    EXPECT_EQ(o.listen[0].host, "127.0.0.1");
    EXPECT_EQ(o.listen[0].port, 2001);
    ASSERT_EQ(o.addresses.size(), 1u);
    EXPECT_EQ(o.addresses[0].group, 0);
    EXPECT_EQ(o.addresses[0].id, 1);
    EXPECT_EQ(o.controller.system_password, "9462");
    EXPECT_EQ(o.controller.keyboard_password, "539706");
  }
  {
    sim::SimOptions o;
    const char* argv[] = {"rt8100-sim",       "--pty", "/tmp/x",        "--address=15:254",
                          "--event-interval", "0.25",  "--user-layout", "named"};
    ASSERT_TRUE(ParseCommandLine(8, argv, o).ok);
    EXPECT_TRUE(o.listen.empty()) << "a pty alone does not add the default listener";
    EXPECT_FALSE(o.echo);
    EXPECT_EQ(o.addresses[0].group, 15);
    EXPECT_EQ(o.addresses[0].id, 254);
    EXPECT_EQ(o.event_interval_ms, 250);
    EXPECT_EQ(o.controller.user_layout, sim::UserLayout::kNamed);
  }
  {
    // Repeated options in their order, "--x v" and "--x=v", decimal numbers.
    sim::SimOptions o;
    const char* argv[] = {"rt8100-sim", "--address", "1:2",    "--address=3:04",
                          "--baud",     "0300",      "--echo", "--version"};
    const sim::ParseOutcome parsed = ParseCommandLine(8, argv, o);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.version);
    ASSERT_EQ(o.addresses.size(), 2u);
    EXPECT_EQ(o.addresses[1].group, 3);
    EXPECT_EQ(o.addresses[1].id, 4);
    EXPECT_EQ(o.baud, 300);
    EXPECT_TRUE(o.echo);
  }
  for (const char* bad : {"--record-top=0", "--baud=abc", "--listen=nohost", "--address=0:0",
                          "--keyboard-password=53970a", "--user-layout=wide", "--echo=0",
                          "--baud=0x10", "--baud", "stray", "--no-such-option"}) {
    sim::SimOptions o;
    const char* argv[] = {"rt8100-sim", bad};
    EXPECT_FALSE(ParseCommandLine(2, argv, o).ok) << bad;
  }
}

}  // namespace
}  // namespace rt8100::simtest

namespace rt8100::simtest {
namespace {

TEST(Process, EmulatedIssuerPresentsListedCards) {
  const TempDir dir("rt8100-issuertest");
  const std::string path = dir.File("issuer");
  {
    SimProcess sim({"--listen", "127.0.0.1:0", "--issuer-pty", path, "--issuer-card",
                    "30 00 01 23 45 64", "--issuer-interval", "0.05"});
    ASSERT_TRUE(sim.ready());
    EXPECT_NE(sim.ready_line().find("issuer pty " + path), std::string::npos);
    CardIssuerPort port;
    ASSERT_GE(OpenCardIssuer(port, path, 9600), 1);
    std::string number;
    int result = -1;
    for (int i = 0; i < 200 && result != 0; ++i) {
      WaitCardIssuerInput(port, 20);
      result = DecodeCardNumber(port, 0, 0, number);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(number, "0000468AC8");
    CloseCardIssuer(port);
    EXPECT_EQ(sim.Terminate(), 0);
  }
  struct stat st {};
  EXPECT_NE(lstat(path.c_str(), &st), 0);  // the link is gone with the simulator
}

}  // namespace
}  // namespace rt8100::simtest
