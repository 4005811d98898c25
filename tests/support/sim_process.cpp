/*
 * Forks the simulator with its stdout on a pipe and reads until the first newline; the port and
 * pseudo-terminal path are parsed from that line. A failed pipe, fork or wait leaves its reason in
 * error_. pid_ stays positive while a child remains to be reaped, even one that gave no ready
 * line, and Terminate() and the destructor go by that.
 */
#include "support/sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/clock.h"

namespace rt8100::test {

std::vector<std::string> LoopbackSimArgs(std::vector<std::string> extra,
                                         const std::string& pty_path) {
  std::vector<std::string> args{"--listen", "127.0.0.1:0"};
  if (!pty_path.empty()) {
    args.push_back("--pty");
    args.push_back(pty_path);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

SimProcess::SimProcess(std::vector<std::string> args) {
  // The argument vector is built before fork: the child of a test with
  // threads (Qt's, a worker's) may only call async-signal-safe functions, and
  // allocating is not one.
  std::string path = RT8100_SIM_PATH;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    error_ = "no pipe for the ready line";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's write end closed, read() can return 0 once the child dies, ending the wait
  // early.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    error_ = "cannot start " + path;
    return;
  }
  // The ready line, within a generous bound for a loaded machine.
  std::string text;
  const std::int64_t deadline = NowMs() + 15000;
  while (text.find('\n') == std::string::npos && NowMs() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const auto eol = text.find('\n');
  if (eol == std::string::npos) {
    error_ = "no ready line from " + path + ", got: " + text;
    return;
  }
  ready_line_ = text.substr(0, eol);
  std::smatch m;
  if (std::regex_search(ready_line_, m, std::regex(R"(listening on [^ ;]*:(\d+))"))) {
    port_ = std::stoi(m[1]);
  }
  if (std::regex_search(ready_line_, m, std::regex(R"((?:^|; )pty ([^;\s]+))"))) {
    pty_path_ = m[1];
  }
}

int SimProcess::Terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 500 checks 10 ms apart allow about five seconds before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) Terminate();
}

}  // namespace rt8100::test
