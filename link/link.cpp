/*
 * Runs one request/reply exchange at a time over the selected transport and keeps count of how the
 * line answers. Transact and DirectCommand both claim the busy flag, frame the request, pass it
 * through Exchange and have the reply checked, telling the listeners along the way. Each exchange
 * over a transport ends in Counted, which feeds the silence and unanswered times. A transport must
 * be selected before anything reaches the wire; without one, an empty reply goes to the check.
 */
#include "link/link.h"

#include <chrono>

#include "link/codec.h"
#include "link/tcp_client.h"

namespace rt8100 {

namespace {

// Holds the link's busy flag for one transaction; a second claim while it is
// held fails instead of waiting, so a re-entered handler never blocks on
// the exchange it interrupted.
class BusyClaim {
 public:
  // exchange returns the old value, so only the caller that found false holds the claim.
  explicit BusyClaim(std::atomic<bool>& busy) : busy_(busy), held_(!busy.exchange(true)) {}
  ~BusyClaim() {
    // A refused claim must leave the flag alone, or it would release the transaction still
    // running.
    if (held_) busy_.store(false);
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  bool held_;
};

}  // namespace

// ------------------------------------------------------------------ link ---

namespace {

// The steady clock keeps the measured spans right when the system time is changed.
long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Link::Link() {
  Selected();
}
Link::~Link() = default;

// Starts the health figures afresh, so silence on an earlier line is not charged to the new one.
// first_unanswered_ms_ can stay, as it is not read while the count is 0.
void Link::Selected() {
  exchanges_without_reply_.store(0);
  last_heard_ms_.store(SteadyMs());
}

void Link::Counted(bool replied, long long sent_ms) {
  if (replied) {
    // Only the first failure in a row stores its time: requests sent at 1000, 1600 and 2200 ms
    // without a reply leave 1000 and a count of 3.
    exchanges_without_reply_.store(0);
    last_heard_ms_.store(SteadyMs());
  } else if (exchanges_without_reply_.fetch_add(1) == 0) {
    first_unanswered_ms_.store(sent_ms);
  }
}

long long Link::SilentForMs() const {
  return SteadyMs() - last_heard_ms_.load();
}

long long Link::UnansweredForMs() const {
  if (exchanges_without_reply_.load() == 0) return 0;
  return SteadyMs() - first_unanswered_ms_.load();
}

// Listeners are told apart by address. Neither adding nor removing may happen from inside a
// callback, because Notify is then iterating over this vector.
void Link::AddListener(FrameTrace& listener) {
  for (FrameTrace* l : listeners_) {
    if (l == &listener) return;
  }
  listeners_.push_back(&listener);
}

void Link::RemoveListener(FrameTrace& listener) {
  std::erase(listeners_, &listener);
}

std::string Link::FrameAndTell(std::string_view body) {
  std::string frame = EncodeRequestBody(body);
  if (!listeners_.empty()) {
    const RequestFields f = SplitRequestBody(body);
    Notify([&](FrameTrace& l) { l.TraceRequest(f.cid2, f.group, f.type, f.args, frame); });
  }
  return frame;
}

ParsedReply Link::ParseAndTell(const std::string& reply) {
  // The raw text is told before the check, so listeners also see replies that are rejected.
  Notify([&](FrameTrace& l) { l.TraceRawReply(reply); });
  ParsedReply parsed = ParseReplyFrame(reply);
  if (parsed.result >= 0) {
    Notify([&](FrameTrace& l) { l.TraceReply(parsed.rtn_text, parsed.data); });
  }
  return parsed;
}

bool Link::OpenSerialLink(const std::string& port_name, int baud) {
  if (serial_port_.IsOpen()) serial_port_.Close();
  if (!serial_port_.Open(port_name, baud)) return false;
  reply_timeout_ = kDefaultSerialTimeout;
  if (!serial_port_.SetQueueSizes(200, 300)) return false;
  serial_transport_.BeginTransaction();
  // kind_ and transport_ change only once the port is open and its queues are set; a failure
  // before this leaves the earlier selection in place.
  kind_ = LinkKind::kSerial;
  transport_ = &serial_transport_;
  Selected();
  return true;
}

int Link::CloseSerialLink() {
  return serial_port_.Close() ? 0 : -1;
}

int Link::SetSerialParity(int parity) {
  const std::optional<Parity> p = ParityFromNumber(parity);
  return p ? SetSerialParity(*p) : -1;
}

int Link::SetSerialParity(Parity parity) {
  return serial_port_.SetParity(parity) ? 0 : -1;
}

void Link::UseTcpLink(TcpClient& client, int timeout_ms) {
  // This destroys the previous TcpTransport, so it must not run while an exchange is using it;
  // transport_ is pointed at the new one below.
  tcp_transport_ = std::make_unique<TcpTransport>(client);
  reply_timeout_ = timeout_ms;
  kind_ = LinkKind::kTcp;
  transport_ = tcp_transport_.get();
  Selected();
}

// The link does not own this transport, which must outlive its use here. The reply time-out stays
// as it was.
void Link::UseTransport(Transport& transport, LinkKind kind) {
  kind_ = kind;
  transport_ = &transport;
  Selected();
}

bool Link::Exchange(const std::string& frame, std::string& reply) {
  if (runner_ != nullptr) {
    // The lambda refers to the caller's frame and reply, which holds because Run returns only
    // after the exchange has. TraceEcho and TraceNoReply then come on the thread the runner chose.
    return runner_->Run([&] { return ExchangeHere(frame, reply); }, reply_timeout_);
  }
  return ExchangeHere(frame, reply);
}

bool Link::ExchangeHere(const std::string& frame, std::string& reply) {
  const auto no_reply = [this] {
    Notify([](FrameTrace& l) { l.TraceNoReply(); });
    return false;
  };
  if (!transport_->WriteFrame(frame)) return no_reply();
  if (!transport_->ReadFrame(reply, reply_timeout_)) return no_reply();
  // A frame shaped as a request is an echo (ours, or a late one of an
  // earlier request), never a reply: read past it, on TCP too (a serial
  // server in front of an echoing bus). The reads are bounded: each waits at
  // most the time-out, and an echo is read past at most twice.
  for (int echoes = 0; IsRequestShaped(reply); ++echoes) {
    // A third request-shaped frame in a row ends the exchange. With a 500 ms time-out the three
    // reads wait at most 1500 ms together.
    if (echoes == 2) return no_reply();
    Notify([&](FrameTrace& l) { l.TraceEcho(reply); });
    if (!transport_->ReadFrame(reply, reply_timeout_)) return no_reply();
  }
  return true;
}

Outcome Link::Transact(const Request& request) {
  const BusyClaim claim(busy_);
  if (!claim.held()) return {kResultLinkBusy, {}};
  if (transport_) transport_->BeginTransaction();
  Notify([](FrameTrace& l) { l.TraceStart(); });
  const long long sent = SteadyMs();
  const std::string frame = FrameAndTell(request.Body());
  std::string reply;
  if (transport_ && !Exchange(frame, reply)) {
    Counted(false, sent);
    return {kResultLinkFailure, {}};
  }
  ParsedReply parsed = ParseAndTell(reply);
  // A reply that fails its check counts as unanswered, while any accepted RTN counts as an answer,
  // even one reporting an error.
  if (transport_) Counted(parsed.result >= 0, sent);
  return {parsed.result, std::move(parsed.data)};
}

DirectResult Link::DirectCommand(const std::string& body) {
  DirectResult out;
  const BusyClaim claim(busy_);
  if (!claim.held()) {
    out.result = kResultLinkBusy;
    return out;
  }
  if (transport_) transport_->BeginTransaction();
  const long long sent = SteadyMs();
  out.frame = FrameAndTell(body);
  std::string reply;
  if (transport_ && !Exchange(out.frame, reply)) {
    Counted(false, sent);
    return out;
  }
  // Copied only after a successful exchange: a failed one may leave an echo in the local reply,
  // and out.reply must then stay empty.
  out.reply = reply;
  ParsedReply parsed = ParseAndTell(reply);
  if (transport_) Counted(parsed.result >= 0, sent);
  out.result = parsed.result;
  out.reply_data = std::move(parsed.data);
  return out;
}

}  // namespace rt8100
