// The simulator under clients that misbehave: silent sockets that hold every
// slot, a client that never reads its replies, a client killed while it held
// the pseudo-terminal, and a line set to another speed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "commands/commands.h"
#include "support/clock.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace rt8100::simtest {
namespace {

using test::NowMs;
using test::TempDir;

constexpr ControllerAddress kAddr{0, 1};

int VersionReads(Link& link, int n) {
  int ok = 0;
  std::string text;
  for (int i = 0; i < n; ++i) ok += ReadModelVersion(link, kAddr, text) == 0 ? 1 : 0;
  return ok;
}

TEST(ClientLimit, SilentSocketsMakeRoomForANewClientOldestFirst) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--max-clients", "3"});
  ASSERT_TRUE(sim.ready());
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawSocket>(sim.port()));
    ASSERT_TRUE(silent.back()->ok());
    // Distinct arrival times, so "oldest" means the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  TcpSession s(sim.port());
  ASSERT_TRUE(s.connected);
  EXPECT_EQ(VersionReads(s.link, 2), 2);
  EXPECT_TRUE(silent[0]->WaitClosed(3000));
  EXPECT_FALSE(silent[2]->WaitClosed(200));
}

TEST(ClientLimit, IdleClientsAreClosedAfterTheIdleTime) {
  SimProcess sim({"--listen", "127.0.0.1:0", "--idle-timeout", "0.3"});
  ASSERT_TRUE(sim.ready());
  RawSocket silent(sim.port());
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent.WaitClosed(5000));
}

TEST(ClientLimit, AReconnectAtTheLimitIsTakenWhenTheCloseComesInTheSamePass) {
  // The only client is busy (its reply is still delayed) when it closes; the
  // close and the new connection reach the stopped simulator together.
  SimProcess sim({"--listen", "127.0.0.1:0", "--max-clients", "1", "--reply-delay", "2000"});
  ASSERT_TRUE(sim.ready());
  auto first = std::make_unique<RawSocket>(sim.port());
  ASSERT_TRUE(first->Send(RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00})));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
  first.reset();
  RawSocket second(sim.port());  // completes in the listen backlog
  ASSERT_TRUE(second.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
  ASSERT_TRUE(second.Send(RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00})));
  EXPECT_EQ(second.ReadUntil("\r", 8000).size(), 34u);
}

TEST(SlowReader, NeverHoldsUpOtherClientsAndIsClosedAtItsBound) {
  SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  RawSocket hog(sim.port(), 2048);
  ASSERT_TRUE(hog.ok());
  const std::string request = RequestFrame(kAddr, 0x4A, {0xF2, 0xE4, 0x00});  // version
  std::string burst;
  for (int i = 0; i < 32; ++i) burst += request;
  // Requests until the simulator gives up on it (its replies pile up unread),
  // paced so that the simulator takes every one rather than dropping a flood.
  bool closed = false;
  const std::int64_t deadline = NowMs() + 60000;
  while (!closed && NowMs() < deadline) {
    closed = !hog.Send(burst);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_TRUE(closed);

  TcpSession s(sim.port(), 2000);
  ASSERT_TRUE(s.connected);
  EXPECT_EQ(VersionReads(s.link, 5), 5);
}

TEST(SlowReader, AStalledReaderDoesNotDelayAnotherClientsReplies) {
  SimProcess sim({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready());
  RawSocket hog(sim.port(), 2048);
  const std::string request = RequestFrame(kAddr, 0x4A, {0xF2, 0xE4, 0x00});
  std::string burst;
  for (int i = 0; i < 32; ++i) burst += request;
  // Enough to fill the socket on both sides but not the simulator's queue.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(hog.Send(burst));
  TcpSession s(sim.port(), 1000);
  ASSERT_TRUE(s.connected);
  EXPECT_EQ(VersionReads(s.link, 5), 5);
}

// ------------------------------------------------------- pseudo-terminal

bool ExclusiveMark(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  int excl = 0;
  ioctl(fd, TIOCGEXCL, &excl);
  close(fd);
  return excl != 0;
}

TEST(PtyClient, KilledWhileHoldingTheLineLeavesItFreeAndGetsNoStaleReply) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  SimProcess sim({"--pty", tty, "--reply-delay", "400"});
  ASSERT_TRUE(sim.ready());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) _exit(1);
    const std::string frame = RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00});
    if (write(fd, frame.data(), frame.size()) < 0) _exit(1);
    if (write(ready[1], "x", 1) < 0) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // The mark is cleared once the simulator has seen the close.
  const std::int64_t deadline = NowMs() + 5000;
  bool locked = true;
  while (locked && NowMs() < deadline) {
    locked = ExclusiveMark(tty);
    if (locked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(locked);

  // The next client hears nothing meant for the killed one.
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  char buf[256];
  EXPECT_LE(read(fd, buf, sizeof buf), 0);
  close(fd);

  Link link;
  ASSERT_TRUE(link.OpenSerialLink(tty, 9600));
  link.SetReplyTimeout(2000);
  EXPECT_EQ(VersionReads(link, 1), 1);
}

TEST(PtyLine, AClientAtAnotherSpeedHearsOnlyGarbleUntilItMatches) {
  TempDir dir;
  const std::string tty = dir.path() + "/tty";
  SimProcess sim({"--pty", tty, "--line-baud", "19200"});
  ASSERT_TRUE(sim.ready());
  Link link;
  ASSERT_TRUE(link.OpenSerialLink(tty, 9600));
  link.SetReplyTimeout(500);
  // Not understood: the user count is untouched by the set below.
  EXPECT_EQ(SetRelayDelay(link, kAddr, 77), -1);
  const int fd = link.serial_port().fd();
  const std::string frame = RequestFrame(kAddr, 0x4A, {0xF2, 0xE0, 0x00});
  ASSERT_TRUE(link.serial_port().Write(frame));
  std::string got;
  const std::int64_t deadline = NowMs() + 2000;
  while (got.size() < 18 && NowMs() < deadline) {
    std::uint8_t buf[256];
    if (link.serial_port().WaitReadable(50) <= 0) continue;
    const long n = link.serial_port().Read(buf, sizeof buf);
    if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  (void)fd;
  EXPECT_GE(got.size(), 18u);
  EXPECT_EQ(got.find('~'), std::string::npos);
  EXPECT_EQ(got.find('\r'), std::string::npos);

  ASSERT_TRUE(link.serial_port().SetBaud(19200));
  EXPECT_EQ(VersionReads(link, 2), 2);
}

}  // namespace
}  // namespace rt8100::simtest
