// rt8100ctl commands for every controller command function. Each entry parses
// its arguments, calls one command function and prints the decoded values,
// one "key: value" per line.
#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/cli_command.h"
#include "cli/json_shapes.h"
#include "commands/commands.h"
#include "jobs/records/record_text.h"
#include "link/gb2312.h"

namespace rt8100::cli {

namespace {

using Simple = CommandResult (*)(Link&, ControllerAddress);
using SetInt = CommandResult (*)(Link&, ControllerAddress, int);
using ReadList = CommandResult (*)(Link&, ControllerAddress, SegmentList&);

// ------------------------------------------------------------ shapes ---

CliCommand NoArgs(std::string name, std::string summary, Simple fn) {
  // The outer lambda is the prepare step, the inner one the action that later gets the open link.
  // fn is a plain function pointer captured by value, so the action does not depend on anything in
  // this call once it has returned.
  return {std::move(name), "", std::move(summary), 0, 0, [fn](Args&) -> Action {
            return [fn](CliContext& c) { return fn(c.link, c.address); };
          }};
}

// Builds a command that sets one number. The bounds serve the check, the help's rule and the
// example, so the three cannot drift apart: N with 0 and 255 gives "a number from 0 to 255" and an
// example ending in 0.
CliCommand OneNumber(std::string name, std::string arg, std::string summary, SetInt fn, int lo,
                     int hi) {
  // name and arg are copied here, not moved, because the rule and the example below still need
  // them.
  CliCommand command{name, arg, std::move(summary), 1, 1, [fn, arg, lo, hi](Args& a) -> Action {
                       const int value = a.Number(0, arg.c_str(), lo, hi);
                       return [fn, value](CliContext& c) { return fn(c.link, c.address, value); };
                     }};
  command.argument_rules[arg] = "a number from " + std::to_string(lo) + " to " + std::to_string(hi);
  command.example = "--tcp 192.168.1.50 " + name + " " + std::to_string(lo);
  return command;
}

void PrintSegments(std::ostream& out, const SegmentList& list) {
  PrintValue(out, "segments", list);
  // Only whole segments are printed. With 8 characters to a segment (HHMMHHMM), 32 characters give
  // segment-1 to segment-4, 35 give the same four, and an empty list gives none. The raw list
  // above still shows any remainder.
  for (int k = 0; k * kSegmentChars + kSegmentChars <= static_cast<int>(list.size()); ++k) {
    std::string text = SegmentText(list, k);
    // Cuts the full-width semicolon that SegmentText puts at the end. size() counts bytes, so one
    // character takes off three in UTF-8. The text must end in that mark: with a shorter text the
    // subtraction would wrap round to a huge size.
    text.resize(text.size() - std::string_view("；").size());
    PrintValue(out, "segment-" + std::to_string(k + 1), text);
  }
}

// used_chars: how much of the delivered list is the set (a reader that accepts
// longer replies delivers them whole).
CliCommand ReadSegments(std::string name, std::string summary, ReadList fn,
                        std::size_t used_chars = std::string::npos) {
  // Wraps a reader that takes no argument beyond the controller's address. Both lambdas carry
  // used_chars along, as the limit is applied only once the reply is there.
  return {std::move(name), "", std::move(summary), 0, 0, [fn, used_chars](Args&) -> Action {
            return [fn, used_chars](CliContext& c) {
              SegmentList list;
              const CommandResult r = fn(c.link, c.address, list);
              // substr from 0 accepts a limit beyond the end, so npos prints the whole list and a
              // short or empty list passes unchanged. On a failure nothing is printed and the
              // result goes back as it is.
              if (r == 0) PrintSegments(c.out, list.substr(0, used_chars));
              return r;
            };
          }};
}

// Prints whichever layout the reader filled in, so the plain and the named user commands share it.
void PrintUser(CliContext& c, const UserGrant& u) {
  if (c.json != nullptr) {
    // With --json the user goes over as one object and none of the lines below run. A field added
    // to the text output therefore does not show up in JSON by itself; UserJson has to carry it
    // too.
    c.json->SetObject(UserJson(u));
    return;
  }
  std::ostream& out = c.out;
  PrintValue(out, "card", u.card_number);
  PrintValue(out, "user-id", u.user_id);
  // The short layout ends here, so that password, expiry and type, which did not come with it, are
  // not shown as if the controller had sent them.
  if (u.layout == UserLayout::kShort) {
    PrintValue(out, "note", "the controller sent the low six digits of card and user ID only");
    return;
  }
  PrintValue(out, "password", u.password);
  PrintValue(out, "expiry", u.expiry);
  PrintValue(out, "user-type", u.user_type);
  if (u.layout == UserLayout::kNamed) PrintValue(out, "name", u.name);
}

using ReadUserByKey = CommandResult (*)(Link&, ControllerAddress, const std::string&, UserGrant&);
using ReadUserByPos = CommandResult (*)(Link&, ControllerAddress, int, UserGrant&);

CliCommand UserByKey(std::string name, std::string arg, std::string summary, ReadUserByKey fn) {
  // The argument name also chooses the parser: exactly "CARD" reads a card number, any other name
  // reads a user ID. The choice is made once, and the lambda keeps only the flag.
  const bool card = arg == "CARD";
  return {std::move(name), arg, std::move(summary), 1, 1, [fn, card](Args& a) -> Action {
            // The key is checked and padded before the link is opened, so fn gets the full-length
            // form: "778" given as a user ID arrives as "00000778".
            const std::string key = card ? a.CardArg(0) : a.UserIdArg(0);
            return [fn, key](CliContext& c) {
              UserGrant u;
              const CommandResult r = fn(c.link, c.address, key, u);
              if (r == 0) PrintUser(c, u);
              return r;
            };
          }};
}

// Builds a command that reads a user by storage position. Positions count from 1, so 0 is refused
// as a usage error before any exchange.
CliCommand UserAt(std::string name, std::string summary, ReadUserByPos fn) {
  return {std::move(name), "POS", std::move(summary), 1, 1, [fn](Args& a) -> Action {
            const int pos = a.Number(0, "POS", 1, 65535);
            return [fn, pos](CliContext& c) {
              UserGrant u;
              const CommandResult r = fn(c.link, c.address, pos, u);
              if (r == 0) PrintUser(c, u);
              return r;
            };
          }};
}

// The control bits' meanings in English, for JSON that reads the same in
// every locale: bit name, the words for 1, the words for 0.
struct BitWords {
  // Compared with ControlBit's name letter for letter; a bit renamed on one side only loses its
  // words here.
  std::string_view name;
  const char* one;
  const char* zero;
};
// A set bit does not mean the same thing throughout: for KeyOpen 1 is "refused", for EnterOpen it
// is "allowed", and for NoExpiryCheck it is "not checked". Take the words from the bit's
// definition, not from its neighbours in the table.
constexpr BitWords kBitWords[] = {
    {"SwitchWatch", "on", "off"},
    {"RayWatch", "on", "off"},
    {"AutoLock", "locked by hand", "locked automatically"},
    {"KeyOpen", "refused", "allowed"},
    {"SwitchOpen", "open circuit", "closed circuit"},
    {"RayAlarm", "open circuit", "closed circuit"},
    {"NeedPwd", "needed", "not needed"},
    {"EnterOpen", "allowed", "refused"},
    {"AlarmOut", "open circuit", "closed circuit"},
    {"Emergency", "door closed, no card answered", "door held open"},
    {"UserIDOpen", "allowed", "refused"},
    {"MainReaderPwd", "needed", "not needed"},
    {"SubReaderPwd", "needed", "not needed"},
    {"PwdBySegment", "by time segment", "always"},
    {"DuressAlarm", "alarm", "no alarm"},
    {"NoExpiryCheck", "not checked", "checked"},
    {"NoSegmentCheck", "not checked", "checked"},
    {"OpenSegments", "in force", "not in force"},
    {"ClosedSegments", "in force", "not in force"},
};

// A bit without an entry falls back to "1" or "0", so a newly defined bit is still printed before
// its words are added. The pointers returned lead to string literals and need no owner.
const char* BitEnglish(const ControlBit& b, int word) {
  for (const BitWords& w : kBitWords) {
    if (w.name == b.name) return b.IsSet(word) ? w.one : w.zero;
  }
  return b.IsSet(word) ? "1" : "0";
}

// The bit table is a template parameter, so tables of different lengths fit. The caller must pass
// the word that belongs to the table: another pairing compiles just as well and prints the wrong
// state under each name.
void PrintBits(std::ostream& out, int word, const auto& bits) {
  for (const ControlBit& b : bits) {
    PrintSwitch(out, KebabKey(b.name), b.IsSet(word), b.Text(word), BitEnglish(b, word));
  }
}

// A record read by read-next-record in the shape every record has: its ring
// position is not known, and it is "collected" now, by this host.
jobs::JobItem ReadRecordItem(ControllerAddress address, const EventRecord& e) {
  // Fills in a stored record only so that RecordItem can build the item; nothing is saved here.
  store::StoredRecord stored;
  stored.address = address;
  stored.record = e;
  // The title may have spaces at either end, which the two loops strip. They test for empty first
  // because front() and back() need a character; a title of spaces only ends up empty.
  std::string title = jobs::RecordTitle(static_cast<int>(e.Kind()));
  while (!title.empty() && title.front() == ' ') title.erase(0, 1);
  while (!title.empty() && title.back() == ' ') title.pop_back();
  stored.title = title;
  Date date;
  TimeOfDay time;
  // This is the host's clock, not the controller's; the event's own date and time stay in the
  // record.
  CurrentDateTime(date, time);
  stored.collected_at = FormatDate(date) + " " + FormatTime(time);
  return RecordItem(stored, std::nullopt, false);
}

// Prints the record's fields as they are, then one more line that gives the source its meaning.
// For a card event the same text therefore appears twice, under "source" and under "card".
void PrintRecord(std::ostream& out, const EventRecord& e) {
  PrintValue(out, "source", e.Source);
  PrintValue(out, "date", FormatDate(e.EventDate));
  PrintValue(out, "time", FormatTime(e.EventTime));
  PrintValue(out, "status", e.Status);
  PrintValue(out, "remark", e.Remark);
  const int kind = static_cast<int>(e.Kind());
  PrintValue(out, "kind", kind);
  // What Source holds depends on the kind: a card number, a user ID, an operator's name or a code.
  // Giving each its own key spares a script from decoding the kind. Kinds not listed here add no
  // line.
  switch (e.Kind()) {
    case RecordKind::kCardOpen:
    case RecordKind::kUnregisteredCard:
    case RecordKind::kExpiredCard:
    case RecordKind::kOutsideTime:
    case RecordKind::kWrongPassword:
      PrintValue(out, "card", e.Source);
      break;
    case RecordKind::kUserIdOpen:
      PrintValue(out, "user-id", RecordUserId(e));
      break;
    case RecordKind::kRemoteOpen:
      PrintValue(out, "operator", RecordOperatorName(e));
      break;
    case RecordKind::kAlarm:
    case RecordKind::kParametersChanged:
      PrintValue(out, "code", RecordSourceCode(e));
      break;
    default:
      break;
  }
}

// A code without a case leaves the switch and becomes "none", so "none" covers unknown codes too.
// The number printed beside it as event-code tells them apart.
const char* EventName(int code) {
  switch (static_cast<EventCode>(code)) {
    case EventCode::kValidCard:
      return "valid-card";
    case EventCode::kExitButton:
      return "exit-button";
    case EventCode::kRemoteOpen:
      return "remote-open";
    case EventCode::kKeyOpen:
      return "key-open";
    case EventCode::kAbnormalOpen:
      return "abnormal-open";
    case EventCode::kInvalidCard:
      return "invalid-card";
    case EventCode::kNotOpenedInTime:
      return "not-opened-in-time";
    case EventCode::kNotClosedInTime:
      return "not-closed-in-time";
  }
  return "none";
}

// "yes" or "no" as text; with --json a boolean and its meaning.
void PrintYesNo(std::ostream& out, std::string_view key, bool on, const char* yes, const char* no) {
  PrintSwitch(out, key, on, on ? "yes" : "no", on ? yes : no);
}

// Prints both status bytes raw and then bit by bit. As std::uint8_t they convert to the number
// overload of PrintValue, so they come out as numbers and not as characters.
void PrintStatus(std::ostream& out, std::uint8_t work, std::uint8_t line) {
  PrintValue(out, "work-status", work);
  PrintValue(out, "line-status", line);
  // The masked value turns into a bool, true for anything but zero: a byte of 6 with a mask of 4
  // leaves 4, which is "yes". WorkStatus masks belong to `work` and LineStatus masks to `line`;
  // the compiler would not notice a mix-up.
  PrintYesNo(out, "alarm", work & WorkStatus::kAlarm, "alarm", "normal");
  PrintYesNo(out, "relay-powered", work & WorkStatus::kRelayPowered, "powered", "not powered");
  PrintYesNo(out, "switch-watch", work & WorkStatus::kSwitchWatch, "on", "off");
  PrintYesNo(out, "ray-watch", work & WorkStatus::kRayWatch, "on", "off");
  PrintYesNo(out, "key-pressed", line & LineStatus::kKeyPressed, "pressed", "released");
  PrintYesNo(out, "ray-alarm", line & LineStatus::kRayAlarm, "alarm", "normal");
  PrintYesNo(out, "door-open", line & LineStatus::kDoorOpen, "open", "closed");
  PrintYesNo(out, "duress", line & LineStatus::kDuress, "duress alarm", "none");
}

// --------------------------------------------------------- families ---

void AddLogOnAndClock(CommandTable& t) {
  t.Add({"log-on", "SYS KEY", "log on with the 4-digit system and 6-digit keyboard password", 2, 2,
         [](Args& a) -> Action {
           // Both arguments are read even if the first one fails: Args keeps the first error, and
           // the action built from the harmless values is then ignored. This is why the prepare
           // steps here need no early return.
           const std::string sys = a.SecretDigitsArg(0, "SYS", 4);
           const std::string key = a.SecretDigitsArg(1, "KEY", 6);
           // Captures by value because the action runs after the prepare step's locals are gone.
           return [=](CliContext& c) { return LogOn(c.link, c.address, sys, key); };
         }});
  t.Add(NoArgs("log-off", "end the log-on", LogOff));
  t.Add({"change-passwords", "SYS KEY", "set new system and keyboard passwords", 2, 2,
         [](Args& a) -> Action {
           const std::string sys = a.SecretDigitsArg(0, "SYS", 4);
           const std::string key = a.SecretDigitsArg(1, "KEY", 6);
           return [=](CliContext& c) { return ChangePasswords(c.link, c.address, sys, key); };
         }});
  t.Add({"set-clock", "[YYYY-MM-DD HH:MM:SS]", "set the clock (no argument: now)", 0, 2,
         [](Args& a) -> Action {
           Date date;
           TimeOfDay time;
           // The count limits of 0 to 2 let a single argument through, so that case has to be
           // refused here. An empty argument list takes the host's present date and time.
           if (a.size() == 0) {
             CurrentDateTime(date, time);
           } else if (a.size() == 1) {
             a.Fail("set-clock takes both a date and a time, or neither");
           } else {
             date = a.DateArg(0, "date");
             time = a.TimeArg(1, "time");
           }
           return [=](CliContext& c) {
             const CommandResult r = SetClock(c.link, c.address, date, time);
             // Shows the values that were sent, not a reading taken back from the controller; this
             // is also how the user learns which time "now" was.
             if (r == 0) {
               PrintValue(c.out, "date", FormatDate(date));
               PrintValue(c.out, "time", FormatTime(time));
             }
             return r;
           };
         }});
  t.Add({"read-clock", "", "read the clock", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             Date date;
             TimeOfDay time;
             int weekday = 0;
             const CommandResult r = ReadClock(c.link, c.address, date, time, weekday);
             if (r == 0) {
               PrintValue(c.out, "date", FormatDate(date));
               PrintValue(c.out, "time", FormatTime(time));
               PrintValue(c.out, "weekday", weekday);
             }
             return r;
           };
         }});
  t.Add({"read-model-version", "", "read the model and version text", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             std::string text;
             const CommandResult r = ReadModelVersion(c.link, c.address, text);
             if (r == 0) PrintValue(c.out, "version", text);
             return r;
           };
         }});
}

