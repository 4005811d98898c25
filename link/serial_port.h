// A small layer over a POSIX serial device (termios): the few operations the
// link and the card issuer need, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/parity.h"
#include "link/port_holders.h"

namespace rt8100 {

enum class PortPlatform { kPosix, kWindowsNt };

// The device name under which a port is opened on the given platform.
// Windows NT: a name of five or more characters without a backslash gets the
// "\\?\" prefix so that COM10 and above open; shorter names, names that hold a
// backslash, and every name elsewhere pass unchanged.
std::string WindowsDeviceName(const std::string& name, PortPlatform platform);

// The local device for a port name: a name beginning with "/" is a path as it
// stands; "COMn" (n >= 1, any letter case) is the n-th serial device,
// /dev/ttyS(n-1) on Linux. Anything else is returned unchanged (and will most
// likely fail to open).
std::string SerialDevicePath(const std::string& name);

// Baud rates the console offers, and the ones this layer can set.
bool IsSupportedBaud(int baud);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens an existing device, read/write, exclusively, as no controlling
  // terminal, raw, 8 data bits, one stop bit, no parity. False when any step
  // fails (error() tells which); a device opened before a later step failed
  // stays held.
  //
  // Exclusive means against every program of ours, root included: besides
  // the terminal's exclusive mode (which the superuser passes) the device is
  // locked with flock, and a lock file naming our PID is put in the system's
  // lock directory where that is writable, so that other programs keeping to
  // that convention stay off the line too. A second opener is refused with
  // "port in use by PID n (program)" (link/port_holders.h). The lock directory is writable by
  // everyone: a lock path that is not a regular file (a link planted to a FIFO, a device) is
  // neither read, taken over nor removed; the device lock alone then holds the line, and warning()
  // says so.
  bool Open(const std::string& name, int baud);
  // Clears the exclusive mode and the locks, then closes. False when the
  // system refuses to close; the port then stays held. The destructor closes
  // the same way.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Why the last Open failed, in words; empty after a successful one.
  const std::string& error() const { return error_; }
  // Who holds the line, when the last Open failed because it is held; empty
  // otherwise, or when nobody could be named.
  const std::vector<PortHolder>& holders() const { return holders_; }
  // What the last successful Open had to do without, for the operator;
  // empty when nothing.
  const std::string& warning() const { return warning_; }
  // The lock file this port created, empty when none.
  const std::string& lock_file() const { return lock_file_; }
  int baud() const { return baud_; }
  // Counts successful opens: tells a transport that the line it knew is gone.
  unsigned generation() const { return generation_; }
  // Milliseconds one character takes on the line (start, 8 data bits, parity
  // when set, stop), at least 1.
  double CharacterMs() const;

  bool SetBaud(int baud);
  bool SetParity(Parity parity);
  // Queue sizes cannot be requested from a POSIX driver; accepted as is.
  bool SetQueueSizes(int input, int output) { return IsOpen() && input > 0 && output > 0; }
  // Drops unread input and unsent output.
  bool Purge();
  // Bytes waiting in the input queue, or -1 on a fault.
  int InputWaiting();
  // Reads what is there, at most max bytes, without waiting; -1 on a fault.
  long Read(std::uint8_t* buf, std::size_t max);
  // Waits up to timeout_ms for input (or hang-up). 1 ready, 0 time-out, -1 fault.
  int WaitReadable(int timeout_ms);
  // Writes all of data; false on a fault.
  bool Write(const std::string& data);

 private:
  bool Fail(const std::string& why);
  // Finds who holds `device` and words it for error().
  std::string InUse(const std::string& device);
  bool TakeLockFile(const std::string& device);

  int fd_ = -1;
  bool exclusive_ = false;
  int baud_ = 0;
  unsigned generation_ = 0;
  Parity parity_ = Parity::kNone;
  std::string error_;
  std::vector<PortHolder> holders_;
  std::string warning_;
  std::string lock_file_;
};

// The lock file a device is known by: "LCK.." and the device's path below
// /dev with "/" turned into "_", in the first writable directory of dirs.
// Empty when none is writable.
std::string LockFilePath(const std::string& device_path,
                         std::initializer_list<const char*> dirs = {"/run/lock", "/var/lock"});
// The PID a lock file names, or 0 when it names none; -1 when the path is
// not a regular file (it is opened without following a link and without
// waiting, so a FIFO put there cannot hang the reader).
long LockFilePid(const std::string& path);

}  // namespace rt8100
