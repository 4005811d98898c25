/*
 * Builds request frames from hex text and takes reply frames apart, checking each before its
 * fields are used. A Request becomes a body, and EncodeRequestBody adds version, address, length
 * and checksum around it. The last two functions tell echoed requests from replies by the code
 * that stands where a reply has its RTN.
 */
#include "link/request.h"

#include "link/codec.h"

namespace rt8100 {

std::string Request::Body() const {
  return HexByte(address.group) + HexByte(address.id) + HexByte(cid2) +
         BytesToHex(info.data(), info.size());
}

std::string EncodeRequestBody(std::string_view body_text) {
  std::string body(body_text);
  while (body.size() < 6) body += '0';
  const std::uint8_t group = HexPairToByte(body[0], body[1]);
  const std::uint8_t id = HexPairToByte(body[2], body[3]);
  const std::uint8_t cid2 = HexPairToByte(body[4], body[5]);
  // "00014AF2E0" has 10 characters: 5 bytes less the 3 of group, ID and CID2 leave 2, so LENID is
  // 4 characters.
  const int info_bytes = static_cast<int>(body.size() / 2) - 3;
  // LENID has 12 bits. INFO is cut to the masked length below, so the two agree even when the body
  // is too long: 2048 bytes wrap to 0 and send no INFO.
  const int lenid = (2 * info_bytes) & 0x0FFF;
  const std::string info = body.substr(6, static_cast<std::size_t>(lenid));
  // The group travels in the low four bits under a set top bit: group 3 is sent as 83.
  const std::string text = HexByte(0x10) + HexByte(id) + HexByte(0x80 | (group & 0x0F)) +
                           HexByte(cid2) + LengthField(lenid) + info;
  const std::uint16_t sum = FrameChecksum(text);
  return "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

std::string EncodeRequest(const Request& request) {
  return EncodeRequestBody(request.Body());
}

// Repeats EncodeRequestBody's padding and length arithmetic, so a listener is told what the frame
// really carries; keep the two in step.
RequestFields SplitRequestBody(std::string_view body_text) {
  std::string body(body_text);
  while (body.size() < 6) body += '0';
  const int info_bytes = static_cast<int>(body.size() / 2) - 3;
  const std::size_t lenid = static_cast<std::size_t>((2 * info_bytes) & 0x0FFF);
  const std::string info = body.substr(6, lenid);
  RequestFields f;
  f.cid2 = body.substr(4, 2);
  f.group = info.substr(0, 2);
  // The size test comes first because substr throws when it starts beyond the end, as it would on
  // an empty INFO.
  f.type = info.size() >= 4 ? info.substr(2, 2) : std::string();
  f.args = lenid > 4 ? info.substr(4) : std::string();
  return f;
}

ParsedReply ParseReplyFrame(std::string_view text) {
  ParsedReply out;
  const auto soi = text.find('~');
  if (soi == std::string_view::npos) return out;
  const std::string_view t = text.substr(soi);
  const std::size_t len = t.size();
  // A frame with empty INFO has 18 characters: 13 up to LENGTH's end, 4 of CHKSUM and EOI. The
  // text must end with the frame, as CHKSUM is found from the end.
  if (len < 18) return out;
  // Positions below are 0-based: "~" at 0, CHKSUM at len-5 .. len-2, EOI at len-1.
  const unsigned received =
      HexPairToByte(t[len - 5], t[len - 4]) * 256u + HexPairToByte(t[len - 3], t[len - 2]);
  if (FrameChecksum(t.substr(1, len - 6)) != received) return out;
  const int n1 = DigitPairValue(t.substr(9, 1));
  const int n2 = DigitPairValue(t.substr(10, 1));
  const int n3 = DigitPairValue(t.substr(11, 1));
  const int n4 = DigitPairValue(t.substr(12, 1));
  // The check nibble brings the digit sum to a multiple of 16: for LENID 004 it is C, as 12 + 4 =
  // 16.
  if ((n1 + n2 + n3 + n4) % 16 != 0) return out;
  const std::size_t info_len = len - 18;
  if (static_cast<std::size_t>(n2 * 256 + n3 * 16 + n4) != info_len) return out;
  const std::string_view info = t.substr(13, info_len);
  for (char c : info) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return out;
  }
  // Filled only after the last check, so each early return still holds kResultCheckFailed and no
  // data.
  out.result = HexPairToByte(t[7], t[8]);
  out.data = std::string(info);
  out.rtn_text = std::string(t.substr(7, 2));
  out.from.id = HexPairToByte(t[3], t[4]);
  out.from.group = HexPairToByte(t[5], t[6]) & 0x0F;
  return out;
}

bool IsRequestShaped(std::string_view frame) {
  const auto soi = frame.find('~');
  if (soi == std::string_view::npos || frame.size() - soi < 18) return false;
  const std::uint8_t code = HexPairToByte(frame[soi + 7], frame[soi + 8]);
  // Comparing with the re-encoded code demands uppercase: "4a" does not pass for "4A".
  return (code == kCid2LogOn || code == kCid2Set || code == kCid2Read) &&
         frame.substr(soi + 7, 2) == HexByte(code);
}

bool OnlyRequestFrames(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != '~') return false;
    const auto eoi = bytes.find('\r', at);
    if (eoi == std::string_view::npos) return false;
    const std::string_view frame = bytes.substr(at, eoi - at + 1);
    // A second "~" means a frame was cut off by another, so the bytes are not whole frames.
    if (frame.find('~', 1) != std::string_view::npos || !IsRequestShaped(frame)) return false;
    at = eoi + 1;
  }
  return true;
}

}  // namespace rt8100
