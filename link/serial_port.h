// A small layer over a POSIX serial device (termios): the few operations the
// link and the card issuer need, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rt8100 {

enum class Parity { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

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
  // fails; a device opened before a later step failed stays held.
  bool Open(const std::string& name, int baud);
  // False when the system refuses to close; the port then stays held.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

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
  int fd_ = -1;
};

}  // namespace rt8100
