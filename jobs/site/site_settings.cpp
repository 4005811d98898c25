/*
 * Carries controller settings between three forms: the TOML values of a site file, canonical
 * strings in maps, and the commands that read and write a controller. The key table behind
 * SettingKeys drives it and fixes the order of comparing, writing and printing. File values and
 * held values are brought to the same canonical strings, so a plan's comparison and the read-back
 * after a write are plain string comparisons, and SettingLiteral turns such a string back into
 * file text. Held values must be read before a write, because control words and the holiday list
 * are written relative to them.
 */
#include "jobs/site/site_settings.h"
#include "jobs/site/site_job.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "commands/door_params.h"
#include "commands/logon.h"
#include "commands/time_segments.h"
#include "jobs/site/site_settings_toml.h"

namespace rt8100::jobs {

namespace {

// The position plus one is the weekday number of the rest days and the week segments: monday is 1,
// sunday 7.
constexpr const char* kDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                     "friday", "saturday", "sunday"};

// A setting that is one bit of a control word. `word` says which of the three words holds it.
struct SwitchKey {
  const char* key;
  int word;
  ControlBit bit;
};

// A row here is enough for a switch to be listed, read and written, as the key table, HeldReader
// and WriteOne all loop over this list. The word must be 1, 2 or 3: WriteOne sends anything but 1
// and 2 as the third.
const std::vector<SwitchKey>& SwitchKeys() {
  static const std::vector<SwitchKey> keys = {
      {"switch_watch", 1, ControlWord1::SwitchWatch},
      {"ray_watch", 1, ControlWord1::RayWatch},
      {"auto_lock", 1, ControlWord1::AutoLock},
      {"key_open", 1, ControlWord1::KeyOpen},
      {"switch_open", 1, ControlWord1::SwitchOpen},
      {"ray_alarm", 1, ControlWord1::RayAlarm},
      {"need_pwd", 1, ControlWord1::NeedPwd},
      {"enter_open", 1, ControlWord1::EnterOpen},
      {"alarm_out", 2, ControlWord2::AlarmOut},
      {"emergency", 2, ControlWord2::Emergency},
      {"user_id_open", 2, ControlWord2::UserIDOpen},
      {"main_reader_pwd", 3, ControlWord3::MainReaderPwd},
      {"sub_reader_pwd", 3, ControlWord3::SubReaderPwd},
      {"pwd_by_segment", 3, ControlWord3::PwdBySegment},
      {"duress_alarm", 3, ControlWord3::DuressAlarm},
      {"no_expiry_check", 3, ControlWord3::NoExpiryCheck},
      {"no_segment_check", 3, ControlWord3::NoSegmentCheck},
      {"open_segments", 3, ControlWord3::OpenSegments},
      {"closed_segments", 3, ControlWord3::ClosedSegments},
  };
  return keys;
}

// Null when the key is no switch, which callers use as the test. The pointer goes into a static
// list and stays valid.
const SwitchKey* FindSwitch(const std::string& key) {
  for (const SwitchKey& s : SwitchKeys()) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

// The day sets that can be read but not written, with their selector.
struct ReadOnlySet {
  const char* key;
  int kind;
};
constexpr ReadOnlySet kReadOnlySets[] = {{"normally_open_segments", kOpenSet},
                                         {"password_segments", kPasswordSet},
                                         {"normally_closed_segments", kClosedSet},
                                         {"monitor_segments", kMonitorSet}};

// Builds the table once for SettingKeys. The order of the entries matters: WriteSettings sends in
// it, and CompareSettings and SettingsTableText list in it.
std::vector<SettingKey> MakeKeys() {
  std::vector<SettingKey> keys = {
      {"clock_max_offset", SettingKind::kClockOffset, "读取时间", "0-86400 s"},
      {"relay_delay", SettingKind::kTenths, "门锁继电器执行时间", "0.0-25.5 s (console 0.1-25.5)"},
      {"open_delay", SettingKind::kTenths, "开门等待进入的时间", "0.0-25.5 s (console 2-25.5)"},
      {"alarm_confirm", SettingKind::kTenths, "红外报警的确认时间", "0.0-25.5 s (console 2-25.5)"},
      {"alarm_delay", SettingKind::kWriteOnly, "安防报警的驱动延时", "0.0-25.5 s (console 2-25.4)"},
      {"leave_delay", SettingKind::kWriteOnly, "开启红外监控后的等待延时",
       "0.0-25.5 s (console 2-25.4)"},
      {"open_delay_ex", SettingKind::kMinutes, "开门等待进入延时（分钟部分）", "0-255 min"},
      {"reader_format", SettingKind::kCardBits, "感应卡的种类", "26, 34, 36 or 44 (bits)"},
      {"code_type", SettingKind::kCodeType, "卡片编号的获取方法", "0-5"},
  };
  for (const SwitchKey& s : SwitchKeys()) {
    keys.push_back({s.key, SettingKind::kSwitch, s.bit.label, "true or false"});
  }
  for (int g = 1; g <= 4; ++g) {
    keys.push_back({"workday_segments." + std::to_string(g), SettingKind::kDaySet, "工作日准进时段",
                    "up to 4 \"HH:MM-HH:MM\""});
  }
  keys.push_back({"non_workday_segments", SettingKind::kDaySet, "非工作日准进时段",
                  "up to 4 \"HH:MM-HH:MM\""});
  // 16 groups of 7 days make 112 keys, from "week_segments.1.monday" to "week_segments.16.sunday".
  // These names are also the range check for a site file: a group 17 is refused because no such
  // key is found.
  for (int g = 1; g <= 16; ++g) {
    for (const char* day : kDayNames) {
      keys.push_back({"week_segments." + std::to_string(g) + "." + day, SettingKind::kWeekDay,
                      "星期准进时段", "up to 6 \"HH:MM-HH:MM\""});
    }
  }
  keys.push_back({"rest_days", SettingKind::kRestDays, "休息日", "two day names, or []"});
  keys.push_back({"holidays", SettingKind::kHolidays, "节假日", "up to 40 \"MM-DD\""});
  for (const ReadOnlySet& r : kReadOnlySets) {
    keys.push_back({r.key, SettingKind::kReadOnlySet, "", "read only"});
  }
  keys.push_back({"users", SettingKind::kUsers, "用户", "a grant file"});
  return keys;
}

// Takes exactly two ASCII digits, so "7" and "+7" fail. The range is left to the caller, and
// `value` is untouched on failure.
bool Digits2(std::string_view text, int& value) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return false;
  }
  value = (text[0] - '0') * 10 + (text[1] - '0');
  return true;
}

