// The line's turn-taking: requests wait in the order they arrived, and only
// one reply is on its way at a time, as on a multidrop line where a client
// hears one controller after another.
//
// When the line is free, the next waiting request is answered by the
// controllers and bent by the fault options (ReplyShaper). Its chunks then go
// out as they fall due: on the pseudo-terminal at the line's speed
// (LinePacer), written here; to a TCP client through that client's own
// bounded queue, which the server keeps. A reply that still cannot be written
// well after it was due is given up; on TCP its client is closed with it.
//
// Contract: everything runs on the server's loop thread, and times are handed
// in, never read here. The server reaches the pacer only through these calls
// and the pacer reaches TCP clients only through Clients. A call into Clients
// may close a client; the server must then call Abandon for it before the
// call returns, which the pacer relies on to stop a reply whose client went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>

#include "sim/line.h"
#include "sim/options.h"
#include "sim/pacer.h"
#include "sim/pty_device.h"
#include "sim/reply_shaper.h"

namespace rt8100::sim {

class ReplyPacer {
 public:
  // The pseudo-terminal's requests and replies go by this connection number;
  // TCP clients have numbers of their own above it.
  static constexpr int kPtyConnection = 0;

  // The TCP clients, as the server keeps them.
  class Clients {
   public:
    virtual bool Connected(int connection) const = 0;
    // One more request to a controller on this connection; how many so far.
    virtual int CountRequest(int connection) = 0;
    // Hands bytes to the client's bounded output queue. False when the client
    // was closed for it.
    virtual bool QueueOutput(int connection, const std::string& bytes) = 0;
    // Hang up once the client has taken everything queued for it.
    virtual void CloseWhenFlushed(int connection) = 0;
    virtual void CloseClient(int connection) = 0;

   protected:
    ~Clients() = default;
  };

  struct Options {
    FaultOptions faults;
    int baud = 0;          // the pseudo-terminal's; TCP goes at the socket's pace
    bool echo = false;     // the pseudo-terminal repeats what its client sends
    bool verbose = false;  // trace requests and replies
  };

  ReplyPacer(ControllerLine& line, PseudoTerminal& pty, Clients& clients, Options options,
             std::ostream& log);
  ReplyPacer(const ReplyPacer&) = delete;
  ReplyPacer& operator=(const ReplyPacer&) = delete;

  // A request frame has arrived on the connection.
  void Enqueue(int connection, std::string frame, std::int64_t received_ms);
  // Something of the connection's waits or is on its way.
  bool Holds(int connection) const;
  // The connection has gone: its reply on the way stops. What it still has
  // waiting is passed over when its turn comes.
  void Abandon(int connection);
  // Drops everything of the connection, waiting or on its way.
  void Forget(int connection);

  // Answers waiting requests until one has a reply to send or none is left.
  void StartNext(std::int64_t now_ms);
  // Sends what has fallen due of the reply on its way, and finishes it.
  void Advance(std::int64_t now_us);
  // The reply on its way waits for the connection's descriptor to take more.
  bool BlockedOn(int connection) const;
  // The descriptor may take more now; a full one says so at the next write.
  void Unblock();
  // When the pacer next has something to do; none while nothing waits.
  std::optional<std::int64_t> NextWakeUs(std::int64_t now_us) const;

 private:
  struct Waiting {
    int connection;
    std::string frame;
    std::int64_t received_ms;
  };
  struct OnItsWay {
    int connection = 0;
    std::deque<ReplyChunk> chunks;
    std::size_t sent = 0;  // of the front chunk
    bool close_after = false;
    bool blocked = false;
    std::int64_t deadline_ms = 0;
  };

  void Begin(int connection, ShapedReply shaped, std::int64_t now_ms);
  void Trace(const std::string& what, const std::string& frame) const;

  ControllerLine& line_;
  PseudoTerminal& pty_;
  Clients& clients_;
  Options options_;
  std::ostream& log_;

  std::deque<Waiting> waiting_;
  ReplyShaper shaper_;
  std::optional<OnItsWay> paced_;
  LinePacer pacer_;
};

}  // namespace rt8100::sim
