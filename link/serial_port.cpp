#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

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
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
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

bool IsSupportedBaud(int baud) { return BaudConstant(baud) != 0; }

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool SerialPort::Open(const std::string& name, int baud) {
  if (fd_ >= 0) Close();
  const std::string path = SerialDevicePath(name);
  // O_NOCTTY: a port is a line to a device, never our controlling terminal.
  // No O_CREAT: only a device that exists may be opened.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  // Exclusive use: a second program on the same line would steal replies.
  if (::ioctl(fd_, TIOCEXCL) != 0) return false;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) return false;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return false;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  return true;
}

bool SerialPort::Close() {
  if (fd_ < 0) return true;
  // A pseudo-terminal keeps the exclusive mark after its last close; without
  // clearing it, the same line could not be opened again.
  ::ioctl(fd_, TIOCNXCL);
  if (::close(fd_) != 0 && errno != EINTR) return false;
  fd_ = -1;
  return true;
}

bool SerialPort::SetBaud(int baud) {
  const speed_t speed = BaudConstant(baud);
  termios tio{};
  if (fd_ < 0 || speed == 0 || ::tcgetattr(fd_, &tio) != 0) return false;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return false;
  return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool SerialPort::SetParity(Parity parity) {
  termios tio{};
  if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
  switch (parity) {
    case Parity::kNone: break;
    case Parity::kOdd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::kEven: tio.c_cflag |= PARENB; break;
    // Stick parity: with CMSPAR, PARODD selects mark (1) and its absence space (0).
    case Parity::kMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::kSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  // The byte stays 8 bits: any parity adds a ninth bit on the line.
  if (::tcsetattr(fd_, TCSANOW, &tio) == 0) return true;
  // A pseudo-terminal (the simulator's line) carries no parity bit and some
  // systems refuse the setting on one; the line works the same without it.
  return IsPseudoTerminal(fd_);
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
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The driver's output queue is full (a slow line): wait until it drains.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace rt8100