// "08:00-12:00" -> "08001200"; empty: refused (`why` says so).
std::string SegmentCode(std::string_view text, std::string& why) {
  // The four numbers are unset until the chain below has passed; it returns at the first part that
  // does not fit, so none is read before it has a value. An end earlier than the start is
  // accepted: "22:00-06:00" gives "22000600".
  int h1, m1, h2, m2;
  if (text.size() != 11 || text[2] != ':' || text[5] != '-' || text[8] != ':' ||
      !Digits2(text.substr(0, 2), h1) || !Digits2(text.substr(3, 2), m1) ||
      !Digits2(text.substr(6, 2), h2) || !Digits2(text.substr(9, 2), m2)) {
    why = "a segment is written \"HH:MM-HH:MM\"";
    return {};
  }
  if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59) {
    why = "a segment's hours are 00-23 and its minutes 00-59";
    return {};
  }
  // The controller keeps such a segment as one not in use.
  if (h1 == h2 && m1 == m2) {
    why = "a segment's start and end are the same time";
    return {};
  }
  std::string code(text.substr(0, 2));
  code += text.substr(3, 2);
  code += text.substr(6, 2);
  code += text.substr(9, 2);
  return code;
}

}  // namespace

std::string TomlQuoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

namespace {

// Whole-number arithmetic keeps the text exact: 255 gives "25.5" and 5 gives "0.5".
std::string TenthsText(int tenths) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d.%d", tenths / 10, tenths % 10);
  return buf;
}

// One segment of a held list as the file writes it: "" when not in use, the
// hex as it stands when it is no time at all.
std::string SegmentLiteral(std::string_view code) {
  // "08001200" becomes "08:00-12:00". The caller must pass a whole code, since the parts are cut
  // at fixed positions.
  if (code == kSegmentNotInUse) return "";
  int h1, m1, h2, m2;
  if (Digits2(code.substr(0, 2), h1) && Digits2(code.substr(2, 2), m1) &&
      Digits2(code.substr(4, 2), h2) && Digits2(code.substr(6, 2), m2)) {
    return std::string(code.substr(0, 2)) + ":" + std::string(code.substr(2, 2)) + "-" +
           std::string(code.substr(4, 2)) + ":" + std::string(code.substr(6, 2));
  }
  return std::string(code);
}

// Empty items are dropped, so an empty text gives an empty list and not one empty entry.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

