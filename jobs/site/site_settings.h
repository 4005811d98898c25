// What a controller of a site should hold: the wanted settings of the site
// file, the same settings read from a controller, and the differences.
//
//     [defaults]                        # every controller
//     relay_delay = 0.5                 # seconds, 0.1 s steps
//     switch_watch = true               # a switch: true is the bit set
//     workday_segments.1 = ["08:00-12:00", "13:00-17:30"]
//     week_segments.1.monday = ["08:00-18:00"]
//     rest_days = ["saturday", "sunday"]
//     holidays = ["01-01", "10-01"]
//
//     [[line]]
//     ...
//     settings = { open_delay = 5.0 }   # the line's controllers
//     controllers = [ { id = 1, settings = { users = "users/door1.txt" } } ]
//
// The most specific table wins, key by key: a controller's settings over its
// line's, a line's over [defaults]. Segment tables are keyed per group (and
// per week day), so a controller may differ in one day of one group only.
//
// Values are kept as the text the controller's own encoding gives them
// (tenths as a number, segment lists as their hex text, holidays as sorted
// MMDD), so that wanted and held compare as texts; SettingLiteral turns one
// back into what the file says.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/grants/grant_reads.h"
#include "jobs/job_host.h"
#include "link/link.h"

namespace rt8100::jobs {

struct WantedSetting {
  std::string value;  // the canonical text (see above); users: the path as written
  int file_line = 0;
};
// Flat keys: "relay_delay", "workday_segments.2", "week_segments.16.sunday".
using SettingMap = std::map<std::string, WantedSetting>;

enum class SettingKind {
  kTenths,       // 0.0-25.5 s in 0.1 s steps; canonical: the byte, decimal
  kMinutes,      // 0-255
  kSwitch,       // canonical "1" or "0"
  kCardBits,     // reader_format: 26, 36, 44 or 34; canonical: the CardType 0-3
  kCodeType,     // 0-5
  kDaySet,       // 4 segments; canonical: 32 hex characters
  kWeekDay,      // 6 segments; canonical: 48 hex characters
  kRestDays,     // canonical "D1,D2" (255 for none)
  kHolidays,     // canonical "MMDD,MMDD" sorted
  kUsers,        // a grant file
  kClockOffset,  // the most seconds the clock may be off
  kWriteOnly,    // tenths that cannot be read back
  kReadOnlySet,  // 4 segments that cannot be written
};

struct SettingKey {
  std::string key;
  SettingKind kind;
  const char* caption;  // the console's caption
  const char* range;    // as the README lists it
};

// Every key, in the order files and plans list them.
const std::vector<SettingKey>& SettingKeys();
const SettingKey* FindSettingKey(const std::string& key);

// The TOML literal of a canonical value: `2.5`, `true`, `["08:00-12:00"]`.
std::string SettingLiteral(const SettingKey& key, const std::string& canonical);

// The wanted settings of one controller: [defaults], its line's, its own.
SettingMap EffectiveSettings(const SettingMap& defaults, const SettingMap& line,
                             const SettingMap& controller);

// What a controller holds, canonical, for the keys read.
using HeldSettings = std::map<std::string, std::string>;

// The result of a read or write not sent because the host was stopped.
inline constexpr CommandResult kSettingsStopped = -101;

// Why a read failed: the key it was for and the command's result.
struct SettingReadFailure {
  std::string key;
  CommandResult result = 0;
};

// Reads the held value of every key of `keys` that can be read (not users,
// not the clock, not the write-only ones), each command once however many
// keys it serves. Reads need no log-on. False at the first refused read.
bool ReadHeldSettings(Link& link, JobHost& host, const std::vector<std::string>& keys,
                      HeldSettings& held, SettingReadFailure& failure);
// Every readable key (pull).
std::vector<std::string> ReadableSettingKeys();

struct SettingDifference {
  std::string key;
  std::string wanted;  // literal
  std::string held;    // literal
};

// The settings of `wanted` whose held value differs (keys with a value in
// `held` only; users, the clock and the write-only keys are the caller's).
std::vector<SettingDifference> CompareSettings(const SettingMap& wanted, const HeldSettings& held);

// Writes what differs (the keys of `differences`, their values from `wanted`),
// reading over `held` for the bits of a control word it leaves alone, then
// reads every written key back. `written` gets the keys the read-back agrees
// on; false at the first refused write or read-back, or a read-back that
// disagrees (`failure` says which). The write-only keys of `write_only` are
// written without a read-back.
// `sent` gets every key whose write was sent, read back or not.
bool WriteSettings(Link& link, JobHost& host, const SettingMap& wanted, const HeldSettings& held,
                   const std::vector<std::string>& keys, std::vector<std::string>& written,
                   std::vector<std::string>& sent, SettingReadFailure& failure,
                   std::string& disagreement);

// The seconds from this computer's clock to the controller's (positive: the
// controller is ahead).
CommandResult ReadClockOffset(Link& link, JobHost& host, long long& seconds);

// The settings keys shared by `maps` (each holding the key with one value),
// for hoisting to a line or to [defaults].
HeldSettings SharedSettings(const std::vector<const HeldSettings*>& maps);

// A TOML basic string of `text`, control characters escaped.
std::string TomlQuoted(std::string_view text);

// `key = literal` lines of a settings table, in SettingKeys order.
std::string SettingsTableText(const HeldSettings& values);

}  // namespace rt8100::jobs
