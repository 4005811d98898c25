/*
 * Answers requests against the simulated controller's state. Handle matches a request to a command
 * table entry by group, type and length, applies the log-on rule and passes the arguments to the
 * entry's handler, which works on the same Controller. Events go through AddRecord, which stamps
 * them from ControllerClock and appends them to the ring. Relay and door activity is kept as end
 * times on the monotonic clock, so WorkStatus and LineStatus derive their bits at the moment of
 * reading. Settings must pass CheckSettings before a Controller is built, because the constructor
 * relies on the password lengths.
 */
#include "sim/controller.h"

#include <algorithm>
#include <cctype>

#include "link/codec.h"
#include "sim/bytes.h"

namespace rt8100::sim {

namespace {

// True for an empty string too, so CheckSettings tests the length first.
bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Packs two digits into each byte, so "1234" becomes 0x12, 0x34. The string must hold at least 2 *
// N characters.
template <std::size_t N>
std::array<std::uint8_t, N> DigitsToBcd(const std::string& digits) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = HexPairToByte(digits[2 * i], digits[2 * i + 1]);
  return out;
}

// Gives the request class a payload group belongs to. 0 stands for an unknown group, which Handle
// answers with a format error.
std::uint8_t CommandGroupCid2(std::uint8_t group) {
  switch (group) {
    case 0xF0:
      return kCid2LogOn;
    case 0xF1:
      return kCid2Set;
    case 0xF2:
      return kCid2Read;
    default:
      return 0;
  }
}

}  // namespace

SimTime SystemNow() {
  return SimTime{MonotonicMs(), LocalNowSeconds()};
}

// Returns the first broken rule as text, or an empty string when the settings can be used.
std::string CheckSettings(const ControllerSettings& s) {
  if (s.system_password.size() != 4 || !AllDigits(s.system_password))
    return "the system password must be 4 digits";
  if (s.keyboard_password.size() != 6 || !AllDigits(s.keyboard_password))
    return "the keyboard password must be 6 digits";
  if (s.user_capacity < 1 || s.user_capacity > 65535)
    return "the user capacity must lie in 1..65535";
  if (s.record_bottom < 0 || s.record_top > 65535 || s.record_top <= s.record_bottom)
    return "the record ring needs 0 <= bottom < top <= 65535";
  if (s.logon_lapse < 0) return "the log-on lapse cannot be negative";
  return {};
}

// ----------------------------------------------------------------- clock

void ControllerClock::Set(const CivilDateTime& t, int weekday, std::int64_t pc_local_s) {
  // Only the distance to the PC's clock is kept. Set to 10:00:00 while the PC shows 09:58:00, the
  // offset is 120, and Now gives 10:01:00 when the PC reaches 09:59:00.
  offset_s_ = SecondsFromCivil(t) - pc_local_s;
  anchor_day_ = DaysFromCivil(t.year, t.month, t.day);
  anchor_weekday_ = weekday;
}

CivilDateTime ControllerClock::Now(std::int64_t pc_local_s) const {
  return CivilFromSeconds(pc_local_s + offset_s_);
}