void AddUsers(CommandTable& t) {
  t.Add({"add-user", "CARD USERID PASSWORD YYYY-MM-DD TYPEHEX",
         "add a user (TYPEHEX e.g. 40 week group 1, 80 workday group 1, C0 privilege)", 5, 5,
         [](Args& a) -> Action {
           const std::string card = a.CardArg(0), id = a.UserIdArg(1);
           const std::string pwd = a.SecretDigitsArg(2, "PASSWORD", 4);
           const Date expiry = a.DateArg(3, "expiry date");
           // Read as hexadecimal: "40" is 64 and "C0" is 192. The upper bound of 255 is what lets
           // the cast to one byte below keep the whole value.
           const int type = a.HexNumber(4, "TYPEHEX", 0, 255);
           return [=](CliContext& c) {
             return AddUser(c.link, c.address, card, id, pwd, expiry,
                            static_cast<std::uint8_t>(type));
           };
         }});
  t.Add({"delete-user-by-card", "CARD", "delete the user holding a card", 1, 1,
         [](Args& a) -> Action {
           const std::string card = a.CardArg(0);
           return [=](CliContext& c) { return DeleteUserByCard(c.link, c.address, card); };
         }});
  t.Add({"delete-user-by-id", "USERID", "delete the user with a user ID", 1, 1,
         [](Args& a) -> Action {
           const std::string id = a.UserIdArg(0);
           return [=](CliContext& c) { return DeleteUserById(c.link, c.address, id); };
         }});
  t.Add({"read-user-count", "", "read the number of users", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             int count = 0;
             const CommandResult r = ReadUserCount(c.link, c.address, count);
             if (r == 0) PrintValue(c.out, "count", count);
             return r;
           };
         }});
  // The six readers below differ only in the function called and the key they take. Whether a name
  // is printed depends on the layout the function reports, not on the command.
  t.Add(UserAt("read-user-at", "read the user at a storage position (from 1)", ReadUserAt));
  t.Add(UserByKey("read-user-by-id", "USERID", "read the user with a user ID", ReadUserById));
  t.Add(UserByKey("read-user-by-card", "CARD", "read the user holding a card", ReadUserByCard));
  t.Add(UserAt("read-named-user-at", "read a user with name at a position", ReadNamedUserAt));
  t.Add(UserByKey("read-named-user-by-id", "USERID", "read a user with name by user ID",
                  ReadNamedUserById));
  t.Add(UserByKey("read-named-user-by-card", "CARD", "read a user with name by card",
                  ReadNamedUserByCard));
}

