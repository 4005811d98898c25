#include "cli/port_release.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>

namespace rt8100::cli {

namespace {

// SIGPIPE: a reader at the end of a pipe that exits first (| head -1).
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A signal handler can reach nothing but static storage: one slot per
// watched port. A slot's descriptor is written last when it is filled and
// first when it is emptied, so the handler never pairs a descriptor with
// another port's lock file.
constexpr int kSlots = 64;
volatile sig_atomic_t g_fd[kSlots] = {};
char g_lock_file[kSlots][4096];
struct sigaction g_previous[std::size(kSignals)];
std::mutex g_slots_mutex;  // between threads watching ports; never taken in the handler
bool g_slots_ready = false;

void ReleaseAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    const int fd = g_fd[i];
    if (fd < 0) continue;
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    if (g_lock_file[i][0] != '\0') ::unlink(g_lock_file[i]);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void ClearSlotsLocked() {
  for (int i = 0; i < kSlots; ++i) {
    g_fd[i] = -1;
    g_lock_file[i][0] = '\0';
  }
  g_slots_ready = true;
}

}  // namespace

void PortReleaseOnSignal::Watch(const SerialPort& port) {
  if (!port.IsOpen()) return;
  std::lock_guard lock(g_slots_mutex);
  if (!g_slots_ready) ClearSlotsLocked();
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (g_fd[i] == port.fd()) slot = i;
  }
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (g_fd[i] < 0) slot = i;
  }
  if (slot < 0) return;  // more ports than slots: these are closed by their owners only
  g_fd[slot] = -1;
  const std::string& file = port.lock_file();
  if (file.size() < sizeof g_lock_file[slot]) {
    std::memcpy(g_lock_file[slot], file.c_str(), file.size() + 1);
  } else {
    g_lock_file[slot][0] = '\0';
  }
  g_fd[slot] = port.fd();
  if (!installed_) Install();
}

void PortReleaseOnSignal::Forget(const SerialPort& port) {
  std::lock_guard lock(g_slots_mutex);
  if (!g_slots_ready) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_fd[i] == port.fd()) {
      g_fd[i] = -1;
      g_lock_file[i][0] = '\0';
    }
  }
}

void PortReleaseOnSignal::Install() {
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

SignalsHeldWhileOpening::SignalsHeldWhileOpening() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kSignals) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeldWhileOpening::~SignalsHeldWhileOpening() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

PortReleaseOnSignal::~PortReleaseOnSignal() {
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  std::lock_guard lock(g_slots_mutex);
  ClearSlotsLocked();
}

}  // namespace rt8100::cli
