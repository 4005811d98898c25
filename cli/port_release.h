// Letting go of the serial port when rt8100ctl is stopped by a signal.
//
// A normal end, an error and an exception all close the port through its
// destructor; SIGINT, SIGTERM, SIGHUP and SIGPIPE would end the process without it and
// leave the line in exclusive mode (a pseudo-terminal or a line another
// process keeps open stays closed to every non-root program) and the lock
// file behind. While a port is watched, those signals first do what the
// port's Close does, with async-signal-safe calls only, and then end the
// process as the signal would have.
#pragma once

#include "link/serial_port.h"

namespace rt8100::cli {

class PortReleaseOnSignal {
 public:
  PortReleaseOnSignal() = default;
  ~PortReleaseOnSignal();
  PortReleaseOnSignal(const PortReleaseOnSignal&) = delete;
  PortReleaseOnSignal& operator=(const PortReleaseOnSignal&) = delete;

  // Starts watching an open port; the handlers stay until destruction.
  void Watch(const SerialPort& port);

 private:
  bool installed_ = false;
};

}  // namespace rt8100::cli
