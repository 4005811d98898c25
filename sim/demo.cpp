/*
 * Fills a controller with demo data and then feeds it live events. SeedDemo adds users, records,
 * calendar and door parameters in turn, with DemoUser building each user purely from its index, so
 * that records can name the same cards and IDs without looking them up. Seeded records are
 * appended to the ring directly with times in the past, while EventGenerator goes through the
 * controller's own OpenDoor and AddRecord, which stamp the current time. The step counter is the
 * generator's only state; everything else it changes lives in the controller.
 */
#include "sim/demo.h"

#include <cstring>
#include <string>

#include "sim/bytes.h"

namespace rt8100::sim {

namespace {

using Source = std::array<std::uint8_t, 5>;

// One user is made per name, so a longer list means more users. Names over eight characters are
// cut to eight when read in the kNamed layout.
constexpr const char* kNames[] = {
    "Guest",    "Admin",    "Li Wei",   "Wang Fang", "Zhang Li", "Liu Yang",
    "Chen Jie", "Yang Jun", "Zhao Lei", "Huang Yu",  "Zhou Min", "Wu Tao",
    "Xu Jing",  "Sun Hao",  "Ma Lin",   "Zhu Hong",  "Hu Bin",   "Guo Qing",
    "He Ping",  "Gao Feng", "Lin Na",   "Luo Kai",   "Zheng Yi", "Liang Bo",
    "Xie Dan",  "Song Hua", "Tang Yan", "Han Mei",   "Feng Rui", "Deng Xin",
    "Cao Yu",   "Peng Fei", "Zeng Qi",  "Xiao Ling", "Tian Ye",  "Dong Jia",
};
constexpr int kDemoUsers = static_cast<int>(std::size(kNames));

// Every user type: the sixteen week groups, the four workday groups,
// privilege, and the type of a user added with no kind selected.
std::uint8_t DemoUserType(int i) {
  // The 22 types repeat: indexes 0..15 give 0x40..0x4F, 16..19 give 0x80..0x83, 20 gives 0xC0, 21
  // gives 0x00, and 22 starts again at 0x40. At least 22 users are needed to show them all.
  constexpr int kTypes = 16 + 4 + 2;
  const int k = i % kTypes;
  if (k < 16) return static_cast<std::uint8_t>(0x40 + k);
  if (k < 20) return static_cast<std::uint8_t>(0x80 + (k - 16));
  return k == 20 ? 0xC0 : 0x00;
}

StoredUser DemoUser(int i) {
  StoredUser u;
  // Cards as 26-bit readers deliver them, and some from 44-bit readers with
  // hex digits in the high bytes.
  if (i % 4 == 3) {
    // The last byte carries the index, which keeps the cards distinct: index 3 ends in 0x13, index
    // 4 in 0x54.
    u.card = {0x00, 0xA1, 0xB2, 0xC3, static_cast<std::uint8_t>(0x10 + i)};
  } else {
    u.card = {0x00, 0x00, 0x12, 0x34, static_cast<std::uint8_t>(0x50 + i)};
  }
  // IDs count up from 1001 in BCD, so index 35 gives 00 00 10 36.
  const int id = 1001 + i;
  u.user_id = {0x00, 0x00, ToBcd(id / 100 % 100), ToBcd(id % 100)};
  // Stays at four digits for this list: index 3 gives 1111, and index 34, the highest to use the
  // formula, gives 2258.
  const int pw = i % 5 == 0 ? 9462 : 1000 + 37 * i;
  u.password = {ToBcd(pw / 100), ToBcd(pw % 100)};
  // Matches indexes 4, 13, 22 and 31. SeedRecords uses 4 and 13 for its expired-card records, so a
  // change here must be carried over there.
  if (i % 9 == 4) {
    u.expiry = {0x20, 0x23, 0x06, 0x30};  // already expired
  } else if (i % 7 == 2) {
    u.expiry = {0x20, 0x26, 0x12, 0x31};
  } else {
    u.expiry = {0x20, 0x99, 0x12, 0x30};
  }
  u.user_type = DemoUserType(i);
  u.name = kNames[i];
  return u;
}

// Copies at most five characters and leaves zeros after a shorter name.
Source NameSource(const char* name) {
  Source s{};
  for (std::size_t i = 0; i < s.size() && name[i] != 0; ++i)
    s[i] = static_cast<std::uint8_t>(name[i]);
  return s;
}

void SeedRecords(Controller& c, SimTime now) {
  // Records spread over the last three days, oldest first.
  const std::int64_t start = SecondsFromCivil(c.clock.Now(now.local_s)) - 3 * 86400;
  int n = 0;
  auto add = [&](RecordKind kind, const Source& source, std::uint8_t status,
                 std::uint8_t remark_extra = 0) {
    // The first record lies 64 hours back and each next one 3700 s later. The 52nd and last is
    // then 11 h 35 min old, so none lies in the future; many more records would need a smaller
    // step.
    const CivilDateTime t = CivilFromSeconds(start + 8 * 3600 + n * 3700);
    c.records.Append(MakeRecord(kind, source, status, t, remark_extra));
    ++n;
  };
  const StoredUser u0 = DemoUser(0);
  const StoredUser u3 = DemoUser(3);
  const Source card0 = u0.card;
  const Source card3 = u3.card;
  // A record source has five bytes and a user ID four, so a zero goes in front: 00 00 00 10 01.
  const Source id0 = {0x00, u0.user_id[0], u0.user_id[1], u0.user_id[2], u0.user_id[3]};
  const Source none{};

  add(RecordKind::kPowerFailure, none, 0x00);
  // Door openings with each status bit, alone and together.
  for (std::uint8_t status : {0x02, 0x82, 0x42, 0x22, 0x12, 0x0B, 0x01, 0xFB}) {
    add(RecordKind::kCard, card0, status);
  }
  add(RecordKind::kCard, card3, 0x00);
  add(RecordKind::kUserId, id0, 0x80);
  add(RecordKind::kUserId, id0, 0x40);
  add(RecordKind::kRemote, NameSource("SYS  "), 0x00);
  add(RecordKind::kRemote, NameSource("ADMIN"), 0x01);
  add(RecordKind::kRemote, {'L', 'I', 0x0D, 0x00, 0x00}, 0x40);
  add(RecordKind::kManualKey, none, 0x00);
  add(RecordKind::kManualKey, none, 0x48);
  add(RecordKind::kLinkage, none, 0x00);
  // Alarms: every source code, with the line bits varied.
  for (std::uint8_t code = 0; code <= 10; ++code) {
    // The shift binds tighter than the mask. Code 5 gives 0x0A, code 7 gives 0x0E, and code 8
    // starts again at 0. Only bits 1 to 3 are ever set.
    add(RecordKind::kAlarm, {0, 0, 0, 0, code}, static_cast<std::uint8_t>((code % 8) << 1 & 0x0E));
  }
  add(RecordKind::kPowerFailure, none, 0x08);
  // Parameter changes: each mask bit, and two together.
  for (std::uint8_t mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x0C}) {
    // The mask sits in the fifth source byte, as AddChangeRecord puts it; 0x0C is a user added and
    // a user deleted.
    add(RecordKind::kParameterChange, {0, 0, 0, 0, mask}, 0x00);
  }
  for (std::uint8_t status : {0x00, 0x02, 0x04, 0x08, 0x0E}) {
    add(RecordKind::kUnregisteredCard, {0x00, 0x00, 0x99, 0x88, 0x77}, status);
  }
  // Indexes 4 and 13 are users that DemoUser gives a past expiry date.
  add(RecordKind::kExpiredCard, DemoUser(4).card, 0x00);
  add(RecordKind::kExpiredCard, DemoUser(13).card, 0x08);
  add(RecordKind::kOutsideTime, card3, 0x00);
  add(RecordKind::kOutsideTime, card0, 0x02);
  add(RecordKind::kPasswordWrong, card0, 0x00);
  add(RecordKind::kPasswordWrong, card3, 0x04);
  // A door opening with bit 7 of the remark byte set, and a kind that no
  // firmware defines.
  add(RecordKind::kCard, card0, 0x02, 0x80);
  // The enum has a fixed underlying type, so a value without a name, here one above
  // kPasswordWrong, is still valid.
  add(static_cast<RecordKind>(0x0C), {0x12, 0x34, 0x56, 0x78, 0x9A}, 0x00);
  // The oldest few were collected already.
  c.records.SetLoad(c.records.bottom() + 6, c.records.mf());
}

void SeedCalendar(Calendar& cal) {
  // Two segments, 08:00 to 12:00 and 13:30 to 18:00; the other four are unused. Groups not
  // assigned in this function keep the whole day set by the Calendar constructor.
  const Segments6 office_day = {0x08, 0x00, 0x12, 0x00, 0x13, 0x30, 0x18, 0x00,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Segments6 saturday;
  saturday.fill(0xFF);
  saturday[0] = 0x09, saturday[1] = 0x00, saturday[2] = 0x12, saturday[3] = 0x00;
  Segments6 unused6;
  unused6.fill(0xFF);
  for (int d = 0; d < 5; ++d) cal.week[0][static_cast<std::size_t>(d)] = office_day;
  cal.week[0][5] = saturday;
  cal.week[0][6] = unused6;
  // Group 3: night shift over midnight in two segments.
  const Segments6 night = {0x00, 0x00, 0x06, 0x00, 0x22, 0x00, 0x23, 0x59, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The shift is split at midnight, 00:00 to 06:00 and 22:00 to 23:59, so that each segment ends
  // later than it starts.
  cal.week[2].fill(night);

  // Places the given bytes first and leaves the rest as unused segments. The list may hold at most
  // 16 bytes, which is four segments.
  auto four = [](std::initializer_list<std::uint8_t> first) {
    Segments4 s;
    s.fill(0xFF);
    std::copy(first.begin(), first.end(), s.begin());
    return s;
  };
  cal.workday[0] = four({0x08, 0x00, 0x18, 0x00});
  cal.workday[1] = four({0x07, 0x00, 0x19, 0x00});
  cal.workday[2] = four({0x08, 0x30, 0x11, 0x30, 0x13, 0x00, 0x17, 0x30});
  *cal.DaySet(1) = four({0x09, 0x00, 0x17, 0x00});
  *cal.DaySet(5) = four({0x08, 0x00, 0x09, 0x00});
  *cal.DaySet(6) = four({0x18, 0x00, 0x23, 0x59});
  *cal.DaySet(8) = four({0x22, 0x00, 0x23, 0x59, 0x00, 0x00, 0x06, 0x00});

  // Month and day are BCD, so 0x10, 0x01 is the first of October.
  cal.holidays = {{0x01, 0x01}, {0x05, 0x01}, {0x05, 0x02}, {0x05, 0x03},
                  {0x10, 0x01}, {0x10, 0x02}, {0x10, 0x03}, {0x12, 0x25}};
  cal.rest_days = {6, 7};
}

}  // namespace

void SeedDemo(Controller& c, SimTime now) {
  for (int i = 0; i < kDemoUsers; ++i) c.users.Add(DemoUser(i));
  // Two users left the building: their positions stay empty. Others of
  // their user types remain.
  c.users.DeleteById(DemoUser(6).user_id);
  // The deleted indexes 6 and 30 had types 0x46 and 0x48, which indexes 28 and 8 still hold.
  c.users.DeleteById(DemoUser(30).user_id);

  SeedRecords(c, now);
  SeedCalendar(c.calendar);

  auto& p = c.parameters;
  // Bits 7 and 6 make WorkStatus report 0x0C, and bit 6 also sets bit 0 in the status of each
  // door-opening record.
  p.control_word1 = 0xC2;  // both monitorings on, password after card
  p.relay_delay = 30;
  p.open_delay = 100;
  p.alarm_confirm = 20;
  p.alarm_delay = 20;
  p.leave_delay = 50;
  p.open_delay_ex = 1;
  p.control_word2 = 0x09;
  p.control_word3 = 0x10;
  p.reader_format = 0x32;  // 44-bit reader, low three bytes

  // A duress opening happened earlier, so that releasing it shows.
  c.door.duress = true;
  c.door.last_event = event::kValidCard;
}

void EventGenerator::Step(Controller& c, SimTime now) {
  const StoredUser* user = nullptr;
  // Positions count from 1, and the search ends at the first one that yields a user.
  for (int p = 1; p <= c.users.HighestUsed() && user == nullptr; ++p) c.users.At(p, &user);
  // Without any user, the card and ID of demo user 0 stand in, so the cycle also runs on an empty
  // store.
  const Source card = user != nullptr ? user->card : Source{0x00, 0x00, 0x12, 0x34, 0x50};
  const Source id = user != nullptr ? Source{0x00, user->user_id[0], user->user_id[1],
                                             user->user_id[2], user->user_id[3]}
                                    : Source{0x00, 0x00, 0x00, 0x10, 0x01};
  const Source stranger = {0x00, 0x00, 0x99, 0x88, 0x77};
  const Source none{};
  // Keeps the exit button, infrared and door-open bits and drops duress: 0x18 becomes 0x08.
  auto line_bits = [&] { return static_cast<std::uint8_t>(c.LineStatus(now) & 0x0E); };
  // A refusal leaves the relay and door timers alone; it only makes a record and sets the last
  // event.
  auto refused = [&](RecordKind kind, const Source& s) {
    c.AddRecord(kind, s, line_bits(), now);
    c.door.last_event = event::kInvalidCard;
  };
  // Reads the line bits when called, so each case sets or clears its door flags first. The forced
  // door in case 4 is therefore recorded with the door-open bit 0x08.
  auto alarm = [&](std::uint8_t code) {
    c.AddRecord(RecordKind::kAlarm, {0, 0, 0, 0, code}, line_bits(), now);
  };

  switch (step_ % 15) {
    case 0:
      c.OpenDoor(RecordKind::kCard, card, event::kValidCard, now);
      break;
    case 1:
      // Set before OpenDoor; LineStatus shows the button as pressed for one second.
      c.door.key_pressed_until_ms = now.mono_ms + 1000;
      c.OpenDoor(RecordKind::kManualKey, none, event::kExitButton, now);
      break;
    case 2:
      refused(RecordKind::kUnregisteredCard, stranger);
      break;
    case 3:
      c.OpenDoor(RecordKind::kUserId, id, event::kValidCard, now, 0x80);
      break;
    case 4:  // someone forces the door
      c.door.alarm = true;
      c.door.door_open_until_ms = now.mono_ms + 5000;
      c.door.last_event = event::kAbnormalOpen;
      alarm(2);
      break;
    case 5:
      c.door.alarm = false;
      alarm(3);
      break;
    case 6:
      refused(RecordKind::kExpiredCard, card);
      break;
    case 7:
      refused(RecordKind::kOutsideTime, card);
      break;
    case 8:
      c.door.alarm = true;
      c.door.infrared_alarm = true;
      alarm(0);
      break;
    case 9:
      c.door.alarm = false;
      c.door.infrared_alarm = false;
      alarm(1);
      break;
    case 10:
      c.OpenDoor(RecordKind::kLinkage, none, 0, now);
      break;
    case 11:
      refused(RecordKind::kPasswordWrong, card);
      break;
    case 12:  // a mechanical key: no relay, no record of its own
      // Only the door timer moves, so LineStatus shows an open door while this step adds nothing
      // to the relay time.
      c.door.door_open_until_ms = now.mono_ms + 3000;
      c.door.last_event = event::kKeyOpen;
      break;
    case 13:
      c.OpenDoor(RecordKind::kCard, card, event::kNotOpened, now, 0x20);
      break;
    case 14:  // the duress password typed with the user ID
      // No step clears this flag, so it stays set through the following cycles.
      c.door.duress = true;
      c.OpenDoor(RecordKind::kUserId, id, event::kValidCard, now, 0x80);
      break;
  }
  ++step_;
}

}  // namespace rt8100::sim
