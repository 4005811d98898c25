// The simulated controller: its state and the command table that answers
// requests. No I/O here: the frame layer hands in a checked request and turns
// the Reply into a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/link.h"
#include "sim/civil_time.h"
#include "sim/record_ring.h"
#include "sim/settings.h"
#include "sim/user_store.h"

namespace rt8100::sim {

// The two clocks a request is handled against.
struct SimTime {
  std::int64_t mono_ms = 0;  // relay and door timers
  std::int64_t local_s = 0;  // the PC's local civil time (see civil_time.h)
};

SimTime SystemNow();

// Return codes the controller answers with.
namespace rtn {
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kChecksum = 2;
inline constexpr std::uint8_t kLength = 3;
inline constexpr std::uint8_t kCid2 = 4;
inline constexpr std::uint8_t kFormat = 5;
inline constexpr std::uint8_t kData = 6;
inline constexpr std::uint8_t kNoPermission = 7;
inline constexpr std::uint8_t kPassword = 0xE0;
inline constexpr std::uint8_t kPasswordChange = 0xE1;
inline constexpr std::uint8_t kFull = 0xE2;
inline constexpr std::uint8_t kEmpty = 0xE4;
inline constexpr std::uint8_t kNoItem = 0xE5;
}  // namespace rtn

struct Reply {
  std::uint8_t rtn = rtn::kOk;
  std::vector<std::uint8_t> info;
  static Reply Code(std::uint8_t code) { return Reply{code, {}}; }
};

enum class RecordKind : std::uint8_t {
  kCard = 0,
  kUserId = 1,
  kRemote = 2,
  kManualKey = 3,
  kLinkage = 4,
  kAlarm = 5,
  kPowerFailure = 6,
  kParameterChange = 7,
  kUnregisteredCard = 8,
  kExpiredCard = 9,
  kOutsideTime = 10,
  kPasswordWrong = 11,
};

// One record as the ring stores it: source (5 bytes), BCD date and time,
// status, then the remark byte (the kind, plus any extra bits).
RecordBytes MakeRecord(RecordKind kind, const std::array<std::uint8_t, 5>& source,
                       std::uint8_t status, const CivilDateTime& t, std::uint8_t remark_extra = 0);

// Bits of the change mask of a parameter-change record.
namespace change {
inline constexpr std::uint8_t kPassword = 0x01;
inline constexpr std::uint8_t kDoorParameters = 0x02;
inline constexpr std::uint8_t kUserAdded = 0x04;
inline constexpr std::uint8_t kUserDeleted = 0x08;
inline constexpr std::uint8_t kClock = 0x10;
inline constexpr std::uint8_t kSegments = 0x20;
inline constexpr std::uint8_t kHolidays = 0x40;
inline constexpr std::uint8_t kInfraredSwitch = 0x80;
}  // namespace change

// Event codes of the three-byte status form.
namespace event {
inline constexpr std::uint8_t kValidCard = 1;
inline constexpr std::uint8_t kExitButton = 2;
inline constexpr std::uint8_t kRemoteOpen = 3;
inline constexpr std::uint8_t kKeyOpen = 8;
inline constexpr std::uint8_t kAbnormalOpen = 9;
inline constexpr std::uint8_t kInvalidCard = 10;
inline constexpr std::uint8_t kNotOpened = 11;
inline constexpr std::uint8_t kNotClosed = 12;
}  // namespace event

struct DoorParameters {
  std::uint8_t control_word1 = 0x00;
  std::uint8_t relay_delay = 30;  // 3.0 s, so that a remote opening shows in monitoring
  std::uint8_t open_delay = 100;
  std::uint8_t alarm_confirm = 20;
  std::uint8_t alarm_delay = 20;
  std::uint8_t leave_delay = 50;
  std::uint8_t open_delay_ex = 0;
  std::uint8_t control_word2 = 0x08;
  std::uint8_t control_word3 = 0x00;
  std::uint8_t reader_format = 0x30;
};

using Segments4 = std::array<std::uint8_t, 16>;
using Segments6 = std::array<std::uint8_t, 24>;

struct Calendar {
  static constexpr int kWeekGroups = 16;
  static constexpr int kWorkdayGroups = 4;
  static constexpr int kMaxHolidays = 40;
  // Day-set kinds as the wire numbers them: 1 non-workday, 5 normally open,
  // 6 card plus password, 7 normally closed, 8 door-contact and infrared.
  static constexpr std::array<std::uint8_t, 5> kDaySetKinds = {1, 5, 6, 7, 8};