void AddRecords(CommandTable& t) {
  t.Add({"read-record-pointers", "", "read the five record pointers", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             RecordPointers p;
             const CommandResult r = ReadRecordPointers(c.link, c.address, p);
             if (r == 0) {
               // The values under save-pointer, load-pointer and wrap-flag are the ones
               // set-record-pointers takes back as SAVEP, LOADP and MF, in that order.
               PrintValue(c.out, "ring-start", p.iBottom);
               PrintValue(c.out, "save-pointer", p.iSaveP);
               PrintValue(c.out, "load-pointer", p.iLoadP);
               PrintValue(c.out, "wrap-flag", p.iMF);
               PrintValue(c.out, "ring-size", p.iMaxLen);
             }
             return r;
           };
         }});
  t.Add({"set-record-pointers", "SAVEP LOADP MF", "write save pointer, load pointer and flag", 3, 3,
         [](Args& a) -> Action {
           // The bounds are those of an unsigned two-byte value for the pointers and a one-byte
           // value for the flag.
           const int save = a.Number(0, "SAVEP", 0, 65535);
           const int load = a.Number(1, "LOADP", 0, 65535);
           const int mf = a.Number(2, "MF", 0, 255);
           return
               [=](CliContext& c) { return SetRecordPointers(c.link, c.address, save, load, mf); };
         }});
  t.Add({"set-load-pointer", "LOADP MF", "write the load pointer and flag", 2, 2,
         [](Args& a) -> Action {
           const int load = a.Number(0, "LOADP", 0, 65535);
           const int mf = a.Number(1, "MF", 0, 255);
           return [=](CliContext& c) { return SetLoadPointer(c.link, c.address, load, mf); };
         }});
  t.Add({"read-next-record", "", "read the next unread event record", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             EventRecord e;
             const CommandResult r = ReadNextRecord(c.link, c.address, e);
             // Both forms need a result of 0; otherwise e is not printed and the result is
             // returned. The JSON form has the shape of a collected record, with a title and a
             // collection time that the text form does not show.
             if (r == 0 && c.json != nullptr) {
               c.json->SetObject(ReadRecordItem(c.address, e));
             } else if (r == 0) {
               PrintRecord(c.out, e);
             }
             return r;
           };
         }});
  t.Add(NoArgs("clear-records", "mark every record as read", ClearRecords));
  t.Add({"restore-records", "COUNT", "make up to COUNT records already read unread again", 1, 1,
         [](Args& a) -> Action {
           const int count = a.Number(0, "COUNT", 0, 1000000);
           return [=](CliContext& c) {
             // One return value carries two things: below zero it is a failure, from zero up the
             // number restored. The count is printed and 0 returned, since an action's result of 3
             // would be taken for a failure and not for three records.
             const int restored = RestoreRecords(c.link, c.address, count);
             if (restored < 0) return restored;
             PrintValue(c.out, "restored", restored);
             return 0;
           };
         }});
  // The entry continues after its prepare step because a negative count can have more than one
  // cause, which the closing text spells out. The initialisers go by position, so needs_link has
  // to be written as true to reach negative_meaning.
  t.Add({"read-record-count", "", "read the number of unread records", 0, 0,
         [](Args&) -> Action {
           return [](CliContext& c) {
             const int count = ReadRecordCount(c.link, c.address);
             // As with restore-records, only a negative value is a failure; a count of 0 is a good
             // answer and is printed.
             if (count < 0) return count;
             PrintValue(c.out, "count", count);
             return 0;
           };
         },
         true,
         "the record pointers could not be read, or the load pointer lies above the save "
         "pointer without the wrap flag"});
}

