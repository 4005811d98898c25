// Raw exchanges for finding out what is on a line: one request written, every
// byte that comes back kept and sorted into what it was (nothing, our own
// echo, bytes that never make a frame, a frame that fails its checks, or a
// reply and whom it came from). The transaction layer folds all of these into
// one "link failure"; scan and diagnosis need them apart.
#pragma once

#include <string>

#include "link/link.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"

namespace rt8100::jobs {

// A line opened for probing. Receive appends what arrives within wait_ms and
// is false once the line is gone; Discard drops unread input; SetSetting
// changes the serial line's baud rate and parity (false on TCP).
class ProbeLine {
 public:
  virtual ~ProbeLine() = default;
  virtual bool Write(const std::string& bytes) = 0;
  virtual bool Receive(std::string& out, int wait_ms) = 0;
  virtual void Discard() = 0;
  virtual bool SetSetting(int baud, int parity) = 0;
  virtual bool serial() const = 0;
};

// The reason a port could not be opened, from the system's error number.
enum class OpenFailure { kNone, kMissing, kBusy, kPermission, kOther };

class SerialProbeLine final : public ProbeLine {
 public:
  // Opens the port at baud and parity; on failure why() and failure() say why.
  bool Open(const std::string& name, int baud, int parity);
  bool Write(const std::string& bytes) override;
  bool Receive(std::string& out, int wait_ms) override;
  void Discard() override;
  bool SetSetting(int baud, int parity) override;
  bool serial() const override { return true; }
  OpenFailure failure() const { return failure_; }
  const std::string& why() const { return why_; }
  SerialPort& port() { return port_; }

 private:
  SerialPort port_;
  OpenFailure failure_ = OpenFailure::kNone;
  std::string why_;
};

// Over a connected client that the caller owns.
class TcpProbeLine final : public ProbeLine {
 public:
  explicit TcpProbeLine(TcpClient& client) : client_(client) {}
  bool Write(const std::string& bytes) override { return client_.Send(bytes); }
  bool Receive(std::string& out, int wait_ms) override { return client_.Receive(out, wait_ms); }
  void Discard() override { client_.DiscardInput(); }
  bool SetSetting(int, int) override { return false; }
  bool serial() const override { return false; }

 private:
  TcpClient& client_;
};

struct ProbeResult {
  enum class Kind {
    kLineGone,     // the line failed (port error, connection closed)
    kSilent,       // nothing at all came back
    kEchoOnly,     // our own request came back, nothing else
    kBytesNoFrame, // bytes came back, never a frame
    kBadFrame,     // a frame came back that failed its checks
    kReply,        // a valid reply frame
  };
  Kind kind = Kind::kSilent;
  bool echo = false;
  std::string raw;               // everything received
  std::string frame;             // the reply frame (kReply, kBadFrame)
  int rtn = -1;                  // kReply
  std::string info;              // kReply: INFO text
  ControllerAddress from{0, 1};  // kReply: the address the reply names
};

// A request frame for payload bytes, as the link frames it.
std::string ProbeRequest(ControllerAddress address, std::uint8_t cid2,
                         std::initializer_list<std::uint8_t> payload);
// The clock read: harmless on every controller.
std::string ClockReadRequest(ControllerAddress address);

// Drops what is waiting, writes request, and collects until a frame other than
// the echo of request has arrived or timeout_ms has passed.
ProbeResult Probe(ProbeLine& line, const std::string& request, int timeout_ms);

// Sorts received bytes as Probe does (exposed for tests and capture reading).
ProbeResult Classify(const std::string& request, const std::string& received);

// The time a clock read and its reply take on the wire at baud, 10 bits a
// character, plus a margin for the controller to answer; what a probe waits
// for before it calls an address silent.
int WireTimeoutMs(int baud);

// "9600 baud, parity none"
std::string SettingText(int baud, int parity);
const char* ParityName(int parity);

}  // namespace rt8100::jobs
