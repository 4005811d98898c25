/*
 * Starts programs with posix_spawn, their stdout and stderr going to files that are read back as
 * text. RunToEnd blocks until the program ends and returns everything at once; ChildRun leaves it
 * running so that a test can watch its output, signal it and collect its status. Its pid_ is
 * positive only while a child is still to be reaped, which keeps signals and the destructor off a
 * pid already collected.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace rt8100::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CtlRun RunToEnd(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  const TempDir dir("rt8100ctl-test");
  const std::string out_path = dir.File("out"), err_path = dir.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // argv will point into these strings, so the vector must be complete before the first pointer is
  // taken: a later insertion could move them.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // rfind at position 0 is a prefix test: any name starting with RT8100_ is dropped, but with
    // its equals sign the other matches that one name only.
    if (entry.rfind("RT8100_", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    env_text.push_back(entry);
  }
  // These go in ahead of the fallback below, so a test that passes its own XDG_CONFIG_HOME keeps
  // it.
  env_text.insert(env_text.end(), env.begin(), env.end());
  // getenv takes the first of two entries of a name.
  env_text.push_back("XDG_CONFIG_HOME=/nonexistent-rt8100-config");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  CtlRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program must be a path. If the spawn fails, status stays
  // -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  run.elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

ChildRun::ChildRun(const std::string& program, const std::vector<std::string>& args,
                   std::string out_path, std::string err_path)
    : out_(std::move(out_path)), err_(std::move(err_path)) {
  Start(program, args);
}

ChildRun::ChildRun(const std::string& program, const std::vector<std::string>& args)
    : own_dir_(std::make_unique<TempDir>("rt8100-child")) {
  out_ = own_dir_->File("out");
  err_ = own_dir_->File("err");
  Start(program, args);
}

void ChildRun::Start(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// SIGKILL cannot be caught, so the blocking waitpid ends. Members go after this body, so the child
// is gone before its own directory.
ChildRun::~ChildRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Time is counted in sleeps of 10 ms: a bound of 25 polls at 0, 10 and 20. A timeout keeps pid_,
// so Wait can be called again; once the child is reaped, further calls return -1.
int ChildRun::Wait(int bound_ms) {
  for (int waited = 0; pid_ > 0 && waited < bound_ms; waited += 10) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Rereads the whole file each round, so text that arrives in two writes is still found.
bool ChildRun::WaitForOutput(const std::string& text, int bound_ms) const {
  for (int waited = 0; waited < bound_ms; waited += 10) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ChildRun::Signal(int sig) {
  // The guard matters: kill with pid -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

}  // namespace rt8100::test
