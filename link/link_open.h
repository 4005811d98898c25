// Opening a link from connection settings: the one place that turns a port
// name, baud rate and parity, or a host and TCP port, into a working Link.
// The console's port page and rt8100ctl both open through it, so the two
// cannot drift apart in what "open" means (time-out, parity, queue sizes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/link.h"

namespace rt8100 {

class TcpClient;

// The reply time-out of a link whose settings name none: the command line's
// --timeout, the port tab's "超时" field and a site file's lines start here.
inline constexpr int kDefaultReplyTimeoutMs = 3000;

// What is recorded of the frames a link carries. Off unless asked: a trace
// or a capture file with the passwords in it is a leak waiting to happen.
struct LinkRecording {
  bool trace = false;            // every frame on stderr, with its fields
  std::string capture;           // the file every frame is appended to; empty: none
  bool capture_secrets = false;  // the log-on and password frames kept in clear
  bool operator==(const LinkRecording&) const = default;
};

// One connection to a controller, as every front end describes it.
struct LinkSettings {
  LinkKind kind = LinkKind::kSerial;
  std::string serial_port;
  int baud = 9600;
  Parity parity = Parity::kNone;
  std::string host;
  int tcp_port = 2001;
  // The reply time-out of every transaction. Unset when nobody named one:
  // the doctor's probes and the scan's sweep then keep their own, shorter
  // time-outs, and everything else uses kDefaultReplyTimeoutMs.
  std::optional<int> timeout_ms;
  LinkRecording recording;

  int ReplyTimeoutMs() const { return timeout_ms.value_or(kDefaultReplyTimeoutMs); }
  bool operator==(const LinkSettings&) const = default;
};

// A link option's number: decimal digits only (no sign, no blanks, no base
// prefix), within lo..hi. False leaves `value` as it was.
bool ParseNumber(std::string_view text, int lo, int hi, int& value);

// Whose words a refused option is told in. The command line (with the
// environment and rt8100ctl.ini) and the site file worded the same mistakes
// differently before they shared this parser; scripts and operators know
// those words, so each front end keeps its own.
enum class LinkOptionWords { kCommandLine, kSiteFile };

// Applies one link option given as text onto `settings`, leaving it as it
// was when the text is refused; returns why it was refused, or "" when taken.
//   "serial"          a serial port (not empty); the link becomes serial
//   "tcp"             HOST, HOST:PORT, an IPv6 address or [IPV6]:PORT; the
//                     link becomes TCP (without a port, the port stays)
//   "host"            the TCP host alone (not empty)
//   "tcp-port"        the TCP port alone, 1..65535
//   "baud"            a baud rate the serial ports support
//   "parity"          none, odd, even, mark or space
//   "parity-number"   the same as its number 0..4, as console.ini keeps it
//   "timeout"         the reply time-out, 1..600000 ms
//   "trace", "capture-secrets"   flags: the text is not read
//   "capture"         the capture file (not empty)
// Numbers are decimal digits only: no sign, no blanks, no base prefix.
// An unknown name is refused too, so a typo in a caller cannot pass silently.
std::string ApplyLinkOption(std::string_view name, std::string_view text, LinkSettings& settings,
                            LinkOptionWords words = LinkOptionWords::kCommandLine);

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
// kUntilConnected it then waits up to the reply time-out for the connect. The
// reason of a TCP failure comes through the client's on_error.
LinkOpenOutcome OpenLink(Link& link, TcpClient& client, const LinkSettings& settings,
                         TcpWait wait = TcpWait::kUntilConnected);

}  // namespace rt8100