  Calendar();
  Segments4* DaySet(std::uint8_t kind);

  std::array<std::array<Segments6, 7>, kWeekGroups> week{};
  std::array<Segments4, kWorkdayGroups> workday{};
  std::array<Segments4, kDaySetKinds.size()> day_sets{};
  std::vector<std::array<std::uint8_t, 2>> holidays;  // BCD month, day; in the order added
  std::array<std::uint8_t, 2> rest_days = {6, 7};
};

// The live state of the door that the status reads report.
struct DoorState {
  std::int64_t relay_until_ms = 0;
  std::int64_t door_open_until_ms = 0;
  std::int64_t key_pressed_until_ms = 0;
  bool alarm = false;
  bool infrared_alarm = false;
  bool duress = false;
  std::uint8_t last_event = 0;
};

// A real-time clock set to some civil time that then runs with the PC's.
// The weekday register runs on from the value set, as a controller's does,
// even when that value does not match the date.
class ControllerClock {
 public:
  void Set(const CivilDateTime& t, int weekday, std::int64_t pc_local_s);
  CivilDateTime Now(std::int64_t pc_local_s) const;
  int Weekday(std::int64_t pc_local_s) const;

 private:
  std::int64_t offset_s_ = 0;
  std::int64_t anchor_day_ = 0;
  int anchor_weekday_ = 0;  // 0: the calendar's own weekday
};

class Controller {
 public:
  Controller(ControllerAddress address, const ControllerSettings& settings);

  // Answers one request of a frame that passed the frame checks.
  Reply Handle(std::uint8_t cid2, std::span<const std::uint8_t> payload, SimTime now);

  // Appends an event record stamped with the controller's clock.
  void AddRecord(RecordKind kind, const std::array<std::uint8_t, 5>& source, std::uint8_t status,
                 SimTime now);
  void AddChangeRecord(std::uint8_t mask, SimTime now);
  // A door opening: powers the relay for the relay time, the door stands
  // open meanwhile, and a record of the kind is made.
  void OpenDoor(RecordKind kind, const std::array<std::uint8_t, 5>& source, std::uint8_t event_code,
                SimTime now, std::uint8_t extra_status = 0);

  std::uint8_t WorkStatus(SimTime now) const;
  std::uint8_t LineStatus(SimTime now) const;
  bool DoorOpen(SimTime now) const { return now.mono_ms < door.door_open_until_ms; }

  bool PasswordsMatch(std::span<const std::uint8_t> five_bcd_bytes) const;
  void SetPasswords(std::span<const std::uint8_t> five_bcd_bytes);

  ControllerAddress address;
  ControllerSettings settings;
  bool logged_on = false;
  int logon_requests_left = 0;
  std::array<std::uint8_t, 2> system_password{};
  std::array<std::uint8_t, 3> keyboard_password{};
  ControllerClock clock;
  UserStore users;
  RecordRing records;
  DoorParameters parameters;
  Calendar calendar;
  DoorState door;
};

// ------------------------------------------------------------ command table

struct CommandArgs {
  std::span<const std::uint8_t> bytes;  // the arguments after the type byte
  SimTime now;
};

using CommandHandler = Reply (*)(Controller&, const CommandArgs&);

enum class Access {
  kFree,      // answered without a log-on
  kLogOn,     // answered 7 until a log-on
  kUserRead,  // free unless the controller requires a log-on for user reads
};

struct CommandEntry {
  std::uint8_t group;
  std::uint8_t type;
  int length;  // whole payload, group and type bytes included
  Access access;
  const char* name;
  CommandHandler handler;
};

// One table per command family.
std::span<const CommandEntry> LogOnClockCommands();
std::span<const CommandEntry> UserCommands();
std::span<const CommandEntry> RecordCommands();
std::span<const CommandEntry> DoorCommands();
std::span<const CommandEntry> CalendarCommands();
std::span<const CommandEntry> StatusCommands();

const CommandEntry* FindCommand(std::uint8_t group, std::uint8_t type, int length);
std::vector<const CommandEntry*> AllCommands();

}  // namespace rt8100::sim