int NodeLine(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Checks one settings table and stores what is good in canonical form. Errors are collected rather
// than ending the read, so one pass reports the faults of several keys. It keeps references only
// and is meant to live for one call.
class SettingsReader {
 public:
  SettingsReader(const std::string& where, SettingMap& into, std::vector<SiteError>& errors)
      : where_(where), into_(into), errors_(errors) {}

  void Fail(const toml::node& node, const std::string& key, const std::string& message) {
    errors_.push_back({NodeLine(node), where_ + " " + key + ": " + message});
  }

  void Table(const toml::table& table) {
    for (auto&& [k, node] : table) {
      const std::string key(k.str());
      if (key == "workday_segments" || key == "week_segments") {
        Groups(key, node, key == "workday_segments" ? 4 : 16);
        continue;
      }
      const SettingKey* info = FindSettingKey(key);
      // A quoted key such as "workday_segments.1" arrives as one name with a dot in it and would
      // match the key table. It is refused, because the unquoted dotted form arrives as nested
      // tables and goes through Groups.
      if (info == nullptr || key.find('.') != std::string::npos) {
        errors_.push_back({static_cast<int>(k.source().begin.line),
                           where_ + ": unknown setting \"" + key + "\" (the README lists them)"});
        continue;
      }
      Leaf(*info, node);
    }
  }

 private:
  // Walks the nested tables and rebuilds the dotted name of each leaf: group 2 with friday gives
  // "week_segments.2.friday". Workday groups hold their list directly; week groups have one more
  // level for the day.
  void Groups(const std::string& key, const toml::node& node, int groups) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      Fail(node, key,
           "wants a table of groups 1-" + std::to_string(groups) + ", e.g. " + key + ".1 = ...");
      return;
    }
    for (auto&& [g, value] : *table) {
      const std::string name = key + "." + std::string(g.str());
      if (key == "workday_segments") {
        if (const SettingKey* info = FindSettingKey(name)) {
          Leaf(*info, value);
        } else {
          Fail(value, key, "no group \"" + std::string(g.str()) + "\" (groups 1-4)");
        }
        continue;
      }
      const toml::table* days = value.as_table();
      // The monday key stands for the whole group: it is in the table just for groups 1-16, so
      // looking it up checks the group's number.
      if (FindSettingKey(name + ".monday") == nullptr || days == nullptr) {
        Fail(value, key,
             "wants groups 1-16, each a table of day names (" + key + ".1.monday = [...])");
        continue;
      }
      for (auto&& [day, segments] : *days) {
        const SettingKey* info = FindSettingKey(name + "." + std::string(day.str()));
        if (info == nullptr) {
          Fail(segments, name, "no day \"" + std::string(day.str()) + "\" (monday ... sunday)");
          continue;
        }
        Leaf(*info, segments);
      }
    }
  }

  // The line number is kept beside the value, so that a later message can point into the file.
  void Put(const SettingKey& info, const toml::node& node, std::string value) {
    into_[info.key] = {std::move(value), NodeLine(node)};
  }

  // Either puts one canonical string or adds an error and leaves the key out of the map. In a
  // list, the first bad item ends the key.
  void Leaf(const SettingKey& info, const toml::node& node) {
    const std::string& key = info.key;
    switch (info.kind) {
      case SettingKind::kTenths:
      case SettingKind::kWriteOnly: {
        const auto number = node.value<double>();
        // A missing number becomes -1 and fails the range test. 1.1 times 10 is not exactly 11 in
        // binary, so it is rounded and accepted when it was within a millionth; 2.55 gives 25.5,
        // which is half a step off, and is refused.
        const double tenths = number ? *number * 10 : -1;
        const double whole = std::round(tenths);
        if (!number || !(node.is_integer() || node.is_floating_point()) || whole < 0 ||
            whole > 255 || std::fabs(tenths - whole) > 1e-6) {
          Fail(node, key, "wants seconds from 0.0 to 25.5 in steps of 0.1");
          return;
        }
        Put(info, node, std::to_string(static_cast<int>(whole)));
        return;
      }
      case SettingKind::kMinutes:
      case SettingKind::kCodeType:
      case SettingKind::kClockOffset: {
        const int hi = info.kind == SettingKind::kMinutes    ? 255
                       : info.kind == SettingKind::kCodeType ? 5
                                                             : 86400;
        // The exact getter does no conversion, so 5.0 is refused where 5 is taken.
        const auto value = node.value_exact<int64_t>();
        if (!value || *value < 0 || *value > hi) {
          Fail(node, key, "wants a whole number from 0 to " + std::to_string(hi));
          return;
        }
        Put(info, node, std::to_string(*value));
        return;
      }
      case SettingKind::kSwitch: {
        const auto value = node.value_exact<bool>();
        if (!value) {
          Fail(node, key, "wants true or false");
          return;
        }
        Put(info, node, *value ? "1" : "0");
        return;
      }
      case SettingKind::kCardBits: {
        // The canonical value is the card type 0-3, not the bits the file gives. The loop's
        // `value` test keeps an empty optional from being read.
        const auto value = node.value_exact<int64_t>();
        for (int t = 0; t <= 3 && value; ++t) {
          if (ReaderFormat::CardTypeBits(t) == *value) {
            Put(info, node, std::to_string(t));
            return;
          }
        }
        Fail(node, key, "wants the reader's bits: 26, 34, 36 or 44");
        return;
      }
      case SettingKind::kDaySet:
      case SettingKind::kWeekDay: {
        const std::size_t most =
            info.kind == SettingKind::kDaySet ? kDaySetSegments : kWeekDaySegments;
        const toml::array* list = node.as_array();
        if (list == nullptr || list->size() > most) {
          Fail(node, key,
               "wants a list of up to " + std::to_string(most) +
                   " segments [\"08:00-12:00\", ...] (\"\" for one not in use)");
          return;
        }
        std::string codes;
        for (const toml::node& item : *list) {
          const auto text = item.value_exact<std::string>();
          // This text stands when the item is no string at all; SegmentCode replaces it with its
          // own reason otherwise.
          std::string why = "a segment is a text \"HH:MM-HH:MM\"";
          const std::string code = !text           ? std::string()
                                   : text->empty() ? std::string(kSegmentNotInUse)
                                                   : SegmentCode(*text, why);
          if (code.empty()) {
            Fail(item, key, why);
            return;
          }
          codes += code;
        }
        while (codes.size() < most * kSegmentChars) codes += kSegmentNotInUse;
        // By now the codes are padded to a full list, so unused places are written as not in use
        // and the string has one fixed length. An empty list clears the whole set.
        Put(info, node, codes);
        return;
      }
      case SettingKind::kRestDays: {
        const toml::array* list = node.as_array();
        // 255 stands for a day not given: ["sunday"] becomes "7,255" and [] becomes "255,255". The
        // order of the file is kept.
        int days[2] = {255, 255};
        bool ok = list != nullptr && list->size() <= 2;
        for (std::size_t i = 0; ok && i < list->size(); ++i) {
          const auto name = (*list)[i].value_exact<std::string>();
          // Stays false unless the name matches below, which also ends the outer loop at the first
          // bad item.
          ok = false;
          for (int d = 0; d < 7 && name; ++d) {
            if (*name == kDayNames[d]) {
              days[i] = d + 1;
              ok = true;
            }
          }
        }
        if (!ok) {
          Fail(node, key, "wants up to two day names, e.g. [\"saturday\", \"sunday\"]");
          return;
        }
        Put(info, node, std::to_string(days[0]) + "," + std::to_string(days[1]));
        return;
      }
      case SettingKind::kHolidays: {
        const toml::array* list = node.as_array();
        if (list == nullptr || list->size() > 40) {
          Fail(node, key, "wants a list of up to 40 days [\"10-01\", ...]");
          return;
        }
        // The set finds repeats and sorts at once: "12-25" and "01-01" become "0101,1225".
        // HeldReader sorts its list too, so the order in the file makes no difference to a
        // comparison.
        std::set<std::string> days;
        for (const toml::node& item : *list) {
          const auto text = item.value_exact<std::string>();
          // The day is checked against the year 2000, a leap year, so "02-29" is accepted and
          // "02-30" is not.
          int month = 0, day = 0;
          if (!text || text->size() != 5 || (*text)[2] != '-' ||
              !Digits2(std::string_view(*text).substr(0, 2), month) ||
              !Digits2(std::string_view(*text).substr(3, 2), day) || month < 1 || month > 12 ||
              day < 1 || day > DaysInMonth(2000, month)) {
            Fail(item, key, "a holiday is a day of the year \"MM-DD\"");
            return;
          }
          if (!days.insert(text->substr(0, 2) + text->substr(3, 2)).second) {
            Fail(item, key, "\"" + *text + "\" is listed twice");
            return;
          }
        }
        std::string joined;
        for (const std::string& d : days) joined += (joined.empty() ? "" : ",") + d;
        Put(info, node, joined);
        return;
      }
      case SettingKind::kUsers: {
        const auto path = node.value_exact<std::string>();
        if (!path || path->empty()) {
          Fail(node, key, "wants the path of a grant file, relative to the site file");
          return;
        }
        // The path is stored as written; it is neither resolved nor opened here.
        Put(info, node, *path);
        return;
      }
      case SettingKind::kReadOnlySet:
        Fail(node, key,
             "can be read but not written: pull and plan show it, a site file cannot set it");
        return;
    }
  }

  const std::string& where_;
  SettingMap& into_;
  std::vector<SiteError>& errors_;
};

}  // namespace