int ControllerClock::Weekday(std::int64_t pc_local_s) const {
  const CivilDateTime t = Now(pc_local_s);
  const std::int64_t day = DaysFromCivil(t.year, t.month, t.day);
  // Until Set has given a weekday, the date alone decides.
  if (anchor_weekday_ == 0) return WeekdayOfDay(day);
  // Weekdays run 1..7, so the sum is done on 0..6. Set to 6, three days later gives (5 + 3) % 7 =
  // 1, returned as 2.
  std::int64_t w = (anchor_weekday_ - 1 + (day - anchor_day_)) % 7;
  // The remainder is negative for days before the anchor: weekday 1, one day back, gives -1, then
  // 6, returned as 7.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

// -------------------------------------------------------------- calendar

Calendar::Calendar() {
  // Factory state: the whole day as the first segment, the rest unused.
  Segments6 day6;
  // A segment is four BCD bytes, start hour and minute, then end hour and minute. 0xFF marks the
  // unused ones.
  day6.fill(0xFF);
  day6[0] = 0x00, day6[1] = 0x00, day6[2] = 0x23, day6[3] = 0x59;
  for (auto& group : week) group.fill(day6);
  Segments4 day4;
  day4.fill(0xFF);
  day4[0] = 0x00, day4[1] = 0x00, day4[2] = 0x23, day4[3] = 0x59;
  workday.fill(day4);
  day_sets.fill(day4);
  // Normally-open and normally-closed periods are unused until set.
  DaySet(5)->fill(0xFF);
  // Kinds 5 and 7 are both listed in kDaySetKinds, so DaySet cannot return null here.
  DaySet(7)->fill(0xFF);
}

// A kind's place in kDaySetKinds is its index in day_sets, so kind 6 gives day_sets[2]. The two
// must stay in step. Unknown kinds give null.
Segments4* Calendar::DaySet(std::uint8_t kind) {
  for (std::size_t i = 0; i < kDaySetKinds.size(); ++i) {
    if (kDaySetKinds[i] == kind) return &day_sets[i];
  }
  return nullptr;
}

// ------------------------------------------------------------ controller

Controller::Controller(ControllerAddress addr, const ControllerSettings& s)
    : address(addr),
      settings(s),
      system_password(DigitsToBcd<2>(s.system_password)),
      keyboard_password(DigitsToBcd<3>(s.keyboard_password)),
      users(s.user_capacity),
      records(s.record_bottom, s.record_top) {}

bool Controller::PasswordsMatch(std::span<const std::uint8_t> b) const {
  // The size test comes first and keeps the indexing below within the span.
  return b.size() == 5 && b[0] == system_password[0] && b[1] == system_password[1] &&
         b[2] == keyboard_password[0] && b[3] == keyboard_password[1] &&
         b[4] == keyboard_password[2];
}

// Takes the byte order PasswordsMatch compares. The caller must supply at least five bytes.
void Controller::SetPasswords(std::span<const std::uint8_t> b) {
  system_password = {b[0], b[1]};
  keyboard_password = {b[2], b[3], b[4]};
}

Reply Controller::Handle(std::uint8_t cid2, std::span<const std::uint8_t> payload, SimTime now) {
  if (cid2 != kCid2LogOn && cid2 != kCid2Set && cid2 != kCid2Read) return Reply::Code(rtn::kCid2);
  if (payload.size() < 2) return Reply::Code(rtn::kFormat);
  const std::uint8_t group_cid2 = CommandGroupCid2(payload[0]);
  if (group_cid2 == 0) return Reply::Code(rtn::kFormat);
  if (group_cid2 != cid2) return Reply::Code(rtn::kCid2);
  // The length is part of the key: F2 E6 is a read by position, ID or card for payloads of 4, 6 or
  // 7 bytes. It also lets handlers index their arguments directly.
  const CommandEntry* entry = FindCommand(payload[0], payload[1], static_cast<int>(payload.size()));
  if (entry == nullptr) return Reply::Code(rtn::kFormat);

  const bool needs_logon =
      entry->access == Access::kLogOn ||
      (entry->access == Access::kUserRead && settings.require_logon_for_user_reads);
  // Taken before the handler runs, because a handler may change logged_on. A request that starts
  // or ends the log-on is then not counted.
  const bool was_logged_on = logged_on;
  Reply reply = needs_logon && !logged_on ? Reply::Code(rtn::kNoPermission)
                                          : entry->handler(*this, {payload.subspan(2), now});

  // A log-on request (granted or refused) sets the count itself; only the
  // other requests made under a log-on count towards its lapse.
  const bool is_logon = entry->group == 0xF0 && entry->type == 0xE0;
  // The decrement stands last so that it happens only for counted requests. With 1 left, this
  // request is still answered and the log-on ends after it. A lapse of 0 switches the limit off.
  if (!is_logon && was_logged_on && logged_on && settings.logon_lapse > 0 &&
      --logon_requests_left <= 0) {
    logged_on = false;
  }
  return reply;
}

RecordBytes MakeRecord(RecordKind kind, const std::array<std::uint8_t, 5>& source,
                       std::uint8_t status, const CivilDateTime& t, std::uint8_t remark_extra) {
  RecordBytes r{};
  std::copy(source.begin(), source.end(), r.begin());
  // The year fills two BCD bytes, century first: 2026 gives 0x20, 0x26.
  r[5] = ToBcd(t.year / 100 % 100);
  r[6] = ToBcd(t.year % 100);
  r[7] = ToBcd(t.month);
  r[8] = ToBcd(t.day);
  r[9] = ToBcd(t.hour);
  r[10] = ToBcd(t.minute);
  r[11] = ToBcd(t.second);
  r[12] = status;
  r[13] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | remark_extra);
  return r;
}

