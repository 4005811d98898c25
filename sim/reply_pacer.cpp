/*
 * Queues request frames from the pseudo-terminal and the TCP clients, has the controller line
 * answer them one at a time, and sends each shaped reply in timed chunks. Enqueue stores a frame,
 * StartNext works through the queue until a request yields something to send, and Advance writes
 * whatever is due. NextWakeUs gives the time at which the next step is worth trying. Only one
 * reply is on its way at once, held in paced_ for all connections together, so later requests wait
 * until it is finished or dropped.
 */
#include "sim/reply_pacer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "sim/frame.h"

namespace rt8100::sim {

namespace {

constexpr std::size_t kMaxQueuedPerConnection = 64;
// A reply that cannot be written within this time after it was due (a
// client that stopped reading) is given up.
constexpr int kReplyGraceMs = 10000;

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The log-on group carries passwords in its arguments: keep them out of the
// trace, leaving the group and type visible.
std::string MaskSecrets(const std::string& frame) {
  // Masking starts at index 17 and spares the last five characters: in a 30-character frame, 17 to
  // 24 become stars.
  if (frame.size() < 18 || frame.compare(7, 2, "48") != 0) return frame;
  std::string masked = frame;
  for (std::size_t i = 13 + 4; i + 5 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

}  // namespace

// shaper_ and pacer_ read options_ rather than the moved-from parameter, so options_ must stay
// declared ahead of both in the class.
ReplyPacer::ReplyPacer(ControllerLine& line, PseudoTerminal& pty, Clients& clients, Options options,
                       std::ostream& log)
    : line_(line),
      pty_(pty),
      clients_(clients),
      options_(std::move(options)),
      log_(log),
      shaper_(options_.faults),
      pacer_(options_.baud) {}

void ReplyPacer::Trace(const std::string& what, const std::string& frame) const {
  if (options_.verbose) log_ << what << " " << Printable(MaskSecrets(frame)) << std::endl;
}

// The limit counts waiting frames, not the reply on its way: with 64 waiting, the next one is
// dropped unanswered.
void ReplyPacer::Enqueue(int connection, std::string frame, std::int64_t received_ms) {
  const auto queued = std::count_if(waiting_.begin(), waiting_.end(),
                                    [&](const Waiting& w) { return w.connection == connection; });
  // A client that floods without reading only loses its own frames.
  if (static_cast<std::size_t>(queued) >= kMaxQueuedPerConnection) return;
  waiting_.push_back(Waiting{connection, std::move(frame), received_ms});
}

bool ReplyPacer::Holds(int connection) const {
  if (paced_ && paced_->connection == connection) return true;
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Waiting& w) { return w.connection == connection; });
}

// Drops the rest of the reply on its way but keeps the connection's waiting requests; Forget drops
// both.
void ReplyPacer::Abandon(int connection) {
  if (paced_ && paced_->connection == connection) paced_.reset();
}

void ReplyPacer::Forget(int connection) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiting& w) { return w.connection == connection; }),
                 waiting_.end());
  Abandon(connection);
}

// The blocked mark stops NextWakeUs from asking for an immediate retry. Advance does not look at
// it and tries the write whenever it is called.
bool ReplyPacer::BlockedOn(int connection) const {
  return paced_ && paced_->blocked && paced_->connection == connection;
}

void ReplyPacer::Unblock() {
  if (paced_) paced_->blocked = false;
}

void ReplyPacer::StartNext(std::int64_t now_ms) {
  while (!paced_ && !waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    const bool on_pty = w.connection == kPtyConnection;
    // Skipped before the controller line sees it, so a request from a closed connection has no
    // effect there.
    if (on_pty ? pty_.master() < 0 : !clients_.Connected(w.connection)) continue;  // gone

    Trace("<-", w.frame);
    ShapeInput in;
    in.request = w.frame;
    in.received_ms = w.received_ms;
    in.start_ms = now_ms;
    in.echo = on_pty && options_.echo;
    in.understood = !on_pty || shaper_.Understands(pty_.ClientBaud());
    if (!in.understood) {
      // A frame sent at the wrong speed is not handed to the controllers; its address is looked up
      // only to tell the shaper whether one of them was meant.
      const auto req = CheckRequestFrame(w.frame);
      if (req && line_.Find(req->address) != nullptr) in.addressed = req->address;
    } else {
      const FrameOutcome out = line_.HandleFrame(w.frame, SystemNow());
      if (out.controller != nullptr) {
        in.addressed = out.controller->address;
        in.reply = out.reply;
        if (!on_pty) in.connection_requests = clients_.CountRequest(w.connection);
      }
    }
    ShapedReply shaped = shaper_.Shape(in);
    if (options_.verbose && shaped.note == ShapedReply::Note::kNotUnderstood) {
      log_ << "   (not understood: the client is at another speed)" << std::endl;
    } else if (options_.verbose && shaped.note == ShapedReply::Note::kDropped) {
      log_ << "   (no reply: --drop-every)" << std::endl;
    }
    if (!shaped.reply.empty()) Trace("->", shaped.reply);
    // A reply without chunks still goes through Begin when the connection must close, because
    // Advance does the closing.
    if (shaped.chunks.empty() && !shaped.close_after) continue;
    Begin(w.connection, std::move(shaped), now_ms);
  }
}