// Adds to both `into` and `errors`. Good keys are stored even when others fail, so the caller has
// to look at the errors before using the map.
void ReadSettingsTable(const toml::node& node, const std::string& where, SettingMap& into,
                       std::vector<SiteError>& errors) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    errors.push_back({NodeLine(node), where + " must be a table of settings"});
    return;
  }
  SettingsReader(where, into, errors).Table(*table);
}

// Built on the first call and not changed afterwards, which keeps the pointers given out by
// FindSettingKey valid.
const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = MakeKeys();
  return keys;
}

// Null for an unknown name. The index is a function-local static, so its first use may come from
// several threads at once.
const SettingKey* FindSettingKey(const std::string& key) {
  static const std::map<std::string, const SettingKey*> index = [] {
    std::map<std::string, const SettingKey*> m;
    for (const SettingKey& k : SettingKeys()) m[k.key] = &k;
    return m;
  }();
  const auto at = index.find(key);
  return at == index.end() ? nullptr : at->second;
}

// The reverse of SettingsReader::Leaf, also used for held values a file could not have given.
// Numeric kinds go through std::stoi, which throws on text that is no number.
std::string SettingLiteral(const SettingKey& key, const std::string& canonical) {
  switch (key.kind) {
    case SettingKind::kTenths:
    case SettingKind::kWriteOnly:
      return TenthsText(std::stoi(canonical));
    case SettingKind::kMinutes:
    case SettingKind::kCodeType:
    case SettingKind::kClockOffset:
      return canonical;
    case SettingKind::kSwitch:
      return canonical == "1" ? "true" : "false";
    case SettingKind::kCardBits: {
      const int bits = ReaderFormat::CardTypeBits(std::stoi(canonical));
      // A type without a known bit count is shown as a text such as "type 7", which a reader can
      // see but a site file cannot set.
      return bits != 0 ? std::to_string(bits) : "\"type " + canonical + "\"";
    }
    case SettingKind::kDaySet:
    case SettingKind::kWeekDay:
    case SettingKind::kReadOnlySet: {
      std::vector<std::string> items;
      for (std::size_t at = 0; at + kSegmentChars <= canonical.size(); at += kSegmentChars) {
        items.push_back(SegmentLiteral(std::string_view(canonical).substr(at, kSegmentChars)));
      }
      while (!items.empty() && items.back().empty()) items.pop_back();
      // Unused places at the end have been dropped, while one before a used segment stays as "" so
      // the segment keeps its place: ["", "08:00-12:00"].
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + TomlQuoted(items[i]);
      return out + "]";
    }
    case SettingKind::kRestDays: {
      std::string out = "[";
      bool first = true;
      for (const std::string& d : SplitComma(canonical)) {
        const int n = std::stoi(d);
        if (n == 255) continue;
        out += first ? "" : ", ";
        // A held number outside 1-7 is shown as it is, without quotes; 255 has been passed over
        // already.
        out += n >= 1 && n <= 7 ? TomlQuoted(kDayNames[n - 1]) : d;
        first = false;
      }
      return out + "]";
    }
    case SettingKind::kHolidays: {
      std::string out = "[";
      bool first = true;
      for (const std::string& d : SplitComma(canonical)) {
        // "1001" is shown as "10-01"; an entry of any other length is shown as held.
        out += (first ? "" : ", ") +
               TomlQuoted(d.size() == 4 ? d.substr(0, 2) + "-" + d.substr(2) : d);
        first = false;
      }
      return out + "]";
    }
    case SettingKind::kUsers:
      return TomlQuoted(canonical);
  }
  return canonical;
}

