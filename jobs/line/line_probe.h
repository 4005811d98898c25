// Raw exchanges for finding out what is on a line: one request written, every
// byte that comes back kept and sorted into what it was (nothing, our own
// echo, bytes that never make a frame, a frame that fails its checks, or a
// reply and whom it came from). The transaction layer folds all of these into
// one "link failure"; scan and diagnosis need them apart.
#pragma once

#include <string>

#include "link/byte_line.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"

namespace rt8100::jobs {

// A line opened for probing: the link's byte line (link/byte_line.h).
using ProbeLine = ByteLine;

// The reason a port could not be opened, from the system's error number.
enum class OpenFailure { kNone, kMissing, kBusy, kPermission, kOther };

// A serial port of its own, opened for probing.
class SerialProbeLine final : public ProbeLine {
 public:
  // Opens the port at baud and parity; on failure why() and failure() say why.
  bool Open(const std::string& name, int baud, Parity parity);
  bool Write(const std::string& bytes) override { return line_.Write(bytes); }
  bool Receive(std::string& out, int wait_ms) override { return line_.Receive(out, wait_ms); }
  void Discard() override { line_.Discard(); }
  bool SetSetting(int baud, Parity parity) override { return line_.SetSetting(baud, parity); }
  bool serial() const override { return true; }
  bool lost() const override { return line_.lost(); }
  OpenFailure failure() const { return failure_; }
  const std::string& why() const { return why_; }
  SerialPort& port() { return port_; }

 private:
  SerialPort port_;
  SerialByteLine line_{port_};
  OpenFailure failure_ = OpenFailure::kNone;
  std::string why_;
};

// Over a connected client that the caller owns.
using TcpProbeLine = TcpByteLine;

struct ProbeResult {
  enum class Kind {
    kLineGone,      // the line failed (port error, connection closed)
    kSilent,        // nothing at all came back
    kEchoOnly,      // requests came back (ours, or late echoes), nothing else
    kBytesNoFrame,  // bytes came back, never a frame
    kBadFrame,      // a frame came back that failed its checks
    kReply,         // a valid reply frame
  };
  Kind kind = Kind::kSilent;
  bool echo = false;             // a frame shaped as a request came back
  std::string raw;               // everything received
  std::string frame;             // the reply frame (kReply, kBadFrame)
  int rtn = -1;                  // kReply
  std::string info;              // kReply: INFO text
  ControllerAddress from{0, 1};  // kReply: the address the reply names
  // Milliseconds from the request's write to the first byte that was not
  // its echo; -1 when none came.
  int first_byte_ms = -1;
};

// How long a probe waits for a reply to begin, besides its whole time-out.
// An absent address costs only this window instead of a whole reply's wire
// time: the controller starts answering within its turnaround of the
// request's last byte, or not at all. On a line that echoes, the window
// starts again at the end of the echo.
struct ProbeWindow {
  int first_byte_ms = 0;  // 0: no such window (TCP, where the network sets the pace)
  int turnaround_ms = 0;  // the window after the echo's end
};

// A request frame for payload bytes, as the link frames it.
std::string ProbeRequest(ControllerAddress address, std::uint8_t cid2,
                         std::initializer_list<std::uint8_t> payload);
// The clock read: harmless on every controller.
std::string ClockReadRequest(ControllerAddress address);

// Drops what is waiting, writes request, and collects until a frame other than
// the echo of request has arrived or timeout_ms has passed.
ProbeResult Probe(ProbeLine& line, const std::string& request, int timeout_ms,
                  const ProbeWindow& window = {});

// The time `chars` characters take on the wire at `baud` with `parity`
// (start, 8 data, a parity bit when there is one, stop), rounded up.
int WireMs(int chars, int baud, Parity parity);

// Sorts received bytes as Probe does (exposed for tests and capture reading).
ProbeResult Classify(const std::string& request, const std::string& received);

// The time a clock read and its reply take on the wire at baud, 10 bits a
// character, plus a margin for the controller to answer; what a probe waits
// for before it calls an address silent.
int WireTimeoutMs(int baud);

// "9600 baud, parity none"
std::string SettingText(int baud, Parity parity);

}  // namespace rt8100::jobs
