// rt8100-sim as a child process of a test, on a free loopback port and/or a
// pseudo-terminal as its arguments say; stopped (SIGTERM, then SIGKILL) with
// the object. Plain POSIX, so core, CLI and console tests share it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rt8100::test {

// The arguments that put the simulator on a free loopback port, and on the
// pseudo-terminal path when one is given, followed by `extra`.
std::vector<std::string> LoopbackSimArgs(std::vector<std::string> extra = {},
                                         const std::string& pty_path = {});

class SimProcess {
 public:
  // Starts rt8100-sim with exactly these arguments and waits for its ready
  // line.
  explicit SimProcess(std::vector<std::string> args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return !ready_line_.empty(); }
  const std::string& ready_line() const { return ready_line_; }
  // Why it is not ready; empty when it is.
  const std::string& error() const { return error_; }
  // The TCP port from the ready line, or 0.
  int port() const { return port_; }
  // The pseudo-terminal's path from the ready line, or empty.
  const std::string& pty_path() const { return pty_path_; }
  // Sends SIGTERM and waits (bounded); the exit status, or -1.
  int Terminate();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string ready_line_;
  std::string error_;
  std::string pty_path_;
  int port_ = 0;
};

}  // namespace rt8100::test
