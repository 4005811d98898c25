// Opening a link from connection settings: the one place that turns a port
// name, baud rate and parity, or a host and TCP port, into a working Link.
// The console's port page and rt8100ctl both open through it, so the two
// cannot drift apart in what "open" means (time-out, parity, queue sizes).
#pragma once

#include <string>

#include "link/link.h"

namespace rt8100 {

class TcpClient;

struct LinkSettings {
  LinkKind kind = LinkKind::kSerial;
  std::string serial_port;
  int baud = 9600;
  Parity parity = Parity::kNone;
  std::string host;
  int tcp_port = 2001;
  int timeout_ms = 3000;  // reply time-out of every transaction
};

enum class LinkOpenError {
  kNone,
  kSerialOpen,    // the port could not be opened or configured
  kSerialParity,  // the port is open and selected, but its parity is not set
  kTcpStart,      // the connect could not be started (lookup, socket)
  kTcpConnect,    // the connect did not complete within the wait
};

struct LinkOpenOutcome {
  LinkOpenError error = LinkOpenError::kNone;
  int system_error = 0;  // errno of a serial port that did not open; 0 when unknown
  bool ok() const { return error == LinkOpenError::kNone; }
};

// How long OpenLink waits for a TCP connect: the CLI waits for it; the
// console does not and learns the outcome from the client's notifications.
enum class TcpWait { kNoWait, kUntilConnected };

// Serial: opens and selects the port, sets the reply time-out and the parity.
// TCP: points the client at host:port, starts the connect and selects the
// client as the link's transport (even when the start fails, so that the
// client's error notification is what the operator sees); with
// kUntilConnected it then waits up to the time-out for the connect. The
// reason of a TCP failure comes through the client's on_error.
LinkOpenOutcome OpenLink(Link& link, TcpClient& client, const LinkSettings& settings,
                       TcpWait wait = TcpWait::kUntilConnected);

}  // namespace rt8100
