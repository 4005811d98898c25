// What the line carries back for one request: the controller's reply as the
// fault options bend it (dropped, delayed, echoed, corrupted, preceded by
// noise, split into pieces, garbled at the wrong speed, followed by a hang-up).
//
// Pure: a request and its answer in, chunks with the times they may be sent
// out. No descriptor is touched and no clock is read, so every fault can be
// stated without a line; the server's loop sends the chunks when they fall due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "sim/options.h"

namespace rt8100::sim {

struct ReplyChunk {
  std::string bytes;
  std::int64_t at_ms = 0;  // not to be sent before this time

  bool operator==(const ReplyChunk&) const = default;
};

// One request whose turn on the line has come.
struct ShapeInput {
  std::string request;           // the frame as it arrived
  std::int64_t received_ms = 0;  // when it arrived
  std::int64_t start_ms = 0;     // when its turn came (not before received_ms)
  bool echo = false;             // the line repeats what the client sends
  // False when the client's port is at another speed than the controllers'
  // (see ReplyShaper::Understands): nobody heard the request.
  bool understood = true;
  // The controller on the line that the request addressed, if any, and the
  // reply that controller gives (none when it owes none).
  std::optional<ControllerAddress> addressed;
  std::optional<std::string> reply;
  // TCP: requests to a controller this connection has made, this one
  // included; 0 on the pseudo-terminal, which is never hung up.
  int connection_requests = 0;
};

struct ShapedReply {
  enum class Note { kNone, kDropped, kNotUnderstood };

  std::vector<ReplyChunk> chunks;  // in the order they go out
  bool close_after = false;        // hang up once the chunks are sent
  std::string reply;               // the reply frame that goes out, for the trace
  Note note = Note::kNone;         // why no (readable) reply goes out
};

class ReplyShaper {
 public:
  explicit ReplyShaper(FaultOptions faults) : faults_(faults) {}

  // Whether controllers set to the line speed of the fault options hear a
  // client whose port is at client_baud (0: unknown).
  bool Understands(int client_baud) const;
  // Requests are counted across every connection, in the order they are
  // shaped: "every Nth" means the Nth on the line.
  ShapedReply Shape(const ShapeInput& in);

 private:
  FaultOptions faults_;
  long requests_ = 0;
  long replies_ = 0;
};

// Line noise put before a reply: bytes that can never start or end a frame.
extern const std::string kLineNoise;

}  // namespace rt8100::sim
