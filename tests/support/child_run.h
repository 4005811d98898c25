// A program the tests run as a script would (rt8100ctl, mostly): a child
// process with its stdout and stderr in files, judged by output and exit
// status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rt8100::test {

// The whole file, or empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Killed (and reaped) if the test leaves it running.
class ChildRun {
 public:
  // Output into the given files, which stay for the caller to remove.
  ChildRun(const std::string& program, const std::vector<std::string>& args,
           std::string out_path, std::string err_path);
  // Output into a temporary directory of its own, removed with the object.
  ChildRun(const std::string& program, const std::vector<std::string>& args);
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // The exit status, or -1 when it did not exit normally or has not ended
  // within the bound.
  int Wait(int bound_ms = 60000);
  // Whether stdout holds `text` within the bound.
  bool WaitForOutput(const std::string& text, int bound_ms = 60000) const;
  void Signal(int sig);
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  void Start(const std::string& program, const std::vector<std::string>& args);

  std::string own_dir_;  // empty when the caller gave the files
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

}  // namespace rt8100::test
