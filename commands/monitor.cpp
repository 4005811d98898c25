/*
 * Builds four door commands: two that fetch status bytes and two that make the controller act.
 * Each puts a group, a type and its arguments into a payload and runs one transaction. The readers
 * check the result and then the reply length before touching an out-parameter, so a failed call
 * leaves the caller's variables as they were.
 */
#include "commands/monitor.h"

#include "commands/payload.h"
#include "link/gb2312.h"

namespace rt8100 {

using detail::Payload;

namespace {

// Both status forms share the type; the argument byte selects the form.
constexpr std::uint8_t kStatusType = 0xE7;
constexpr int kTwoByteForm = 0x00;
constexpr int kThreeByteForm = 0x03;
constexpr std::uint8_t kRemoteOpenType = 0xED;
constexpr std::uint8_t kReleaseDuressType = 0xDE;

}  // namespace

CommandResult ReadMonitorStatus(Link& link, ControllerAddress address, std::uint8_t& work_status,
                                std::uint8_t& line_status) {
  const Outcome reply = Payload(link, kReadGroup, kStatusType).Byte(kTwoByteForm).Fetch(address);
  if (!reply.ok()) return reply.result;
  // Two characters make one byte, so a full reply such as "0208" gives work status 0x02 and line
  // status 0x08.
  if (reply.data.size() != 4) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  work_status = in.Byte();
  line_status = in.Byte();
  return 0;
}

CommandResult ReadMonitorStatusWithEvent(Link& link, ControllerAddress address,
                                         std::uint8_t& work_status, std::uint8_t& line_status,
                                         std::uint8_t& event_code) {
  const Outcome reply = Payload(link, kReadGroup, kStatusType).Byte(kThreeByteForm).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() != 6) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  work_status = in.Byte();
  line_status = in.Byte();
  event_code = in.Byte();
  return 0;
}

CommandResult RemoteOpenDoor(Link& link, ControllerAddress address,
                             const std::string& operator_name) {
  // The name travels as five GB2312 bytes; cutting between whole characters
  // keeps a Chinese name from ending in half a character.
  std::string bytes = Utf8ToGb2312(PadToGb2312Width(operator_name, kOperatorNameLength));
  // Fixes the field at five bytes whatever width the conversion returned, so the payload is eight
  // bytes: group, type, 0x01 and the name.
  bytes.resize(kOperatorNameLength, ' ');
  return Payload(link, kSetGroup, kRemoteOpenType).Byte(0x01).Bytes(bytes).Send(address);
}

CommandResult ReleaseDuress(Link& link, ControllerAddress address) {
  return Payload(link, kSetGroup, kReleaseDuressType).Zeros(1).Send(address);
}

}  // namespace rt8100
