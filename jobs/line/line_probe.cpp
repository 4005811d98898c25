#include "jobs/line/line_probe.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/codec.h"

namespace rt8100::jobs {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lengths of the clock read's request and reply frames, in characters.
constexpr int kClockRequestChars = 24;
constexpr int kClockReplyChars = 34;
// What a controller takes to start answering, and the scheduling slack of a
// loaded desktop on top of it.
constexpr int kAnswerMarginMs = 60;

// Whether two frames carry the same ADR and CID1.
bool SameAddress(const std::string& a, const std::string& b) {
  return a.size() >= 7 && b.size() >= 7 && a.compare(3, 4, b, 3, 4) == 0;
}

}  // namespace

bool SerialProbeLine::Open(const std::string& name, int baud, Parity parity) {
  failure_ = OpenFailure::kNone;
  why_.clear();
  errno = 0;
  if (!port_.Open(name, baud)) {
    const int e = errno;
    why_ = e != 0 ? std::strerror(e) : "cannot be configured";
    failure_ = e == ENOENT || e == ENODEV || e == ENXIO ? OpenFailure::kMissing
               : e == EBUSY || e == EWOULDBLOCK         ? OpenFailure::kBusy
               : e == EACCES || e == EPERM              ? OpenFailure::kPermission
                                                        : OpenFailure::kOther;
    port_.Close();
    return false;
  }
  if (!SetSetting(baud, parity)) {
    failure_ = OpenFailure::kOther;
    why_ = "the line settings were refused";
    port_.Close();
    return false;
  }
  return true;
}

std::string ProbeRequest(ControllerAddress address, std::uint8_t cid2,
                         std::initializer_list<std::uint8_t> payload) {
  return EncodeRequest(Request{address, cid2, std::vector<std::uint8_t>(payload)});
}

std::string ClockReadRequest(ControllerAddress address) {
  return ProbeRequest(address, kCid2Read, {0xF2, 0xE0, 0x00});
}

ProbeResult Classify(const std::string& request, const std::string& received) {
  ProbeResult r;
  r.raw = received;
  std::string rest;  // what is left once the frames are cut out
  std::string first_other;
  std::size_t at = 0;
  while (at < received.size()) {
    const auto soi = received.find('~', at);
    if (soi == std::string::npos) {
      rest += received.substr(at);
      break;
    }
    rest += received.substr(at, soi - at);
    // A "~" before the carriage return starts the frame again.
    const auto eoi = received.find('\r', soi);
    const auto next_soi = received.find('~', soi + 1);
    if (eoi == std::string::npos) {
      rest += received.substr(soi);
      break;
    }
    if (next_soi != std::string::npos && next_soi < eoi) {
      rest += received.substr(soi, next_soi - soi);
      at = next_soi;
      continue;
    }
    const std::string frame = received.substr(soi, eoi - soi + 1);
    // Our request, or any frame shaped as one (a late echo of an earlier
    // probe), is an echo: never a reply, whatever address it names.
    if (frame == request || IsRequestShaped(frame)) {
      r.echo = true;
    } else if (first_other.empty() ||
               (!SameAddress(first_other, request) && SameAddress(frame, request))) {
      // The asked address's own answer wins over a stray frame before it.
      first_other = frame;
    }
    at = eoi + 1;
  }
  if (!first_other.empty()) {
    r.frame = first_other;
    ParsedReply parsed = ParseReplyFrame(first_other);
    if (parsed.result < 0) {
      r.kind = ProbeResult::Kind::kBadFrame;
      return r;
    }
    r.kind = ProbeResult::Kind::kReply;
    r.rtn = parsed.result;
    r.info = std::move(parsed.data);
    r.from = parsed.from;
    return r;
  }
  if (!rest.empty()) {
    r.kind = ProbeResult::Kind::kBytesNoFrame;
  } else {
    r.kind = r.echo ? ProbeResult::Kind::kEchoOnly : ProbeResult::Kind::kSilent;
  }
  return r;
}

ProbeResult Probe(ProbeLine& line, const std::string& request, int timeout_ms,
                  const ProbeWindow& window) {
  // Whatever is waiting now answers something earlier (a late reply to the
  // address before): it must never be taken for this address's answer.
  line.Discard();
  ProbeResult gone;
  gone.kind = ProbeResult::Kind::kLineGone;
  if (!line.Write(request)) return gone;
  std::string received;
  const std::int64_t written = NowMs();
  const std::int64_t deadline = written + timeout_ms;
  std::int64_t first_byte_deadline =
      window.first_byte_ms > 0 ? written + window.first_byte_ms : deadline;
  bool echo_done = false;
  int first_byte_ms = -1;
  for (;;) {
    const std::int64_t now = NowMs();
    const std::int64_t left =
        (first_byte_ms < 0 ? std::min(deadline, first_byte_deadline) : deadline) - now;
    if (left <= 0) break;
    if (!line.Receive(received, static_cast<int>(std::min<std::int64_t>(left, 20)))) {
      gone.raw = received;
      return gone;
    }
    if (first_byte_ms < 0 && !received.empty()) {
      // The echo is a prefix of the request; anything past or beside it is
      // the reply beginning.
      const std::size_t echoed = std::min(received.size(), request.size());
      if (received.compare(0, echoed, request, 0, echoed) != 0 ||
          received.size() > request.size()) {
        first_byte_ms = static_cast<int>(NowMs() - written);
      } else if (received.size() == request.size() && !echo_done && window.first_byte_ms > 0) {
        echo_done = true;
        first_byte_deadline = std::max(first_byte_deadline, NowMs() + window.turnaround_ms);
      }
    }
    if (received.size() > 16384) break;  // a flood is answer enough
    if (received.find('\r') != std::string::npos) {
      // Done at the asked address's answer; a frame from elsewhere may be a
      // late one, with the real answer still to come.
      const ProbeResult so_far = Classify(request, received);
      if ((so_far.kind == ProbeResult::Kind::kReply ||
           so_far.kind == ProbeResult::Kind::kBadFrame) &&
          SameAddress(so_far.frame, request)) {
        ProbeResult done = so_far;
        done.first_byte_ms = first_byte_ms;
        return done;
      }
    }
  }
  ProbeResult r = Classify(request, received);
  r.first_byte_ms = first_byte_ms;
  return r;
}

int WireMs(int chars, int baud, Parity parity) {
  if (baud <= 0) return 0;
  const long bits = static_cast<long>(chars) * (parity == Parity::kNone ? 10 : 11);
  return static_cast<int>((bits * 1000 + baud - 1) / baud);
}

int WireTimeoutMs(int baud) {
  if (baud <= 0) return kAnswerMarginMs * 2;
  return (kClockRequestChars + kClockReplyChars) * 10 * 1000 / baud + kAnswerMarginMs;
}

std::string SettingText(int baud, Parity parity) {
  return std::to_string(baud) + " baud, parity " + ParityName(parity);
}

}  // namespace rt8100::jobs
