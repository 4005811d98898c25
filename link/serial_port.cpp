#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/fd_io.h"

namespace rt8100 {

std::string WindowsDeviceName(const std::string& name, PortPlatform platform) {
  if (platform != PortPlatform::kWindowsNt) return name;
  if (name.size() < 5 || name.find('\\') != std::string::npos) return name;
  return "\\\\?\\" + name;
}

std::string SerialDevicePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 9999) return name;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return name;
}

namespace {

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return 0;
  }
}

// Unix98 pseudo-terminal slaves have majors 136..143.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major_number = major(st.st_rdev);
  return major_number >= 136 && major_number <= 143;
}

}  // namespace

bool IsSupportedBaud(int baud) {
  return BaudConstant(baud) != 0;
}

SerialPort::~SerialPort() {
  Close();
}

std::string LockFilePath(const std::string& device_path, std::initializer_list<const char*> dirs) {
  std::string name = device_path;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  for (const char* dir : dirs) {
    if (::access(dir, W_OK | X_OK) == 0) return std::string(dir) + "/LCK.." + name;
  }
  return {};
}

long LockFilePid(const std::string& path) {
  char text[32] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? -1 : 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && pid < INT_MAX ? pid : 0;
}

namespace {

// The device behind a name, so that two names of one line share one lock.
std::string RealDevicePath(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return path;
  return real;
}

bool ProcessAlive(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string SerialPort::InUse(const std::string& device) {
  holders_ = FindPortHolders(device);
  return PortInUseText(holders_);
}

bool SerialPort::Fail(const std::string& why) {
  error_ = why;
  // Callers that word errno (the console) call a held line busy.
  if (why.rfind("port in use", 0) == 0) errno = EBUSY;
  return false;
}

bool SerialPort::TakeLockFile(const std::string& device) {
  const std::string lock = LockFilePath(device);
  // Without a writable lock directory the device lock alone has to do.
  if (lock.empty()) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      const bool written =
          WriteAll(fd, std::string_view(text, static_cast<std::size_t>(len)), FdKind::kDevice);
      ::close(fd);
      if (!written) {
        ::unlink(lock.c_str());
        return true;
      }
      lock_file_ = lock;
      return true;
    }
    if (errno != EEXIST) return true;
    const long pid = LockFilePid(lock);
    if (pid < 0) {
      warning_ = lock +
                 " is not a regular file; it is left alone and the port is held by its "
                 "device lock only";
      return true;
    }
    if (pid > 0 && pid != ::getpid() && ProcessAlive(pid)) return Fail(InUse(device));
    // Left by a program that is gone (or unreadable): take the line over.
    ::unlink(lock.c_str());
  }
  return true;
}

bool SerialPort::Open(const std::string& name, int baud) {
  if (fd_ >= 0) Close();
  error_.clear();
  warning_.clear();
  holders_.clear();
  const std::string path = SerialDevicePath(name);
  // O_NOCTTY: a port is a line to a device, never our controlling terminal.
  // No O_CREAT: only a device that exists may be opened.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Fail(err == EBUSY ? InUse(RealDevicePath(path)) : std::strerror(err));
  }
  const std::string device = RealDevicePath(path);
  // Two programs on one line would take each other's replies: the device
  // lock holds against the superuser too, whom the exclusive mode lets pass.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err == EWOULDBLOCK ? InUse(device) : std::strerror(err));
  }
  fd_ = fd;
  if (!TakeLockFile(device)) {
    ::close(fd_);
    fd_ = -1;
    errno = EBUSY;
    return false;
  }
  if (::ioctl(fd_, TIOCEXCL) != 0) return Fail("cannot take the port exclusively");
  exclusive_ = true;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return Fail("not a serial device");
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) return Fail("unsupported baud rate");
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    return Fail("cannot apply the line settings");
  }
  baud_ = baud;
  parity_ = Parity::kNone;
  ++generation_;
  return true;
}

bool SerialPort::Close() {
  if (fd_ < 0) return true;
  // A pseudo-terminal keeps the exclusive mark after its last close, and so
  // does any line another process still holds open; without clearing it,
  // nobody but the superuser could open the line again.
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  exclusive_ = false;
  if (!lock_file_.empty()) {
    if (LockFilePid(lock_file_) == ::getpid()) ::unlink(lock_file_.c_str());
    lock_file_.clear();
  }
  if (::close(fd_) != 0 && errno != EINTR) return false;
  fd_ = -1;
  return true;
}

double SerialPort::CharacterMs() const {
  if (baud_ <= 0) return 1.0;
  const int bits = 10 + (parity_ == Parity::kNone ? 0 : 1);
  const double ms = bits * 1000.0 / baud_;
  return ms < 1.0 ? 1.0 : ms;
}

bool SerialPort::SetBaud(int baud) {
  const speed_t speed = BaudConstant(baud);
  termios tio{};
  if (fd_ < 0 || speed == 0 || ::tcgetattr(fd_, &tio) != 0) return false;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return false;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  baud_ = baud;
  return true;
}

bool SerialPort::SetParity(Parity parity) {
  termios tio{};
  if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
  switch (parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      tio.c_cflag |= PARENB;
      break;
    // Stick parity: with CMSPAR, PARODD selects mark (1) and its absence space (0).
    case Parity::kMark:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  // The byte stays 8 bits: any parity adds a ninth bit on the line.
  // A pseudo-terminal (the simulator's line) carries no parity bit and some
  // systems refuse the setting on one; the line works the same without it.
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0 && !IsPseudoTerminal(fd_)) return false;
  parity_ = parity;
  return true;
}

bool SerialPort::Purge() {
  if (fd_ < 0) return false;
  // A flush costs far more than the query (it synchronises with the driver's
  // buffer work), so each queue is flushed only when it holds something.
  int in = 0, out = 0;
  if (::ioctl(fd_, FIONREAD, &in) != 0 || ::ioctl(fd_, TIOCOUTQ, &out) != 0)
    return ::tcflush(fd_, TCIOFLUSH) == 0;
  if (in > 0 && ::tcflush(fd_, TCIFLUSH) != 0) return false;
  if (out > 0 && ::tcflush(fd_, TCOFLUSH) != 0) return false;
  return true;
}

int SerialPort::InputWaiting() {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

long SerialPort::Read(std::uint8_t* buf, std::size_t max) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, max);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int SerialPort::WaitReadable(int timeout_ms) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  const int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  return 1;
}

bool SerialPort::Write(const std::string& data) {
  // A full output queue on a slow line is waited out, not treated as a fault.
  return WriteAll(fd_, data, FdKind::kDevice);
}

}  // namespace rt8100
