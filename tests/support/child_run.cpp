#include "support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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

ChildRun::ChildRun(const std::string& program, const std::vector<std::string>& args,
                   std::string out_path, std::string err_path)
    : out_(std::move(out_path)), err_(std::move(err_path)) {
  Start(program, args);
}

ChildRun::ChildRun(const std::string& program, const std::vector<std::string>& args) {
  char dir_template[] = "/tmp/rt8100-child-XXXXXX";
  if (::mkdtemp(dir_template) != nullptr) own_dir_ = dir_template;
  out_ = own_dir_ + "/out";
  err_ = own_dir_ + "/err";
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

ChildRun::~ChildRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!own_dir_.empty()) {
    ::unlink(out_.c_str());
    ::unlink(err_.c_str());
    ::rmdir(own_dir_.c_str());
  }
}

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

bool ChildRun::WaitForOutput(const std::string& text, int bound_ms) const {
  for (int waited = 0; waited < bound_ms; waited += 10) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ChildRun::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

}  // namespace rt8100::test