// The narrower level wins, key by key: a relay_delay in the line replaces the default's and gives
// way to the controller's. A value is replaced whole, not merged, but each day of a week group is
// a key of its own, so overriding monday leaves tuesday from the defaults.
SettingMap EffectiveSettings(const SettingMap& defaults, const SettingMap& line,
                             const SettingMap& controller) {
  SettingMap out = defaults;
  for (const auto& [k, v] : line) out[k] = v;
  for (const auto& [k, v] : controller) out[k] = v;
  return out;
}

// Leaves out the same three kinds that ReadHeldSettings passes over. The read-only sets are in,
// since they can be read.
std::vector<std::string> ReadableSettingKeys() {
  std::vector<std::string> keys;
  for (const SettingKey& k : SettingKeys()) {
    if (k.kind != SettingKind::kUsers && k.kind != SettingKind::kClockOffset &&
        k.kind != SettingKind::kWriteOnly) {
      keys.push_back(k.key);
    }
  }
  return keys;
}

namespace {

// Reads one command's worth of held values; `done` keeps each command to one
// exchange however many keys it serves.
class HeldReader {
 public:
  HeldReader(Link& link, JobHost& host, HeldSettings& held)
      : link_(link), host_(host), held_(held) {}

  CommandResult Read(const SettingKey& key) {
    // A value already in the map costs no exchange. To read afresh, the caller must start with an
    // empty map, as the read-back in WriteSettings does.
    if (held_.count(key.key) != 0) return 0;
    const ControllerAddress a = host_.Address();
    const std::string& k = key.key;
    // One command brings these keys together. The tenths kind is tested as a whole, so a new key
    // of that kind must also be filled in below.
    if (key.kind == SettingKind::kTenths || k == "reader_format" || k == "code_type" ||
        (FindSwitch(k) != nullptr && FindSwitch(k)->word == 1)) {
      AccessParameters p;
      if (const CommandResult r = ReadAccessParameters(link_, a, p); r != 0) return r;
      held_["relay_delay"] = std::to_string(p.RelayDelay);
      held_["open_delay"] = std::to_string(p.OpenDelay);
      held_["alarm_confirm"] = std::to_string(p.AlarmConfirm);
      held_["reader_format"] = std::to_string(ReaderFormat::CardTypeOf(p.ReaderFormat));
      held_["code_type"] = std::to_string(ReaderFormat::CodeTypeOf(p.ReaderFormat));
      // The raw word is kept so that WriteOne can preserve bits no key names. No setting key
      // starts with "#", so comparisons and printed tables pass this entry by.
      held_["#word1"] = std::to_string(p.ControlWord1);
      for (const SwitchKey& s : SwitchKeys()) {
        if (s.word == 1) held_[s.key] = s.bit.IsSet(p.ControlWord1) ? "1" : "0";
      }
      return 0;
    }
    if (const SwitchKey* s = FindSwitch(k)) {
      int w2 = 0, w3 = 0;
      // Words two and three come in one answer, so the first switch of either fills in the
      // switches of both.
      if (const CommandResult r = ReadControlWords(link_, a, w2, w3); r != 0) return r;
      held_["#word2"] = std::to_string(w2);
      held_["#word3"] = std::to_string(w3);
      for (const SwitchKey& t : SwitchKeys()) {
        if (t.word == 2) held_[t.key] = t.bit.IsSet(w2) ? "1" : "0";
        if (t.word == 3) held_[t.key] = t.bit.IsSet(w3) ? "1" : "0";
      }
      (void)s;
      return 0;
    }
    std::string text;
    CommandResult r = 0;
    if (k == "open_delay_ex") {
      int minutes = 0;
      r = ReadOpenDelayEx(link_, a, minutes);
      text = std::to_string(minutes);
    } else if (k.starts_with("workday_segments.")) {
      // 17 is the length of "workday_segments.", so the rest of the key is the group number.
      r = ReadWorkdaySegments(link_, a, std::stoi(k.substr(17)), text);
    } else if (k == "non_workday_segments") {
      r = ReadNonWorkdaySegments(link_, a, text);
    } else if (k.starts_with("week_segments.")) {
      // "week_segments." is 14 long. For "week_segments.12.friday" the next dot is at 16, the
      // group is the two characters from 14, and the weekday comes out as 5.
      const std::size_t dot = k.find('.', 14);
      const int group = std::stoi(k.substr(14, dot - 14));
      const std::string day = k.substr(dot + 1);
      int weekday = 1;
      for (int d = 0; d < 7; ++d) {
        if (day == kDayNames[d]) weekday = d + 1;
      }
      r = ReadWeekSegments(link_, a, group, weekday, text);
    } else if (k == "rest_days") {
      int d1 = 0, d2 = 0;
      r = ReadRestDays(link_, a, d1, d2);
      text = std::to_string(d1) + "," + std::to_string(d2);
    } else if (k == "holidays") {
      int count = 0;
      std::string days;
      r = ReadHolidays(link_, a, count, days);
      std::vector<std::string> list;
      // Each holiday is four characters. The loop ends at the count or at the last whole entry,
      // whichever comes first, so a count larger than the text does not read past it.
      for (int i = 0; i < count && (i + 1) * 4 <= static_cast<int>(days.size()); ++i) {
        list.push_back(days.substr(i * 4, 4));
      }
      // Sorted to match the canonical order of a list read from a file.
      std::sort(list.begin(), list.end());
      for (const std::string& d : list) text += (text.empty() ? "" : ",") + d;
    } else if (key.kind == SettingKind::kReadOnlySet) {
      for (const ReadOnlySet& s : kReadOnlySets) {
        if (k != s.key) continue;
        switch (s.kind) {
          case kOpenSet:
            r = ReadOpenSegments(link_, a, text);
            break;
          case kPasswordSet:
            r = ReadPasswordSegments(link_, a, text);
            break;
          case kClosedSet:
            r = ReadClosedSegments(link_, a, text);
            // Keeps no more than one day set's worth of segments. Position 0 is valid even in an
            // empty text, so this also holds after a failed read.
            text = text.substr(0, kDaySetSegments * kSegmentChars);
            break;
          default:
            r = ReadMonitorSegments(link_, a, text);
        }
      }
    } else {
      // Success with nothing stored: the key stays out of the map, and CompareSettings then passes
      // it by.
      return 0;  // nothing to read for this key
    }
    // Stored on success only, so a failed read leaves no half value that a later call would take
    // as already read.
    if (r == 0) held_[k] = text;
    return r;
  }

