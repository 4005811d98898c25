#include "cli/port_release.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace rt8100::cli {

namespace {

// SIGPIPE: a reader at the end of a pipe that exits first (| head -1).
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A signal handler can reach nothing but static storage. There is one
// watched port per process (rt8100ctl opens one line).
volatile sig_atomic_t g_fd = -1;
char g_lock_file[4096];
struct sigaction g_previous[std::size(kSignals)];

void ReleaseAndDie(int sig) {
  const int fd = g_fd;
  if (fd >= 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  if (g_lock_file[0] != '\0') ::unlink(g_lock_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void PortReleaseOnSignal::Watch(const SerialPort& port) {
  if (!port.IsOpen()) return;
  const std::string& lock = port.lock_file();
  if (lock.size() < sizeof g_lock_file) {
    std::memcpy(g_lock_file, lock.c_str(), lock.size() + 1);
  } else {
    g_lock_file[0] = '\0';
  }
  g_fd = port.fd();
  if (installed_) return;
  struct sigaction action {};
  action.sa_handler = ReleaseAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
  installed_ = true;
}

PortReleaseOnSignal::~PortReleaseOnSignal() {
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_fd = -1;
  g_lock_file[0] = '\0';
}

}  // namespace rt8100::cli