void ReplyPacer::Begin(int connection, ShapedReply shaped, std::int64_t now_ms) {
  OnItsWay paced;
  paced.connection = connection;
  paced.close_after = shaped.close_after;
  std::size_t bytes = 0;
  for (auto& c : shaped.chunks) {
    bytes += c.bytes.size();
    paced.chunks.push_back(std::move(c));
  }
  // With the last chunk due at 1000 ms and 96 bytes at 9600 baud, the deadline is 1000 + 100 +
  // 10000 = 11100 ms.
  const std::int64_t last = paced.chunks.empty() ? now_ms : paced.chunks.back().at_ms;
  // The grace counts from when the last byte would have left at the line's
  // speed, so a slow line is not mistaken for a client that stopped reading.
  paced.deadline_ms = last + pacer_.WireMs(bytes) + kReplyGraceMs;
  paced_ = std::move(paced);
}

void ReplyPacer::Advance(std::int64_t now_us) {
  const std::int64_t now_ms = now_us / 1000;
  while (paced_) {
    if (paced_->chunks.empty()) {
      // Copied out first, since the reset destroys the reply they are stored in.
      const int connection = paced_->connection;
      const bool close_after = paced_->close_after;
      paced_.reset();
      // Only once the client has had its last reply.
      if (close_after) clients_.CloseWhenFlushed(connection);
      return;
    }
    if (now_ms > paced_->deadline_ms) {
      log_ << "giving up a reply that could not be written in time" << std::endl;
      // The pseudo-terminal has no client connection to close, so only the reply goes.
      if (paced_->connection == kPtyConnection) {
        paced_.reset();
      } else {
        clients_.CloseClient(paced_->connection);  // which abandons the reply
      }
      return;
    }
    ReplyChunk& chunk = paced_->chunks.front();
    if (now_ms < chunk.at_ms) return;
    if (paced_->connection != kPtyConnection) {
      // A TCP client gets its bytes through its own bounded queue, so a
      // client that stops reading holds up nobody but itself.
      const std::string bytes = chunk.bytes.substr(paced_->sent);
      // The chunk is taken off before QueueOutput, which may end with paced_ empty; nothing here
      // touches the reply afterwards, and the loop tests paced_ again.
      paced_->chunks.pop_front();
      paced_->sent = 0;
      clients_.QueueOutput(paced_->connection, bytes);  // on failure the reply went with the client
      continue;
    }
    const int fd = pty_.master();
    if (fd < 0) {
      paced_.reset();
      return;
    }
    const std::size_t want =
        pacer_.Allowance(now_us, paced_->sent == 0, chunk.bytes.size() - paced_->sent);
    if (want == 0) return;
    const ssize_t n = write(fd, chunk.bytes.data() + paced_->sent, want);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        paced_->blocked = true;
        // Dropping unread bytes makes room in a full terminal. The sent count stays as it was, so
        // the next write resumes at the same byte.
        pty_.DiscardUnread();
        return;
      }
      paced_.reset();
      return;
    }
    paced_->blocked = false;
    paced_->sent += static_cast<std::size_t>(n);
    // Charges the line for the bytes actually taken, which may be fewer than were allowed.
    pacer_.Sent(static_cast<std::size_t>(n));
    // On a paced line an unfinished chunk is normal: the loop goes round and Allowance returns 0
    // until the next byte is due.
    if (paced_->sent == chunk.bytes.size()) {
      paced_->chunks.pop_front();
      paced_->sent = 0;
    } else if (!pacer_.paced()) {
      paced_->blocked = true;  // the descriptor took only part of it
      return;
    }
  }
}

std::optional<std::int64_t> ReplyPacer::NextWakeUs(std::int64_t now_us) const {
  if (!paced_) return waiting_.empty() ? std::nullopt : std::optional<std::int64_t>(now_us);
  // One millisecond past the deadline, because Advance gives up only when the time is strictly
  // greater. A blocked reply has just this wake-up until Unblock is called.
  std::int64_t wake_us = (paced_->deadline_ms + 1) * 1000;
  if (!paced_->chunks.empty() && !paced_->blocked) {
    const ReplyChunk& chunk = paced_->chunks.front();
    if (chunk.at_ms > now_us / 1000) {
      wake_us = std::min(wake_us, chunk.at_ms * 1000);
    } else if (paced_->connection == kPtyConnection && pacer_.paced()) {
      wake_us = std::min(wake_us, pacer_.NextByteUs(now_us));
    } else {
      wake_us = std::min(wake_us, now_us);
    }
  }
  return wake_us;
}

}  // namespace rt8100::sim
