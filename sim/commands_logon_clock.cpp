// Log-on group, clock and version.
#include "link/gb2312.h"
#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

Reply LogOn(Controller& c, const CommandArgs& a) {
  // A wrong attempt also ends a log-on that was in force.
  c.logged_on = c.PasswordsMatch(a.bytes.first(5));
  if (!c.logged_on) return Reply::Code(rtn::kPassword);
  // Each successful log-on loads the counter afresh from the settings, also when a log-on was
  // already in force.
  c.logon_requests_left = c.settings.logon_lapse;
  return {};
}

// Succeeds whether or not anyone was logged on, so it can be repeated.
Reply LogOff(Controller& c, const CommandArgs&) {
  c.logged_on = false;
  return {};
}

Reply ChangePasswords(Controller& c, const CommandArgs& a) {
  const auto pw = a.bytes.first(5);
  // The sixth argument must be the XOR of the five password bytes: 12 34 56 78 90 in hex needs
  // 0x98. A wrong check byte and a non-digit give the same reply code, and the old passwords stay.
  std::uint8_t check = 0;
  for (auto b : pw) check ^= b;
  // Passwords are typed on a keypad: only digits can ever match.
  if (check != a.bytes[5] || !AllBcd(pw)) return Reply::Code(rtn::kPasswordChange);
  c.SetPasswords(pw);
  c.AddChangeRecord(change::kPassword, a.now);
  return {};
}

Reply SetClock(Controller& c, const CommandArgs& a) {
  const auto b = a.bytes;
  // Digits are checked before any conversion, since BcdValue would turn other nibbles into numbers
  // that may pass the range checks below.
  if (!AllBcd(b.first(8))) return Reply::Code(rtn::kData);
  CivilDateTime t{BcdValue(b[0]) * 100 + BcdValue(b[1]),
                  BcdValue(b[2]),
                  BcdValue(b[3]),
                  BcdValue(b[5]),
                  BcdValue(b[6]),
                  BcdValue(b[7])};
  // The weekday sits between the date and the time, so the hour starts at byte 5. It is checked
  // for its range and passed to the clock as sent, not worked out from the date.
  const int weekday = BcdValue(b[4]);
  if (!IsValidDate(t.year, t.month, t.day) || weekday < 1 || weekday > 7 || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return Reply::Code(rtn::kData);
  }
  c.clock.Set(t, weekday, a.now.local_s);
  c.AddChangeRecord(change::kClock, a.now);
  return {};
}

// Sends the eight bytes in the order SetClock takes them. The year is split in two, so 2024 goes
// out as 0x20, 0x24.
Reply ReadClock(Controller& c, const CommandArgs& a) {
  const CivilDateTime t = c.clock.Now(a.now.local_s);
  return {rtn::kOk,
          {ToBcd(t.year / 100 % 100), ToBcd(t.year % 100), ToBcd(t.month), ToBcd(t.day),
           ToBcd(c.clock.Weekday(a.now.local_s)), ToBcd(t.hour), ToBcd(t.minute), ToBcd(t.second)}};
}

Reply ReadModelVersion(Controller& c, const CommandArgs&) {
  // A controller set up without this command answers with a format error, and the version text is
  // not converted at all.
  if (!c.settings.knows_version_command) return Reply::Code(rtn::kFormat);
  // The setting is UTF-8 like every text of the program; the controller's
  // texts travel as GB2312 bytes.
  const std::string text = Utf8ToGb2312(c.settings.version_text);
  return {rtn::kOk, std::vector<std::uint8_t>(text.begin(), text.end())};
}

constexpr CommandEntry kLogonClockCommands[] = {
    {0xF0, 0xE0, 7, Access::kFree, "LogOn", LogOn},
    {0xF0, 0xE1, 2, Access::kFree, "LogOff", LogOff},
    {0xF0, 0xE2, 8, Access::kLogOn, "ChangePasswords", ChangePasswords},
    {0xF1, 0xE0, 10, Access::kLogOn, "SetClock", SetClock},
    {0xF2, 0xE0, 3, Access::kFree, "ReadClock", ReadClock},
    {0xF2, 0xEF, 2, Access::kFree, "ReadModelVersion", ReadModelVersion},
};

}  // namespace

std::span<const CommandEntry> LogOnClockCommands() {
  return kLogonClockCommands;
}

}  // namespace rt8100::sim