 private:
  Link& link_;
  JobHost& host_;
  HeldSettings& held_;
};

}  // namespace

// Reads in the order of `keys` and ends at the first failure, naming the key in `failure`; values
// read before it stay in `held`. Unknown keys and kinds that cannot be read back are skipped
// without an error.
bool ReadHeldSettings(Link& link, JobHost& host, const std::vector<std::string>& keys,
                      HeldSettings& held, SettingReadFailure& failure) {
  HeldReader reader(link, host, held);
  for (const std::string& k : keys) {
    const SettingKey* key = FindSettingKey(k);
    if (key == nullptr || key->kind == SettingKind::kUsers ||
        key->kind == SettingKind::kClockOffset || key->kind == SettingKind::kWriteOnly) {
      continue;
    }
    // A stop ends the reads between exchanges; what was read stays.
    if (!host.Running()) {
      // The stop takes the place of a command result, so the caller can tell it from a failed
      // exchange.
      failure = {k, kSettingsStopped};
      return false;
    }
    if (const CommandResult r = reader.Read(*key); r != 0) {
      failure = {k, r};
      return false;
    }
  }
  return true;
}

// A key missing on either side is no difference, so a read that broke off must be noticed from
// ReadHeldSettings' result, not from here. Wanted "30" against held "50" for relay_delay gives
// "3.0" and "5.0".
std::vector<SettingDifference> CompareSettings(const SettingMap& wanted, const HeldSettings& held) {
  std::vector<SettingDifference> out;
  for (const SettingKey& key : SettingKeys()) {
    const auto w = wanted.find(key.key);
    const auto h = held.find(key.key);
    if (w == wanted.end() || h == held.end()) continue;
    if (key.kind == SettingKind::kUsers || key.kind == SettingKind::kClockOffset ||
        key.kind == SettingKind::kWriteOnly) {
      continue;
    }
    if (w->second.value != h->second) {
      out.push_back(
          {key.key, SettingLiteral(key, w->second.value), SettingLiteral(key, h->second)});
    }
  }
  return out;
}

