// The server's room for other devices on the same loop: extra descriptors,
// typed lines and timers, with the controllers served alongside.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "commands/commands.h"
#include "sim/server.h"
#include "support/sim_harness.h"

namespace rt8100::simtest {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void Write(const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(ServerLoop, DeliversTypedLinesUntilEndOfFile) {
  sim::ControllerLine line({{0, 1}}, {});
  std::ostringstream log;
  sim::SimServer server(line, sim::ServerConfig{}, log);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  Pipe in;
  std::vector<std::string> lines;
  server.WatchLines(in.fds[0], [&](const std::string& l) { lines.push_back(l); });
  in.Write("card 0000123456\r\nsta");
  for (int i = 0; i < 50 && lines.size() < 1; ++i) server.RunOnce(20);
  in.Write("tus\nlast without end");
  in.CloseWriter();
  for (int i = 0; i < 50 && lines.size() < 3; ++i) server.RunOnce(20);
  EXPECT_EQ(lines, (std::vector<std::string>{"card 0000123456", "status", "last without end"}));
}

TEST(ServerLoop, ServesControllersAndStopsThroughAWatchedDescriptor) {
  sim::ControllerLine line({{0, 1}}, {});
  std::ostringstream log;
  sim::ServerConfig config;
  config.listen.push_back({"127.0.0.1", 0});
  sim::SimServer server(line, config, log);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_EQ(server.bound().size(), 1u);
  const int port = server.bound()[0].port;
  EXPECT_EQ(server.ReadyLine(), "listening on 127.0.0.1:" + std::to_string(port));

  // Stopping goes through the loop, as a signal does in the program.
  Pipe stop;
  server.WatchFd(stop.fds[0], POLLIN, [&](short) { server.RequestStop(); });
  std::thread loop([&] { server.Run(); });

  TcpSession s(port);
  std::string version;
  EXPECT_EQ(ReadModelVersion(s.link, {0, 1}, version), 0);
  EXPECT_EQ(LogOn(s.link, {0, 1}, "9462", "539706"), 0);
  stop.Write("x");
  loop.join();
  EXPECT_TRUE(line.controllers()[0]->logged_on);
}

TEST(ServerLoop, TimersFireAtTheirInterval) {
  sim::ControllerLine line({{0, 1}}, {});
  std::ostringstream log;
  sim::SimServer server(line, sim::ServerConfig{}, log);
  int ticks = 0;
  server.AddTimer(5, [&](sim::SimTime) { ++ticks; });
  const auto start = std::chrono::steady_clock::now();
  while (ticks < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    server.RunOnce(50);
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace rt8100::simtest
