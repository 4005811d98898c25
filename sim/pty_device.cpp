#include "sim/pty_device.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace rt8100::sim {

namespace {

int BaudOf(speed_t speed) {
  static constexpr std::pair<speed_t, int> kRates[] = {
      {B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
      {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
      {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto& [s, rate] : kRates) {
    if (s == speed) return rate;
  }
  return 0;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  Close();
}

bool PseudoTerminal::Open(const std::string& link_path, std::string& error) {
  Close();
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    Close();
    return false;
  }
  char name[128] = {};
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    Close();
    return false;
  }
  device_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY);
  termios tio{};
  if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
    error = std::string("cannot open ") + device_ + ": " + std::strerror(errno);
    Close();
    return false;
  }
  // Raw: no echo by the line discipline, no CR/LF translation; the frames'
  // carriage returns must pass as they are.
  cfmakeraw(&tio);
  const int flags = fcntl(master_, F_GETFL, 0);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0 || flags < 0 ||
      fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = std::string("cannot set up ") + device_ + ": " + std::strerror(errno);
    Close();
    return false;
  }
  if (!link_path.empty()) {
    struct stat st {};
    if (lstat(link_path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = link_path + " exists and is not a symbolic link; not replacing it";
        Close();
        return false;
      }
      unlink(link_path.c_str());
    }
    if (symlink(device_.c_str(), link_path.c_str()) != 0) {
      error = "cannot link " + link_path + " to " + device_ + ": " + std::strerror(errno);
      Close();
      return false;
    }
    link_path_ = link_path;
  }
  // Opens and closes by clients, whoever they are and however they end. Not
  // fatal when missing: only the clean-up after a killed client depends on it.
  watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ >= 0 && inotify_add_watch(watch_fd_, device_.c_str(),
                                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(watch_fd_);
    watch_fd_ = -1;
  }
  openers_ = 0;
  return true;
}

bool PseudoTerminal::OnOpenOrClose() {
  if (watch_fd_ < 0) return false;
  alignas(inotify_event) char buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = read(watch_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->mask & IN_OPEN) ++openers_;
      if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        openers_ = std::max(0, openers_ - 1);
        closed = true;
      }
      // Lost events: assume nobody is left rather than keep a line locked.
      if (ev->mask & IN_Q_OVERFLOW) {
        openers_ = 0;
        closed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  if (!closed || openers_ > 0) return false;
  // The mark lives on the terminal, not on the client's descriptor: a client
  // killed before it could clear it would lock out every later non-root one.
  if (slave_ >= 0) ioctl(slave_, TIOCNXCL);
  DiscardUnread();
  return true;
}

void PseudoTerminal::Close() {
  if (!link_path_.empty()) {
    // Only our own link: another simulator may have taken the path since.
    char target[256] = {};
    const ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
    if (n > 0 && device_ == std::string(target, static_cast<std::size_t>(n))) {
      unlink(link_path_.c_str());
    }
    link_path_.clear();
  }
  if (watch_fd_ >= 0) close(watch_fd_);
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = master_ = watch_fd_ = -1;
  openers_ = 0;
}

int PseudoTerminal::ClientBaud() const {
  termios tio{};
  if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) return 0;
  return BaudOf(cfgetospeed(&tio));
}

void PseudoTerminal::DiscardUnread() {
  if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
}

}  // namespace rt8100::sim
