#include "cardissuer/card_issuer.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>

#include "commands/records.h"

namespace rt8100 {

int OpenCardIssuer(CardIssuerPort& issuer, const std::string& port_name, int baud) {
  if (issuer.port_.IsOpen()) CloseCardIssuer(issuer);
  if (!issuer.port_.Open(port_name, baud)) return -1;
  if (!issuer.port_.SetQueueSizes(100, 100)) return -1;
  issuer.carry_over_.clear();
  // Callers test the handle for >= 1; descriptor 0 is a valid port too.
  return std::max(issuer.port_.fd(), 1);
}

int CloseCardIssuer(CardIssuerPort& issuer) {
  // Nothing held is nothing closed: "断开端口" before any connect reports a
  // failure rather than a close that never happened.
  if (!issuer.port_.IsOpen()) return -1;
  // The port was opened for exclusive use. A pseudo-terminal keeps that mark
  // after its last close for as long as its other end is open, so without
  // giving it back here the next open of the same port (an emulated issuer)
  // would be refused as busy.
  ::ioctl(issuer.port_.fd(), TIOCNXCL);
  return issuer.port_.Close() ? 0 : -1;
}

void ReadCardIssuerLine(CardIssuerPort& issuer) {
  std::uint8_t buf[CardIssuerPort::kMaxReadBytes];
  long n = issuer.port_.IsOpen() ? issuer.port_.Read(buf, sizeof buf) : 0;
  if (n > 0)
    issuer.carry_over_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  CutIssuerLine(issuer.carry_over_, issuer.line_);
}

int DecodeCardNumber(CardIssuerPort& issuer, CardType card_type, CodeType code_type,
                     std::string& card_number) {
  if (card_type < 0 || card_type >= kCardTypeCount || code_type < 0 ||
      code_type >= kCodeTypeCount) {
    return -1;
  }
  issuer.line_.clear();
  ReadCardIssuerLine(issuer);
  if (issuer.line_.empty()) return -1;
  return DecodeIssuerLine(issuer.line_, card_type, code_type, card_number);
}

int WaitCardIssuerInput(CardIssuerPort& issuer, int timeout_ms) {
  return issuer.serial_port().WaitReadable(timeout_ms);
}

CommandResult ReadCardNumberFromController(Link& link, ControllerAddress address,
                                           std::string& card_number) {
  EventRecord record;
  CommandResult result = ReadNextRecord(link, address, record);
  if (result != 0) return result;
  card_number = record.Source;
  // Card events only; bit 7 set makes it another record, not a card event.
  switch (static_cast<RecordKind>(record.Remark)) {
    case RecordKind::kCardOpen:
    case RecordKind::kUserIdOpen:
    case RecordKind::kUnregisteredCard:
    case RecordKind::kExpiredCard:
    case RecordKind::kOutsideTime:
    case RecordKind::kWrongPassword:
      return kResultOk;
    default:
      return kResultCheckFailed;
  }
}

}  // namespace rt8100
