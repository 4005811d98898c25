// The controller link: one request/reply transaction at a time over a serial
// port or a TCP connection.
//
// API in brief:
// - Opening: OpenLink (link/link_open.h) opens a link from connection
//   settings, serial or TCP; the console and rt8100ctl both use it.
//   OpenSerialLink / UseTcpLink / UseTransport are the pieces it is built of.
// - Listeners: AddListener / RemoveListener register any number of
//   FrameTrace listeners (the direct-command page, the CLI's --trace, a
//   capture file). Every listener sees every exchange, in the order added.
//   A listener must stay alive until it is removed.
// - Requests are values (link/request.h): a Request is the address, CID2 and
//   INFO bytes; EncodeRequest / ParseReplyFrame are the pure framing
//   functions; Transact(request) returns an Outcome (result and reply INFO).
//   The link keeps no request or reply buffer between transactions.
// - Transactions: Transact / DirectCommand run one exchange. A second one
//   started while the first is still under way (a handler re-entered from an
//   event loop the first one lets run, or another thread) is refused at once
//   with kResultLinkBusy (-4) and touches neither the line nor the listeners.
//
// A Link is the single instance of the line's state (selected transport,
// reply time-out, listeners). The program owns one and passes it by reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/frame_trace.h"
#include "link/request.h"
#include "link/result_codes.h"
#include "link/serial_port.h"
#include "link/transport.h"
#include "link/transports.h"

namespace rt8100 {

class TcpClient;

// CommandResult and its named codes: link/result_codes.h.

enum class LinkKind { kNone = 0, kSerial = 1, kTcp = 2 };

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
  CommandResult result = kResultCheckFailed;
  std::string frame;       // the request frame sent
  std::string reply;       // the reply text as handed over; empty on a link failure
  std::string reply_data;  // INFO of the reply; empty unless result >= 0
};

class Link {
 public:
  static constexpr int kDefaultSerialTimeout = 500;

  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  LinkKind kind() const { return kind_; }
  int reply_timeout() const { return reply_timeout_; }
  // The line's name whoever opened it (link/controller_identity.h): the
  // controllers on it are this name plus their address. Set by OpenLink;
  // empty for a transport selected otherwise (a test's), which then keeps
  // its records where records of an unknown line go.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Adding a listener twice has no effect; removing one not added neither.
  void AddListener(FrameTrace& listener);
  void RemoveListener(FrameTrace& listener);
  bool busy() const { return busy_.load(); }
  void SetExchangeRunner(ExchangeRunner* runner) { runner_ = runner; }
  ExchangeRunner* exchange_runner() const { return runner_; }

  // --- transports ---
  // Returns true when the port is open, configured and selected.
  bool OpenSerialLink(const std::string& port_name, int baud);
  int CloseSerialLink();               // 0 or -1
  int SetSerialParity(int parity);     // 0..4; 0 or -1
  int SetSerialParity(Parity parity);  // 0 or -1
  SerialPort& serial_port() { return serial_port_; }
  void UseTcpLink(TcpClient& client, int timeout_ms);
  void SetReplyTimeout(int timeout_ms) { reply_timeout_ = timeout_ms; }
  // Selects any transport (tests, other backends); kind is what kind() reports.
  void UseTransport(Transport& transport, LinkKind kind);

  // --- the line's health, for jobs that must not run on against a dead line ---
  // The selected transport's line failed or its far end closed it.
  bool line_lost() const { return transport_ != nullptr && transport_->Lost(); }
  // Exchanges in a row that brought no valid reply frame (0 after one that did).
  int exchanges_without_reply() const { return exchanges_without_reply_.load(); }
  // Milliseconds since the last valid reply frame, or since the link was
  // selected when none has come yet.
  long long SilentForMs() const;
  // Milliseconds since the first of the exchanges in a row without a reply
  // was sent; 0 while the last exchange had its reply.
  long long UnansweredForMs() const;

  // --- transactions ---
  // Frames the request, sends it, reads the reply past one echo and checks
  // it. The outcome's result is the reply's RTN, kResultLinkFailure when
  // nothing usable was sent or no frame came back in time, kResultCheckFailed
  // when the reply failed its checks (also with no transport selected), or
  // kResultLinkBusy.
  Outcome Transact(const Request& request);
  // The direct-command tab's exchange: a body of hex text as typed (see
  // EncodeRequestBody). A link failure or a failed check gives
  // kResultCheckFailed; listeners are not told a start.
  DirectResult DirectCommand(const std::string& body);

 private:
  // Encodes the body and tells the listeners the request.
  std::string FrameAndTell(std::string_view body);
  // Sends the frame and reads the reply, reading past one echo of the
  // request; through the runner when there is one.
  bool Exchange(const std::string& frame, std::string& reply);
  bool ExchangeHere(const std::string& frame, std::string& reply);
  // Checks the reply and tells the listeners the raw and the accepted reply.
  ParsedReply ParseAndTell(const std::string& reply);

  void Selected();
  // sent_ms: when the exchange's request was sent.
  void Counted(bool replied, long long sent_ms);

  std::string name_;

  LinkKind kind_ = LinkKind::kNone;
  std::atomic<int> exchanges_without_reply_{0};
  std::atomic<long long> last_heard_ms_{0};
  std::atomic<long long> first_unanswered_ms_{0};
  int reply_timeout_ = kDefaultSerialTimeout;
  template <typename F>
  void Notify(F&& call) {
    for (FrameTrace* listener : listeners_) call(*listener);
  }

  std::vector<FrameTrace*> listeners_;
  std::atomic<bool> busy_{false};
  ExchangeRunner* runner_ = nullptr;

  SerialPort serial_port_;
  SerialTransport serial_transport_{serial_port_};
  std::unique_ptr<TcpTransport> tcp_transport_;
  Transport* transport_ = nullptr;
};

}  // namespace rt8100
