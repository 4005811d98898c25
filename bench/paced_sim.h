// What the job benches share: the simulator on loopback TCP and a paced
// pseudo-terminal, a host that keeps quiet, the controller's setup over TCP,
// and the time and wire time of what crossed the line.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "jobs/job_host.h"
#include "link/frame_trace.h"
#include "link/link.h"
#include "link/tcp_client.h"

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

// The controller every bench talks to, and its log-on passwords.
inline constexpr ControllerAddress kAddress{0, 1};
inline constexpr const char* kPassword1 = "9462";
inline constexpr const char* kPassword2 = "539706";

// A job host that counts its lines and never stops the job.
class QuietHost final : public jobs::JobHost {
 public:
  void AddLine(const std::string&) override { ++lines; }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return kAddress; }
  int lines = 0;
};

// Sets the controller up over the simulator's TCP port, logged on, before a
// paced run: `setup(link)` says whether it took.
template <typename Setup>
bool SetUpOverTcp(int port, Setup setup) {
  TcpClient client;
  client.host = "127.0.0.1";
  client.port = port;
  if (!client.Open() || !client.WaitConnected(2000)) return false;
  Link link;
  link.UseTcpLink(client, 2000);
  if (LogOn(link, kAddress, kPassword1, kPassword2) != 0) return false;
  const bool ok = setup(link);
  client.Close();
  return ok;
}

// The serial link on the simulator's paced pseudo-terminal.
inline bool OpenPacedLink(Link& link, const std::string& pty, int baud) {
  if (!link.OpenSerialLink(pty, baud)) {
    std::printf("cannot open %s\n", pty.c_str());
    return false;
  }
  link.SetReplyTimeout(3000);
  return true;
}

// One timed run on the paced line: its transactions, the bytes the line
// carried (the request too when it echoes), the time taken and the wire
// time of those bytes at 10 bits a byte.
struct LineFigures {
  WireCount count;
  std::size_t bytes = 0;
  double seconds = 0;
  double wire = 0;
};

template <typename Run>
auto TimeOnLine(Link& link, int baud, bool echo, LineFigures& figures, Run run) {
  link.AddListener(figures.count);
  const auto t0 = std::chrono::steady_clock::now();
  auto result = run();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  link.RemoveListener(figures.count);
  figures.bytes = figures.count.reply_bytes + (echo ? figures.count.request_bytes : 0);
  figures.wire = figures.bytes * 10.0 / baud;
  return result;
}

}  // namespace rt8100::bench