namespace {

// Gives 0 for a word that was not read. WriteOne would then write the unnamed bits as zero, so a
// switch of that word has to be read into `held` before it is written.
int WordHeld(const HeldSettings& held, int word) {
  const auto at = held.find("#word" + std::to_string(word));
  return at == held.end() ? 0 : std::stoi(at->second);
}

// One write of a key; control words and the reader format are written
// whole, with the wanted bits of every key of theirs in `keys`.
CommandResult WriteOne(Link& link, ControllerAddress a, const SettingKey& key,
                       const SettingMap& wanted, const HeldSettings& held,
                       const std::vector<std::string>& keys) {
  const std::string& k = key.key;
  // Throws when the key has no wanted value; WriteSettings checks for it first.
  const std::string& v = wanted.at(k).value;
  // Picks a neighbour's value for a shared write: the wanted one only if the key is listed in
  // `keys`, else the held one, else the fallback. With just code_type listed, a reader_format that
  // differs in the file is still sent as held.
  auto want = [&](const std::string& name, const std::string& fallback) {
    const bool listed = std::find(keys.begin(), keys.end(), name) != keys.end();
    const auto at = wanted.find(name);
    if (listed && at != wanted.end()) return at->second.value;
    const auto h = held.find(name);
    return h != held.end() ? h->second : fallback;
  };
  if (k == "relay_delay") return SetRelayDelay(link, a, std::stoi(v));
  if (k == "open_delay") return SetOpenDelay(link, a, std::stoi(v));
  if (k == "alarm_confirm") return SetAlarmConfirm(link, a, std::stoi(v));
  if (k == "alarm_delay") return SetAlarmDelay(link, a, std::stoi(v));
  if (k == "leave_delay") return SetLeaveDelay(link, a, std::stoi(v));
  if (k == "open_delay_ex") return SetOpenDelayEx(link, a, std::stoi(v));
  if (k == "reader_format" || k == "code_type") {
    return SetReaderFormat(link, a,
                           ReaderFormat::Make(std::stoi(want("code_type", "0")),
                                              std::stoi(want("reader_format", "0"))));
  }
  if (const SwitchKey* s = FindSwitch(k)) {
    // Starts from the held word and sets or clears each named bit. With 5 held and only the switch
    // of mask 2 listed as wanted on, the others get back the state they had and 7 is sent.
    int word = WordHeld(held, s->word);
    // Bits no key names (the unused ones of the second word too) stay as
    // held: nothing is written that the plan did not show.
    for (const SwitchKey& t : SwitchKeys()) {
      if (t.word != s->word) continue;
      if (want(t.key, t.bit.IsSet(word) ? "1" : "0") == "1")
        word |= t.bit.Mask();
      else
        word &= ~t.bit.Mask();
    }
    if (s->word == 1) return SetControlWord1(link, a, word);
    if (s->word == 2) return SetControlWord2(link, a, word);
    return SetControlWord3(link, a, word);
  }
  if (k.starts_with("workday_segments.")) {
    return SetWorkdaySegments(link, a, std::stoi(k.substr(17)), v);
  }
  if (k == "non_workday_segments") return SetNonWorkdaySegments(link, a, v);
  if (k.starts_with("week_segments.")) {
    const std::size_t dot = k.find('.', 14);
    const std::string day = k.substr(dot + 1);
    int weekday = 1;
    for (int d = 0; d < 7; ++d) {
      if (day == kDayNames[d]) weekday = d + 1;
    }
    return SetWeekSegments(link, a, std::stoi(k.substr(14, dot - 14)), weekday, v);
  }
  if (k == "rest_days") {
    const std::vector<std::string> days = SplitComma(v);
    // Needs both numbers; the canonical form has two even for an empty list, "255,255". at()
    // throws on a shorter one.
    return SetRestDays(link, a, std::stoi(days.at(0)), std::stoi(days.at(1)));
  }
  if (k == "holidays") {
    // Deletions first: the list holds at most 40.
    const auto h = held.find(k);
    // With no held list nothing is deleted and each wanted day is sent, so the holidays should
    // have been read before.
    const std::vector<std::string> had =
        h == held.end() ? std::vector<std::string>{} : SplitComma(h->second);
    const std::vector<std::string> now = SplitComma(v);
    // A held entry that is no month and day cannot be named to the
    // controller; the read-back then shows it still there.
    auto month_day = [](const std::string& d, int& month, int& day) {
      return d.size() == 4 && Digits2(std::string_view(d).substr(0, 2), month) &&
             Digits2(std::string_view(d).substr(2, 2), day);
    };
    // Only the differences are sent: with 0101 and 0501 held and 0101 and 1001 wanted, 0501 is
    // deleted, 1001 is set and 0101 is left alone. An error returns at once, and the changes made
    // before it stay on the controller.
    int month = 0, day = 0;
    for (const std::string& d : had) {
      if (std::find(now.begin(), now.end(), d) != now.end() || !month_day(d, month, day)) continue;
      if (const CommandResult r = DeleteHoliday(link, a, month, day); r != 0) return r;
    }
    for (const std::string& d : now) {
      if (std::find(had.begin(), had.end(), d) != had.end() || !month_day(d, month, day)) continue;
      if (const CommandResult r = SetHoliday(link, a, month, day); r != 0) return r;
    }
    return 0;
  }
  // Reached by a key without a write command, such as a read-only set. Being non-zero, it makes
  // WriteSettings report a failure instead of counting the key as sent.
  return -3;
}

// The write of several keys is one command (a control word, the reader
// format): the first of them stands for all.
std::string WriteGroup(const std::string& k) {
  if (k == "reader_format" || k == "code_type") return "#format";
  if (const SwitchKey* s = FindSwitch(k)) return "#word" + std::to_string(s->word);
  return k;
}

}  // namespace

