/*
 * Turns command arguments into request bytes and reply text back into values. The encoders all
 * append through Byte to one vector, so the order of calls is the order on the wire, and Send and
 * Fetch copy that vector into a request. ReplyCursor moves one position forward through text it
 * does not own, so the reply must outlive the cursor and the views it returns.
 */
#include "commands/payload.h"

#include <optional>

#include "link/codec.h"
#include "link/gb2312.h"

namespace rt8100::detail {

Payload::Payload(Link& link, std::uint8_t group, std::uint8_t type)
    : link_(link), cid2_(Cid2OfGroup(group)) {
  Byte(group);
  Byte(type);
}

Payload& Payload::Byte(int value) {
  // The mask also settles negative values: -1 goes out as 0xFF.
  if (info_.size() < kMaxBytes) info_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  return *this;
}

Payload& Payload::Word(int value) {
  Byte(value & 0xFF);
  return Byte((value >> 8) & 0xFF);
}

Payload& Payload::Bcd(int value) {
  return Byte(ByteToBcd(value));
}

Payload& Payload::HexPairs(std::string_view text) {
  // Testing i + 1 keeps the loop right for empty text, where size() - 1 would wrap round; an odd
  // last character is not sent.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) Byte(HexPairToByte(text[i], text[i + 1]));
  return *this;
}

Payload& Payload::Bytes(std::string_view raw) {
  for (char c : raw) Byte(static_cast<unsigned char>(c));
  return *this;
}

Payload& Payload::Zeros(int count) {
  for (int i = 0; i < count; ++i) Byte(0);
  return *this;
}

Request Payload::ToRequest(ControllerAddress address) const {
  return Request{address, cid2_, info_};
}

CommandResult Payload::Send(ControllerAddress address) const {
  return Fetch(address).result;
}

Outcome Payload::Fetch(ControllerAddress address) const {
  return link_.Transact(ToRequest(address));
}

std::uint8_t ReplyCursor::Byte() {
  const std::string_view pair = Chars(2);
  return pair.size() == 2 ? HexPairToByte(pair[0], pair[1]) : 0;
}

int ReplyCursor::Word() {
  // The low byte needs its own statement, because C++ does not fix which operand of + is evaluated
  // first. "3412" gives 0x34 + 256 * 0x12 = 4660.
  const int low = Byte();
  return low + 256 * Byte();
}

int ReplyCursor::Bcd() {
  const std::string_view pair = Chars(2);
  return pair.empty() ? 0 : DigitPairValue(pair);
}

std::string_view ReplyCursor::Chars(std::size_t n) {
  // substr throws when its start is past the end. Advancing by what was delivered, not by n, keeps
  // at_ within the text.
  const std::string_view out = data_.substr(at_, n);
  at_ += out.size();
  return out;
}

std::string_view ReplyCursor::Rest() {
  return Chars(left());
}

std::uint8_t ReplyByte(std::string_view data, std::size_t pos) {
  // Has no range check, unlike the cursor: pos + 1 must lie inside the text.
  return HexPairToByte(data[pos], data[pos + 1]);
}

std::string CharacterBytesToText(const std::string& bytes) {
  // Half a character at the end (a name cut at its field's width) or a
  // stray byte costs that byte only, never the whole text's Chinese.
  return Gb2312ToUtf8Lenient(bytes);
}

std::string ReplyCharacters(std::string_view data, std::string_view stop_bytes) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char byte = static_cast<char>(ReplyByte(data, i));
    // With the default empty set nothing matches, so the whole text is read.
    if (stop_bytes.find(byte) != std::string_view::npos) break;
    bytes += byte;
  }
  return CharacterBytesToText(bytes);
}

bool IsDecimalText(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsUpperHexText(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace rt8100::detail
