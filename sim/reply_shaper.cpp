#include "sim/reply_shaper.h"

#include <algorithm>

#include "link/codec.h"
#include "sim/frame.h"

namespace rt8100::sim {

const std::string kLineNoise("\x00\xFF\x55\xAA#noise#\x00", 12);

namespace {

void CorruptChecksum(std::string& reply) {
  const std::size_t at = reply.size() - 5;
  const int sum =
      HexPairToByte(reply[at], reply[at + 1]) * 256 + HexPairToByte(reply[at + 2], reply[at + 3]);
  const int wrong = (sum + 1) & 0xFFFF;
  reply.replace(at, 4, HexByte(wrong >> 8) + HexByte(wrong & 0xFF));
}

// What a receiver set to another speed makes of a frame: bytes with the top
// bit set, so never a "~" or a carriage return, and never a frame.
std::string Garbled(const std::string& frame) {
  std::string out = frame;
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
  return out;
}

}  // namespace

bool ReplyShaper::Understands(int client_baud) const {
  return faults_.line_baud <= 0 || client_baud == faults_.line_baud;
}

ShapedReply ReplyShaper::Shape(const ShapeInput& in) {
  const FaultOptions& f = faults_;
  ShapedReply out;
  if (in.echo) out.chunks.push_back({in.request, in.start_ms});
  const std::int64_t at = std::max(in.start_ms, in.received_ms + f.reply_delay_ms);

  if (!in.understood) {
    // The controller heard noise and its answer reaches the client as noise;
    // nothing it holds changes, and the request is not counted.
    if (in.addressed) {
      out.note = ShapedReply::Note::kNotUnderstood;
      out.chunks.push_back({Garbled(BuildReplyFrame(*in.addressed, 2, {})), at});
    }
    return out;
  }
  if (!in.addressed) return out;

  ++requests_;
  out.close_after = f.close_after > 0 && in.connection_requests >= f.close_after;
  if (f.drop_every > 0 && requests_ % f.drop_every == 0) {
    out.note = ShapedReply::Note::kDropped;
    return out;
  }
  if (!in.reply) return out;

  ++replies_;
  out.reply = f.answer_code > 0
                  ? BuildReplyFrame(*in.addressed, static_cast<std::uint8_t>(f.answer_code), {})
                  : *in.reply;
  if (f.bad_checksum_every > 0 && replies_ % f.bad_checksum_every == 0) CorruptChecksum(out.reply);
  if (f.noise_every > 0 && replies_ % f.noise_every == 0) out.chunks.push_back({kLineNoise, at});
  const int pieces = std::max(1, f.split_pieces);
  const std::string& reply = out.reply;
  for (int k = 0; k < pieces; ++k) {
    const std::size_t from = reply.size() * static_cast<std::size_t>(k) / pieces;
    const std::size_t to = reply.size() * static_cast<std::size_t>(k + 1) / pieces;
    if (to > from) {
      out.chunks.push_back(
          {reply.substr(from, to - from), at + static_cast<std::int64_t>(k) * f.split_gap_ms});
    }
  }
  return out;
}

}  // namespace rt8100::sim
