// What the job benches share: the simulator on loopback TCP and a paced
// pseudo-terminal, and a count of what crossed the line.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/frame_trace.h"

extern char** environ;

namespace rt8100::bench {

// Bytes that crossed the line, both ways, and the transactions.
class WireCount final : public FrameTrace {
 public:
  void TraceStart() override {}
  void TraceRequest(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string& frame) override {
    request_bytes += frame.size();
    ++transactions;
  }
  void TraceRawReply(const std::string& reply) override {
    reply_bytes += reply.size() + (reply.empty() || reply.back() != '\r' ? 1 : 0);
  }
  void TraceReply(const std::string&, const std::string&) override {}

  std::size_t request_bytes = 0;
  std::size_t reply_bytes = 0;
  int transactions = 0;
};

// rt8100-sim on loopback TCP and a pseudo-terminal paced at `baud`, with the
// extra arguments; stopped with the object.
class Simulator {
 public:
  Simulator(const std::string& pty, int baud, bool echo, std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {
        RT8100_SIM_PATH, "--listen", "127.0.0.1:0", "--pty", pty, "--baud", std::to_string(baud)};
    if (echo) args.push_back("--echo");
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, RT8100_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto at = line.find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 10);
  }
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace rt8100::bench