void AddDoorParameters(CommandTable& t) {
  // One command for each entry of OneByteSetters, with its bounds and texts taken from there, so a
  // new entry becomes a command without a change here. A name like "ControlWord1" would give
  // "set-control-word1".
  for (const OneByteSetter& s : OneByteSetters()) {
    t.Add(OneNumber("set-" + KebabKey(s.name), s.arg, s.summary, s.set, s.lo, s.hi));
  }
  // The unit is a tenth of a second, so the largest value, 255, stands for 25.5 s.
  t.Add(OneNumber("set-leave-delay", "N", "wait after infrared monitoring on, 0.1 s", SetLeaveDelay,
                  0, 255));
  t.Add({"read-open-delay-ex", "", "read the minutes part of the open-wait time", 0, 0,
         [](Args&) -> Action {
           return [](CliContext& c) {
             int minutes = 0;
             const CommandResult r = ReadOpenDelayEx(c.link, c.address, minutes);
             if (r == 0) PrintValue(c.out, "open-delay-ex", minutes);
             return r;
           };
         }});
  t.Add({"set-all-control-parameters", "WORD RELAY OPEN CONFIRM ALARM",
         "first control word and the four delays at once", 5, 5, [](Args& a) -> Action {
           // All five are required and go out in one call, so none can be left as it is: to change
           // one delay, give the present values for the others. read-access-parameters shows the
           // word and three delays, but has no line for the alarm delay.
           const int word = a.Number(0, "WORD", 0, 255);
           const int relay = a.Number(1, "RELAY", 0, 255);
           const int open = a.Number(2, "OPEN", 0, 255);
           const int confirm = a.Number(3, "CONFIRM", 0, 255);
           const int alarm = a.Number(4, "ALARM", 0, 255);
           return [=](CliContext& c) {
             return SetAllControlParameters(c.link, c.address, word, relay, open, confirm, alarm);
           };
         }});
  t.Add({"read-access-parameters", "", "read control word 1, delays and reader format", 0, 0,
         [](Args&) -> Action {
           return [](CliContext& c) {
             AccessParameters p;
             const CommandResult r = ReadAccessParameters(c.link, c.address, p);
             // Leaves before anything is printed, so that the initial contents of p cannot pass
             // for the controller's values.
             if (r != 0) return r;
             PrintValue(c.out, "control-word1", p.ControlWord1);
             PrintBits(c.out, p.ControlWord1, ControlWord1::kBits);
             PrintValue(c.out, "relay-delay", p.RelayDelay);
             PrintValue(c.out, "open-delay", p.OpenDelay);
             PrintValue(c.out, "alarm-confirm", p.AlarmConfirm);
             PrintValue(c.out, "reader-format", p.ReaderFormat);
             // Card type and code type are both taken out of the one reader-format value printed
             // above; the first is shown as text, the second as its number.
             PrintValue(c.out, "card-type",
                        ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(p.ReaderFormat)));
             PrintValue(c.out, "code-type", ReaderFormat::CodeTypeOf(p.ReaderFormat));
             return r;
           };
         }});
  t.Add({"read-control-words", "", "read control words 2 and 3", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             int w2 = 0, w3 = 0;
             const CommandResult r = ReadControlWords(c.link, c.address, w2, w3);
             if (r != 0) return r;
             PrintValue(c.out, "control-word2", w2);
             // Each word is followed at once by its own bits and its own table, which keeps the
             // switches next to the number they explain.
             PrintBits(c.out, w2, ControlWord2::kBits);
             PrintValue(c.out, "control-word3", w3);
             PrintBits(c.out, w3, ControlWord3::kBits);
             return r;
           };
         }});
  CliCommand bits_command{
      "set-reader-bits", "26|34|36|44", "reader output bit count", 1, 1, [](Args& a) -> Action {
        const int bits = a.Number(0, "bit count", 0, 255);
        // Number can only check a range, so the four allowed values are tested here. For text that
        // is no number both checks may fail, but the first message is the one kept.
        if (bits != 26 && bits != 34 && bits != 36 && bits != 44) {
          a.Fail("the bit count must be 26, 34, 36 or 44");
        }
        return [=](CliContext& c) { return SetReaderBits(c.link, c.address, bits); };
      }};
  // The key must equal the synopsis word exactly. The synopsis splitter skips a bar only when it
  // stands alone between spaces, so "26|34|36|44" stays one word and finds this rule.
  bits_command.argument_rules["26|34|36|44"] = "the bit count: 26, 34, 36 or 44";
  // Without an example of its own the help would print the synopsis word itself, and a shell would
  // read its bars as pipes.
  bits_command.example = "--tcp 192.168.1.50 set-reader-bits 26";
  t.Add(std::move(bits_command));
}

