#include "commands/logon.h"

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

constexpr std::uint8_t kLogOnType = 0xE0;
constexpr std::uint8_t kLogOffType = 0xE1;
constexpr std::uint8_t kChangePasswordsType = 0xE2;
constexpr std::uint8_t kClockType = 0xE0;
constexpr std::uint8_t kModelVersionType = 0xEF;

constexpr std::size_t kClockReplyChars = 16;

bool ArePasswordsValid(const std::string& system_password, const std::string& keyboard_password) {
  return detail::IsDecimalText(system_password, 4) && detail::IsDecimalText(keyboard_password, 6);
}

}  // namespace

CommandResult LogOn(Link& link, ControllerAddress address, const std::string& system_password,
                    const std::string& keyboard_password) {
  if (!ArePasswordsValid(system_password, keyboard_password)) return kResultCheckFailed;
  return Payload(link, kLogOnGroup, kLogOnType)
      .HexPairs(system_password)
      .HexPairs(keyboard_password)
      .Send(address);
}

CommandResult LogOff(Link& link, ControllerAddress address) {
  return Payload(link, kLogOnGroup, kLogOffType).Send(address);
}

CommandResult ChangePasswords(Link& link, ControllerAddress address,
                              const std::string& system_password,
                              const std::string& keyboard_password) {
  if (!ArePasswordsValid(system_password, keyboard_password)) return kResultCheckFailed;
  Payload payload(link, kLogOnGroup, kChangePasswordsType);
  payload.HexPairs(system_password).HexPairs(keyboard_password);
  // The controller checks the five password bytes against their exclusive-or.
  std::uint8_t check = 0;
  for (int i = 2; i < 7; ++i) check ^= link.payload[static_cast<std::size_t>(i)];
  return payload.Byte(check).Send(address);
}

CommandResult SetClock(Link& link, ControllerAddress address, const Date& date,
                       const TimeOfDay& time) {
  if (!IsValidDate(date) || !IsValidTime(time)) return kResultCheckFailed;
  return Payload(link, kSetGroup, kClockType)
      .Bcd(date.year / 100)
      .Bcd(date.year % 100)
      .Bcd(date.month)
      .Bcd(date.day)
      .Bcd(IsoWeekday(date))
      .Bcd(time.hour)
      .Bcd(time.minute)
      .Bcd(time.second)
      .Send(address);
}

CommandResult ReadClock(Link& link, ControllerAddress address, Date& date, TimeOfDay& time,
                        int& weekday) {
  const CommandResult result = Payload(link, kReadGroup, kClockType).Zeros(1).Send(address);
  if (result != 0) return result;
  const std::string& data = link.reply_data();
  if (data.size() != kClockReplyChars) return kResultCheckFailed;
  Date read_date{detail::ReplyBcd(data, 0) * 100 + detail::ReplyBcd(data, 2),
                 detail::ReplyBcd(data, 4), detail::ReplyBcd(data, 6)};
  TimeOfDay read_time{detail::ReplyBcd(data, 10), detail::ReplyBcd(data, 12),
                      detail::ReplyBcd(data, 14)};
  date = IsValidDate(read_date) ? read_date : kZeroDate;
  time = IsValidTime(read_time) ? read_time : TimeOfDay{};
  weekday = detail::ReplyBcd(data, 8);
  return 0;
}

CommandResult ReadModelVersion(Link& link, ControllerAddress address, std::string& text) {
  const CommandResult result = Payload(link, kReadGroup, kModelVersionType).Send(address);
  if (result != 0) return result;
  text = detail::ReplyCharacters(link.reply_data());
  return 0;
}

}  // namespace rt8100