void Controller::AddRecord(RecordKind kind, const std::array<std::uint8_t, 5>& source,
                           std::uint8_t status, SimTime now) {
  records.Append(MakeRecord(kind, source, status, clock.Now(now.local_s)));
}

// The mask travels in the fifth source byte, so an added user is recorded with source 00 00 00 00
// 04.
void Controller::AddChangeRecord(std::uint8_t mask, SimTime now) {
  AddRecord(RecordKind::kParameterChange, {0, 0, 0, 0, mask}, 0, now);
}

void Controller::OpenDoor(RecordKind kind, const std::array<std::uint8_t, 5>& source,
                          std::uint8_t event_code, SimTime now, std::uint8_t extra_status) {
  // Status of a door-opening record: bit 6 the door was open before, bit 0
  // infrared monitoring was on before.
  std::uint8_t status = extra_status;
  // Must be read before the timers below are moved, or this opening itself would count as the door
  // having been open before.
  if (DoorOpen(now)) status |= 0x40;
  if (parameters.control_word1 & 0x40) status |= 0x01;
  if (kind == RecordKind::kCard) status |= 0x02;  // read by the built-in reader
  // The delay is in tenths of a second: 30 * 100 gives 3000 ms.
  door.relay_until_ms = now.mono_ms + parameters.relay_delay * 100;
  // Keeps the later end, so that a short relay pulse does not cut off a longer opening already
  // running.
  door.door_open_until_ms = std::max(door.door_open_until_ms, door.relay_until_ms);
  door.last_event = event_code;
  AddRecord(kind, source, status, now);
}

// The relay bit drops by itself once its end time is reached; nothing has to clear it.
std::uint8_t Controller::WorkStatus(SimTime now) const {
  std::uint8_t s = 0;
  if (door.alarm) s |= 0x01;
  if (now.mono_ms < door.relay_until_ms) s |= 0x02;
  if (parameters.control_word1 & 0x80) s |= 0x04;  // door-switch monitoring
  if (parameters.control_word1 & 0x40) s |= 0x08;  // infrared monitoring
  return s;
}

std::uint8_t Controller::LineStatus(SimTime now) const {
  std::uint8_t s = 0;
  if (now.mono_ms < door.key_pressed_until_ms) s |= 0x02;
  if (door.infrared_alarm) s |= 0x04;
  if (DoorOpen(now)) s |= 0x08;
  if (door.duress) s |= 0x10;
  return s;
}

// --------------------------------------------------------- command table

const CommandEntry* FindCommand(std::uint8_t group, std::uint8_t type, int length) {
  for (auto family : {LogOnClockCommands(), UserCommands(), RecordCommands(), DoorCommands(),
                      CalendarCommands(), StatusCommands()}) {
    for (const auto& entry : family) {
      // The entry is taken by reference because its address is returned; the first match in family
      // order wins.
      if (entry.group == group && entry.type == type && entry.length == length) return &entry;
    }
  }
  return nullptr;
}

std::vector<const CommandEntry*> AllCommands() {
  std::vector<const CommandEntry*> all;
  for (auto family : {LogOnClockCommands(), UserCommands(), RecordCommands(), DoorCommands(),
                      CalendarCommands(), StatusCommands()}) {
    for (const auto& entry : family) all.push_back(&entry);
  }
  return all;
}

}  // namespace rt8100::sim