// A weekday 1-7, or 255: the "no rest day" the initialisation writes.
int RestDay(Args& a, std::size_t i, const char* what) {
  // An index past the given arguments gives 0 without an error, which leaves a wrong argument
  // count to min_args and max_args.
  if (i >= a.size()) return 0;
  const int day = a.Number(i, what, 1, 255);
  // Number has already refused 0 and 300, and this closes the gap between 7 and 255: 6 passes, 8
  // is refused, 255 passes. The ok() test skips the check when an error is already recorded.
  if (a.ok() && day > 7 && day != 255) {
    a.Fail(std::string(what) + " must be 1-7 (Monday 1) or 255 (none)");
  }
  return day;
}

void AddTimeSegments(CommandTable& t) {
  t.Add({"set-workday-segments", "GROUP SEGMENTS", "four segments of workday group 1-4", 2, 2,
         [](Args& a) -> Action {
           const int group = a.Number(0, "GROUP", 1, 4);
           // The length is counted after the separators are dropped:
           // "08001200,13001800,00000000,00000000" has 35 characters but 32 digits, four segments
           // of 8. One digit more or less is a usage error.
           const std::string list = a.HexTextOf(1, "SEGMENTS", kDaySetSegments * kSegmentChars);
           return [=](CliContext& c) { return SetWorkdaySegments(c.link, c.address, group, list); };
         }});
  t.Add({"set-non-workday-segments", "SEGMENTS", "four segments of the non-workday set", 1, 1,
         [](Args& a) -> Action {
           const std::string list = a.HexTextOf(0, "SEGMENTS", kDaySetSegments * kSegmentChars);
           return [=](CliContext& c) { return SetNonWorkdaySegments(c.link, c.address, list); };
         }});
  CliCommand week{"set-week-segments",
                  "GROUP WEEKDAY SEGMENTS",
                  "six segments of week group 1-16 on weekday 1-7 (Monday 1)",
                  3,
                  3,
                  [](Args& a) -> Action {
                    const int group = a.Number(0, "GROUP", 1, 16);
                    const int weekday = a.Number(1, "WEEKDAY", 1, 7);
                    // A weekday of a week group has six segments, so 48 digits are needed where
                    // the day sets take 32.
                    const std::string list =
                        a.HexTextOf(2, "SEGMENTS", kWeekDaySegments * kSegmentChars);
                    return [=](CliContext& c) {
                      return SetWeekSegments(c.link, c.address, group, weekday, list);
                    };
                  }};
  // The shared rule for SEGMENTS speaks of four segments, so this command replaces it for its own
  // help.
  week.argument_rules["SEGMENTS"] =
      "six segments HHMMHHMM, in hexadecimal digits (',' and ' ' ignored)";
  // The generated example would use the shared sample of four segments, which the length check
  // above refuses.
  week.example =
      "--tcp 192.168.1.50 set-week-segments 1 1 "
      "08001200,13001800,00000000,00000000,00000000,00000000";
  t.Add(std::move(week));
  t.Add({"set-rest-days", "DAY1 DAY2", "the two weekly rest days, 1-7 (Monday 1), or 255 for none",
         2, 2, [](Args& a) -> Action {
           // The two declarators are evaluated from left to right, so when both days are wrong the
           // message is about DAY1.
           const int d1 = RestDay(a, 0, "DAY1"), d2 = RestDay(a, 1, "DAY2");
           return [=](CliContext& c) { return SetRestDays(c.link, c.address, d1, d2); };
         }});
  t.Add({"set-holiday", "MONTH DAY", "add a holiday (month 1-12, day 1-31)", 2, 2,
         [](Args& a) -> Action {
           // Each number is checked by itself and no year comes into it, so 2 29 is accepted.
           const int m = a.Number(0, "MONTH", 1, 12), d = a.Number(1, "DAY", 1, 31);
           return [=](CliContext& c) { return SetHoliday(c.link, c.address, m, d); };
         }});
  t.Add({"delete-holiday", "MONTH DAY", "delete a holiday (month 1-12, day 1-31)", 2, 2,
         [](Args& a) -> Action {
           const int m = a.Number(0, "MONTH", 1, 12), d = a.Number(1, "DAY", 1, 31);
           return [=](CliContext& c) { return DeleteHoliday(c.link, c.address, m, d); };
         }});
  t.Add(NoArgs("delete-all-holidays", "delete every holiday", DeleteAllHolidays));
  // Written out because ReadSegments takes only readers without an argument, and this one needs
  // the group.
  t.Add({"read-workday-segments", "GROUP", "read workday group 1-4", 1, 1, [](Args& a) -> Action {
           const int group = a.Number(0, "GROUP", 1, 4);
           return [=](CliContext& c) {
             SegmentList list;
             const CommandResult r = ReadWorkdaySegments(c.link, c.address, group, list);
             if (r == 0) PrintSegments(c.out, list);
             return r;
           };
         }});
  t.Add(ReadSegments("read-non-workday-segments", "read the non-workday set",
                     ReadNonWorkdaySegments));
  t.Add(ReadSegments("read-open-segments", "read the door-normally-open set", ReadOpenSegments));
  t.Add(ReadSegments("read-password-segments", "read the card-plus-password set",
                     ReadPasswordSegments));
  // Of the readers here this is the only one with a limit: the first four segments, 32 characters,
  // are printed and anything the reply holds beyond them is dropped.
  t.Add(ReadSegments("read-closed-segments", "read the door-normally-closed set",
                     ReadClosedSegments, 4 * kSegmentChars));
  t.Add(ReadSegments("read-monitor-segments", "read the door-contact and infrared set",
                     ReadMonitorSegments));
  t.Add({"read-week-segments", "GROUP WEEKDAY", "read week group 1-16 on weekday 1-7", 2, 2,
         [](Args& a) -> Action {
           const int group = a.Number(0, "GROUP", 1, 16);
           const int weekday = a.Number(1, "WEEKDAY", 1, 7);
           return [=](CliContext& c) {
             SegmentList list;
             const CommandResult r = ReadWeekSegments(c.link, c.address, group, weekday, list);
             if (r == 0) PrintSegments(c.out, list);
             return r;
           };
         }});
  t.Add({"read-rest-days", "", "read the two weekly rest days", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             int d1 = 0, d2 = 0;
             const CommandResult r = ReadRestDays(c.link, c.address, d1, d2);
             if (r == 0) {
               PrintValue(c.out, "day1", d1);
               PrintValue(c.out, "day2", d2);
             }
             return r;
           };
         }});
  t.Add({"read-holidays", "", "read the holiday list", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             int count = 0;
             std::string text;
             const CommandResult r = ReadHolidays(c.link, c.address, count, text);
             if (r != 0) return r;
             // This is the number the controller reports. The holiday lines below may be fewer,
             // because the loop also stops where the text ends; that second test bounds it even if
             // the count were negative and became huge in the cast.
             PrintValue(c.out, "count", count);
             // Only the entries the reply carries, month and day as they stand.
             for (std::size_t i = 0;
                  i < static_cast<std::size_t>(count) && 4 * i + 4 <= text.size(); ++i) {
               // Each entry is four characters. "05011001" gives "05-01" from offset 0 and "10-01"
               // from offset 4; with a count of 3 the third entry would need 12 characters, so the
               // loop ends at two. The key "holiday" repeats for each entry.
               PrintValue(c.out, "holiday",
                          text.substr(4 * i, 2) + "-" + text.substr(4 * i + 2, 2));
             }
             return r;
           };
         }});
}

