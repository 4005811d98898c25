// Letting go of the serial port when rt8100ctl is stopped by a signal.
//
// A normal end, an error and an exception all close the port through its
// destructor; SIGINT, SIGTERM, SIGHUP and SIGPIPE would end the process without it and
// leave the line in exclusive mode (a pseudo-terminal or a line another
// process keeps open stays closed to every non-root program) and the lock
// file behind. While a port is watched, those signals first do what the
// port's Close does, with async-signal-safe calls only, and then end the
// process as the signal would have. Several ports can be watched at once
// (a site run holds one per line).
#pragma once

#include <signal.h>

#include "link/serial_port.h"

namespace rt8100::cli {

class PortReleaseOnSignal {
 public:
  PortReleaseOnSignal() = default;
  ~PortReleaseOnSignal();
  PortReleaseOnSignal(const PortReleaseOnSignal&) = delete;
  PortReleaseOnSignal& operator=(const PortReleaseOnSignal&) = delete;

  // Starts watching an open port; the handlers stay until destruction.
  // Safe to call from several threads.
  void Watch(const SerialPort& port);
  // Stops watching a port about to be closed, so that its descriptor number,
  // once reused, is not closed on a signal.
  void Forget(const SerialPort& port);
  // Installs the handlers before any port is watched, so that handlers a job
  // installs afterwards for SIGINT and SIGTERM (its stop flag) stay in force
  // while ports are watched from its threads.
  void Install();

 private:
  bool installed_ = false;
};

// Holds the signals above back for the calling thread from a port's open
// until it is watched: one arriving in between would end the process with
// the port marked exclusive and its lock file left. They arrive when this
// ends, with the port watched.
class SignalsHeldWhileOpening {
 public:
  SignalsHeldWhileOpening();
  ~SignalsHeldWhileOpening();
  SignalsHeldWhileOpening(const SignalsHeldWhileOpening&) = delete;
  SignalsHeldWhileOpening& operator=(const SignalsHeldWhileOpening&) = delete;

 private:
  sigset_t before_;
};

}  // namespace rt8100::cli
