/*
 * Builds the log-on, password, clock and version commands and decodes the replies of the two
 * reads. Arguments are checked before a payload is built, so malformed passwords or an impossible
 * date or time return kResultCheckFailed with nothing sent. The reads change the caller's
 * variables only after the link result, and for the clock the reply length, has been accepted.
 */
#include "commands/logon.h"

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

constexpr std::uint8_t kLogOnType = 0xE0;
constexpr std::uint8_t kLogOffType = 0xE1;
constexpr std::uint8_t kChangePasswordsType = 0xE2;
// Same value as kLogOnType; the group byte tells the two commands apart.
constexpr std::uint8_t kClockType = 0xE0;
constexpr std::uint8_t kModelVersionType = 0xEF;

constexpr std::size_t kClockReplyChars = 16;

bool ArePasswordsValid(const std::string& system_password, const std::string& keyboard_password) {
  // The fixed lengths pack into two and three bytes, the five that ChangePasswords counts on for
  // its check byte.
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
  // Bytes 0 and 1 are group and type, so the passwords sit at 2 to 6. For 1234 and 567890 the
  // check is 12 ^ 34 ^ 56 ^ 78 ^ 90 = 98, all in hex.
  for (int i = 2; i < 7; ++i) check ^= payload.bytes()[static_cast<std::size_t>(i)];
  return payload.Byte(check).Send(address);
}

CommandResult SetClock(Link& link, ControllerAddress address, const Date& date,
                       const TimeOfDay& time) {
  if (!IsValidDate(date) || !IsValidTime(time)) return kResultCheckFailed;
  // 2026-12-16 09:30:05 goes out as 20 26 12 16 03 09 30 05; the 03, Wednesday, is computed from
  // the date, not asked of the caller.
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
  const Outcome reply = Payload(link, kReadGroup, kClockType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() != kClockReplyChars) return kResultCheckFailed;
  // Century, year, month, day, weekday, hour, minute, second: one BCD byte each.
  detail::ReplyCursor in(reply.data);
  Date read_date;
  read_date.year = in.Bcd() * 100;
  read_date.year += in.Bcd();
  read_date.month = in.Bcd();
  read_date.day = in.Bcd();
  const int read_weekday = in.Bcd();
  TimeOfDay read_time;
  read_time.hour = in.Bcd();
  read_time.minute = in.Bcd();
  read_time.second = in.Bcd();
  // Date and time are judged apart: a bad date becomes kZeroDate while a valid time is kept, and a
  // bad time becomes 00:00:00. The result is still 0, so callers must look at the values to
  // notice.
  date = IsValidDate(read_date) ? read_date : kZeroDate;
  time = IsValidTime(read_time) ? read_time : TimeOfDay{};
  // Passed on as the controller sent it, not compared with the date.
  weekday = read_weekday;
  return 0;
}

CommandResult ReadModelVersion(Link& link, ControllerAddress address, std::string& text) {
  const Outcome reply = Payload(link, kReadGroup, kModelVersionType).Fetch(address);
  if (!reply.ok()) return reply.result;
  text = detail::ReplyCharacters(reply.data);
  return 0;
}

}  // namespace rt8100
