/*
 * Cuts a character stream into request frames, checks and decodes them, and builds the reply
 * frames. RequestFrameCutter keeps an unfinished frame between calls, so a frame may arrive in
 * pieces; Next hands out finished ones in order. CheckRequestFrame turns such a frame into
 * address, command and payload bytes, or into a fault code with the address still filled in for
 * the reply.
 */
#include "sim/frame.h"

#include "link/codec.h"

namespace rt8100::sim {

namespace {

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool AllUpperHex(std::string_view text) {
  for (char c : text) {
    if (!IsUpperHex(c)) return false;
  }
  return true;
}

// Both characters must exist and have passed AllUpperHex.
std::uint8_t PairAt(std::string_view text, std::size_t at) {
  return HexPairToByte(text[at], text[at + 1]);
}

}  // namespace

void RequestFrameCutter::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '~') {
      // A "~" always starts afresh, dropping any unfinished frame before it.
      partial_.assign(1, c);
      in_frame_ = true;
      continue;
    }
    if (!in_frame_) continue;
    partial_ += c;
    if (c == '\r') {
      frames_.push_back(std::move(partial_));
      partial_.clear();
      in_frame_ = false;
    } else if (partial_.size() > kMaxFrameChars) {
      // Overlong input is dropped, and everything up to the next "~" is ignored.
      partial_.clear();
      in_frame_ = false;
    }
  }
}

bool RequestFrameCutter::Next(std::string& frame) {
  if (next_ >= frames_.size()) return false;
  frame = std::move(frames_[next_++]);
  // The list is emptied only once all frames are handed out, which keeps next_ valid until then.
  if (next_ == frames_.size()) {
    frames_.clear();
    next_ = 0;
  }
  return true;
}

std::optional<CheckedRequest> CheckRequestFrame(std::string_view frame) {
  // Positions below are 0-based: frame[0] is "~", the carriage return last.
  const std::size_t length = frame.size();
  // 18 is a frame with empty INFO: "~", 12 header characters, 4 of checksum and the carriage
  // return.
  if (length < 18 || frame[0] != '~' || frame[length - 1] != '\r') return std::nullopt;
  const std::string_view adr = frame.substr(3, 2);
  const std::string_view cid1 = frame.substr(5, 2);
  if (!AllUpperHex(adr) || !AllUpperHex(cid1)) return std::nullopt;
  const std::uint8_t cid1_byte = PairAt(cid1, 0);
  // The low half is the group: 0x83 addresses group 3.
  if ((cid1_byte & 0xF0) != 0x80) return std::nullopt;

  CheckedRequest req;
  req.address = ControllerAddress{cid1_byte & 0x0F, PairAt(adr, 0)};

  // VER, then CHKSUM over VER .. INFO, then LENGTH: the order in which the
  // return codes are numbered.
  if (frame.substr(1, 2) != "10") {
    req.fault = 1;
    return req;
  }
  // Leaves out six characters: "~", the four checksum digits and the carriage return.
  const std::string_view summed = frame.substr(1, length - 6);
  const std::string_view chksum = frame.substr(length - 5, 4);
  if (!AllUpperHex(chksum) ||
      FrameChecksum(summed) != PairAt(chksum, 0) * 256 + PairAt(chksum, 2)) {
    req.fault = 2;
    return req;
  }
  const std::string_view len_field = frame.substr(9, 4);
  const std::size_t info_length = length - 18;
  if (!AllUpperHex(len_field) || LengthField(static_cast<int>(info_length)) != len_field ||
      info_length > 4095) {
    req.fault = 3;
    return req;
  }
  const std::string_view cid2 = frame.substr(7, 2);
  const std::string_view info = frame.substr(13, info_length);
  if (!AllUpperHex(cid2) || !AllUpperHex(info) || info_length % 2 != 0) {
    req.fault = 6;
    return req;
  }
  req.cid2 = PairAt(cid2, 0);
  req.payload.reserve(info_length / 2);
  for (std::size_t i = 0; i < info_length; i += 2) req.payload.push_back(PairAt(info, i));
  return req;
}

std::string BuildReplyFrame(ControllerAddress address, std::uint8_t rtn,
                            const std::vector<std::uint8_t>& info) {
  // LENGTH counts characters, two per byte, and the return code takes the place of CID2.
  std::string text = HexByte(0x10) + HexByte(address.id) + HexByte(0x80 | (address.group & 0x0F)) +
                     HexByte(rtn) + LengthField(static_cast<int>(info.size() * 2)) +
                     BytesToHex(info.data(), info.size());
  const std::uint16_t sum = FrameChecksum(text);
  return "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

}  // namespace rt8100::sim