// Sends the listed keys that have a wanted value, then reads them back. `sent` gets a key once its
// command succeeded; `written` gets it when the read-back agrees, or at once for a write-only key,
// which cannot be read back. The first failure ends the job and leaves both lists as far as they
// got.
bool WriteSettings(Link& link, JobHost& host, const SettingMap& wanted, const HeldSettings& held,
                   const std::vector<std::string>& keys, std::vector<std::string>& written,
                   std::vector<std::string>& sent, SettingReadFailure& failure,
                   std::string& disagreement) {
  std::set<std::string> groups_done;
  std::vector<std::string> to_check;
  for (const SettingKey& key : SettingKeys()) {
    if (std::find(keys.begin(), keys.end(), key.key) == keys.end()) continue;
    if (wanted.count(key.key) == 0) continue;
    if (!host.Running()) {
      failure = {key.key, kSettingsStopped};
      return false;
    }
    // switch_watch and auto_lock both belong to "#word1": the first sends the word with both bits,
    // and the second is only noted as sent.
    if (groups_done.insert(WriteGroup(key.key)).second) {
      if (const CommandResult r = WriteOne(link, host.Address(), key, wanted, held, keys); r != 0) {
        failure = {key.key, r};
        return false;
      }
    }
    sent.push_back(key.key);
    if (key.kind == SettingKind::kWriteOnly) {
      written.push_back(key.key);
    } else {
      to_check.push_back(key.key);
    }
  }
  // Starts empty so that HeldReader really asks the controller; passing `held` on would return the
  // values from before the write.
  HeldSettings back;
  if (!ReadHeldSettings(link, host, to_check, back, failure)) {
    disagreement = "read-back failed";
    return false;
  }
  for (const std::string& k : to_check) {
    if (back[k] != wanted.at(k).value) {
      const SettingKey& key = *FindSettingKey(k);
      // A result of 0 together with a filled `disagreement` marks a value that differs, as opposed
      // to a command that failed. Keys later in the list stay in `sent` only.
      failure = {k, 0};
      disagreement = k + " reads back " + SettingLiteral(key, back[k]) + ", not " +
                     SettingLiteral(key, wanted.at(k).value);
      return false;
    }
    written.push_back(k);
  }
  return true;
}

// `seconds` is set on success only. The weekday is fetched because the command returns it, and
// plays no part in the offset.
CommandResult ReadClockOffset(Link& link, JobHost& host, long long& seconds) {
  Date date;
  TimeOfDay time;
  int weekday = 0;
  if (const CommandResult r = ReadClock(link, host.Address(), date, time, weekday); r != 0) {
    return r;
  }
  seconds = OffsetFromNow(date, time);
  return 0;
}

// Looking through the first map is enough, since a shared key must be in it too. A relay_delay of
// "30", "30" and "50" is left out; a single map comes back whole. The pointers must not be null.
HeldSettings SharedSettings(const std::vector<const HeldSettings*>& maps) {
  HeldSettings out;
  if (maps.empty()) return out;
  for (const auto& [k, v] : *maps.front()) {
    bool shared = true;
    for (const HeldSettings* m : maps) {
      const auto at = m->find(k);
      shared = shared && at != m->end() && at->second == v;
    }
    if (shared) out[k] = v;
  }
  return out;
}

// Goes by the key table, so the "#word" entries of a held map do not appear. Group keys come out
// in dotted form, such as week_segments.1.monday, which SettingsReader takes back as nested
// tables. No table header is written; that is left to the caller.
std::string SettingsTableText(const HeldSettings& values) {
  std::string out;
  for (const SettingKey& key : SettingKeys()) {
    const auto at = values.find(key.key);
    if (at == values.end()) continue;
    const std::string line = key.key + " = " + SettingLiteral(key, at->second) + "\n";
    // What a file cannot set stays as a comment, to be read, not applied.
    out += key.kind == SettingKind::kReadOnlySet ? "# " + line : line;
  }
  return out;
}

}  // namespace rt8100::jobs