void AddMonitor(CommandTable& t) {
  t.Add({"read-monitor-status", "", "read the two-byte status", 0, 0, [](Args&) -> Action {
           return [](CliContext& c) {
             std::uint8_t work = 0, line = 0;
             const CommandResult r = ReadMonitorStatus(c.link, c.address, work, line);
             if (r == 0) PrintStatus(c.out, work, line);
             return r;
           };
         }});
  t.Add({"read-monitor-status-with-event", "", "read the three-byte status", 0, 0,
         [](Args&) -> Action {
           return [](CliContext& c) {
             std::uint8_t work = 0, line = 0, event = 0;
             const CommandResult r =
                 ReadMonitorStatusWithEvent(c.link, c.address, work, line, event);
             if (r == 0) {
               PrintStatus(c.out, work, line);
               // The code is printed as a number beside its name, since several codes can share
               // the name "none".
               PrintValue(c.out, "event-code", event);
               PrintValue(c.out, "event", EventName(event));
             }
             return r;
           };
         }});
  t.Add({"remote-open-door", "[NAME]",
         "open the door in the name of an operator (5 GB2312 bytes; default SYS)", 0, 1,
         [](Args& a) -> Action {
           // The default applies only when no argument was given. An empty string given on purpose
           // counts as an argument and is kept.
           const std::string name = a.size() == 0 ? kDefaultOperatorName : a.Text(0);
           // The controller gets five GB2312 bytes: a longer name would be
           // cut, and one that is not UTF-8 (or has no GB2312 form) would
           // arrive as question marks, both silently.
           // Control bytes would reach the controller's log and display as
           // they are; an empty name goes out as five spaces.
           const bool control = std::any_of(name.begin(), name.end(), [](char ch) {
             // Where char is signed, the bytes of a Chinese character are negative (0xE5 is -27)
             // and would all count as below 0x20; the cast keeps them in 128 to 255.
             const auto b = static_cast<unsigned char>(ch);
             return b < 0x20 || b == 0x7F;
           });
           if (control) {
             a.Fail("NAME must not hold control characters");
           } else if (Gb2312ToUtf8(Utf8ToGb2312(name)) != name) {
             // Converting to GB2312 and back must return the same text. A character that GB2312
             // lacks does not survive the trip, so the comparison fails; the converted text serves
             // for this test only.
             a.Fail("NAME must be UTF-8 text that GB2312 can write");
           } else if (Gb2312Width(name) > static_cast<std::size_t>(kOperatorNameLength)) {
             // The width is counted in GB2312 bytes, not in the UTF-8 bytes of the argument: two
             // Chinese characters are 6 bytes in UTF-8 but 4 here and fit, while three take 6 and
             // are refused.
             a.Fail("NAME must fit in 5 bytes (a Chinese character takes 2)");
           }
           return [=](CliContext& c) { return RemoteOpenDoor(c.link, c.address, name); };
         }});
  t.Add(NoArgs("release-duress", "release the duress alarm state", ReleaseDuress));
}

}  // namespace

// Adds the families in the order the help lists them. They share no state, so moving a call
// changes only that order.
void AddControllerCommands(CommandTable& table) {
  AddLogOnAndClock(table);
  AddUsers(table);
  AddRecords(table);
  AddDoorParameters(table);
  AddTimeSegments(table);
  AddMonitor(table);
}

}  // namespace rt8100::cli
