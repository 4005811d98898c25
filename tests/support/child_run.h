// A program the tests run as a script would (rt8100ctl, mostly): a child
// process with its stdout and stderr in files, judged by output and exit
// status.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace rt8100::test {

// The whole file, or empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A run of rt8100ctl that has ended, whether in-process or as a program:
// its exit status (-1 when it did not exit normally), what it wrote, and how
// long it took (0 when that was not measured).
struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
  long elapsed_ms = 0;
};

// Runs program to its end with stdout and stderr captured. `env` entries
// ("NAME=value") are added to the environment; the link defaults of the
// caller's environment and settings file are kept out, so that a developer's
// own settings never reach a test.
CtlRun RunToEnd(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});

// Killed (and reaped) if the test leaves it running.
class ChildRun {
 public:
  // Output into the given files, which stay for the caller to remove.
  ChildRun(const std::string& program, const std::vector<std::string>& args, std::string out_path,
           std::string err_path);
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

  std::unique_ptr<TempDir> own_dir_;  // none when the caller gave the files
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

}  // namespace rt8100::test
