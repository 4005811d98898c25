// The controller link: one request/reply transaction at a time over a serial
// port or a TCP connection.
//
// A Link is the single instance of the transaction state (payload buffer,
// request and reply texts, selected transport, reply time-out). The program
// owns one and passes it by reference; it has no lock and relies on exactly
// one transaction at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "link/frame_trace.h"
#include "link/serial_port.h"
#include "link/transport.h"
#include "link/transports.h"

namespace rt8100 {

class TcpClient;

struct ControllerAddress {
  int group = 0;  // network group, 0..15
  int id = 1;     // network ID, 1..254
};

// 0 accepted; 1..255 the controller's return code; -1 link failure;
// -2 record restore failure; -3 argument, reply or length check.
using CommandResult = int;

enum class LinkKind { kNone = 0, kSerial = 1, kTcp = 2 };

// CID2 of each command group.
inline constexpr std::uint8_t kCid2LogOn = 0x48;
inline constexpr std::uint8_t kCid2Set = 0x49;
inline constexpr std::uint8_t kCid2Read = 0x4A;

// ",错误号:<code>" followed by the text of the code when it has one.
std::string ResultCodeText(int code);

// Runs the wire part of a transaction: writing the request and waiting for
// the reply. Without one the wait happens on the calling thread. A window
// installs one that waits off its own thread and keeps its event loop going
// meanwhile, so that it paints and can say what it waits for.
class ExchangeRunner {
 public:
  virtual ~ExchangeRunner() = default;
  // Calls exchange exactly once, on any thread, and returns its result only
  // after it has returned. timeout_ms: the reply time-out of one read, for
  // telling the time left.
  virtual bool Run(const std::function<bool()>& exchange, int timeout_ms) = 0;
};

struct DirectResult {
  CommandResult result = -3;
  std::string frame;       // the request frame sent
  std::string reply;       // the reply text as handed over; empty on a link failure
  std::string reply_data;  // INFO of the last accepted reply; ignore unless result >= 0
};

class Link {
 public:
  static constexpr int kMaxPayload = 64;
  static constexpr int kDefaultSerialTimeout = 500;

  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // --- transaction state (read-only outside the link, except the payload) ---
  std::array<std::uint8_t, kMaxPayload> payload{};  // group, type, arguments
  const std::string& request_body() const { return request_body_; }
  const std::string& request_frame() const { return request_frame_; }
  const std::string& reply_text() const { return reply_text_; }
  const std::string& reply_data() const { return reply_data_; }
  LinkKind kind() const { return kind_; }
  int reply_timeout() const { return reply_timeout_; }

  void SetTrace(FrameTrace* trace) { trace_ = trace; }
  void SetExchangeRunner(ExchangeRunner* runner) { runner_ = runner; }
  ExchangeRunner* exchange_runner() const { return runner_; }
  FrameTrace* trace() const { return trace_; }

  // --- frames ---
  // Body := group, ID, CID2 and payload bytes 0..count-1 as hex text.
  void BuildCommandBody(ControllerAddress address, std::uint8_t cid2, int count);
  // Copies bytes to the front of the payload; returns how many were copied.
  int SetPayload(std::initializer_list<std::uint8_t> bytes);
  void SetRequestBody(const std::string& body) { request_body_ = body; }
  void BuildRequestFrame();
  // Validates reply_text; sets reply_data and returns RTN, or -3.
  int ParseReply();
  void SetReplyText(const std::string& text) { reply_text_ = text; }

  // --- transports ---
  // Returns true when the port is open, configured and selected.
  bool OpenSerialLink(const std::string& port_name, int baud);
  int CloseSerialLink();  // 0 or -1
  int SetSerialParity(int parity);  // 0..4; 0 or -1
  SerialPort& serial_port() { return serial_port_; }
  void UseTcpLink(TcpClient& client, int timeout_ms);
  void SetReplyTimeout(int timeout_ms) { reply_timeout_ = timeout_ms; }
  // Selects any transport (tests, other backends); kind is what kind() reports.
  void UseTransport(Transport& transport, LinkKind kind);

  // --- transactions ---
  CommandResult Transact();
  DirectResult DirectCommand(const std::string& body);

 private:
  // Sends the frame and reads the reply, reading past one echo of the request;
  // through the runner when there is one.
  bool Exchange();
  bool ExchangeHere();

  std::string request_body_;
  std::string request_frame_;
  std::string reply_text_;
  std::string reply_data_;
  LinkKind kind_ = LinkKind::kNone;
  int reply_timeout_ = kDefaultSerialTimeout;
  FrameTrace* trace_ = nullptr;
  ExchangeRunner* runner_ = nullptr;

  SerialPort serial_port_;
  SerialTransport serial_transport_{serial_port_};
  std::unique_ptr<TcpTransport> tcp_transport_;
  Transport* transport_ = nullptr;
};

}  // namespace rt8100
