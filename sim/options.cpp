/*
 * Turns the command line into a SimOptions and writes the help text. A table maps each option name
 * to a function that checks one value and stores it; CLI11 only splits the words into names and
 * values. Values are applied while CLI11 parses, flags afterwards. Defaults and the checks that
 * involve several options come last, when all values are known. A failure is returned as a text
 * for the caller to print, and the options may then be partly filled.
 */
#include "sim/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "sim/controller.h"

namespace rt8100::sim {

namespace {

// Accepts decimal digits with an optional minus sign and nothing else: from_chars skips no blanks
// and takes no plus sign. The target is written only on success.
bool ParseInt(const std::string& text, int lo, int hi, int& out) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  // The comparison with end refuses trailing characters: "12x" parses as 12 but stops one
  // character early.
  if (ec != std::errc() || p != end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Converts seconds with decimals to whole milliseconds, so "0.25" gives 250. stod throws on text
// without a number or out of range, and the catch turns that into false.
bool ParseSecondsAsMs(const std::string& text, int& out_ms) {
  try {
    std::size_t used = 0;
    const double s = std::stod(text, &used);
    // Written as !(s > 0) rather than s <= 0 so that NaN is refused too, as every comparison with
    // NaN is false. The upper limit of one day also shuts out infinity and keeps the result well
    // within an int.
    if (used != text.size() || !(s > 0) || s > 86400) return false;
    out_ms = static_cast<int>(std::lround(s * 1000));
    // A positive value can still round to nothing: 0.0004 s is 0.4 ms, which becomes 0 and is
    // refused.
    return out_ms > 0;
  } catch (...) {
    return false;
  }
}

// One row of the option table. For a flag, apply gets an empty text and ignores it.
struct Option {
  bool takes_value;
  // Returns an error text, empty when the value was taken.
  std::function<std::string(const std::string&)> apply;
};

std::string IntInto(const std::string& v, int lo, int hi, int& target, const char* what) {
  if (!ParseInt(v, lo, hi, target)) {
    return std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi);
  }
  return {};
}

// Builds the table of all options but --version, which ParseCommandLine adds itself. The functions
// hold references into o and help, so both must outlive the table.
std::map<std::string, Option> OptionTable(SimOptions& o, bool& help) {
  constexpr int kMax = 1000000;
  auto flag = [](bool& target) {
    return Option{false, [&target](const std::string&) {
                    target = true;
                    return std::string();
                  }};
  };
  // The limits and the name are captured by copy, because these parameters are gone by the time
  // the function runs; target is a reference to a field of the options, which is still there.
  auto number = [](int& target, int lo, int hi, const char* what) {
    return Option{true, [&target, lo, hi, what](const std::string& v) {
                    return IntInto(v, lo, hi, target, what);
                  }};
  };
  auto& c = o.controller;
  auto& f = o.faults;
  // Two names may share one target, as --help and -h do; each is a row of its own and either one
  // sets it.
  return {
      {"--help", flag(help)},
      {"-h", flag(help)},
      {"--listen",
       {true,
        [&o](const std::string& v) {
          Endpoint e;
          if (!ParseEndpoint(v, e)) return "--listen wants HOST:PORT, not " + v;
          o.listen.push_back(e);
          return std::string();
        }}},
      {"--pty",
       {true,
        [&o](const std::string& v) {
          // The literal is wrapped in std::string because a lambda without a stated return type
          // must return the same type everywhere; a bare literal would not compile beside the
          // std::string below.
          if (v.empty()) return std::string("--pty wants a path");
          o.pty_path = v;
          return std::string();
        }}},
      {"--echo", flag(o.echo)},
      {"--baud", number(o.baud, 50, 4000000, "--baud")},
      {"--address",
       {true,
        [&o](const std::string& v) {
          ControllerAddress a;
          if (!ParseAddress(v, a)) {
            return "--address wants GROUP:ID with group 0..15 and ID 1..254, not " + v;
          }
          // Options that may be repeated append to a list, while the others overwrite, so for
          // those the last value given wins.
          o.addresses.push_back(a);
          return std::string();
        }}},
      {"--demo", flag(o.demo)},
      {"--records", number(o.records, 0, 65535, "--records")},
      {"--load-pointer", number(o.load_pointer, 0, 65534, "--load-pointer")},
      {"--system-password",
       {true,
        [&c](const std::string& v) {
          c.system_password = v;
          return std::string();
        }}},
      {"--keyboard-password",
       {true,
        [&c](const std::string& v) {
          c.keyboard_password = v;
          return std::string();
        }}},
      {"--user-capacity", number(c.user_capacity, 1, 65535, "--user-capacity")},
      {"--record-bottom", number(c.record_bottom, 0, 65534, "--record-bottom")},
      {"--record-top", number(c.record_top, 1, 65535, "--record-top")},
      {"--require-logon-for-user-reads", flag(c.require_logon_for_user_reads)},
      {"--logon-lapse", number(c.logon_lapse, 0, kMax, "--logon-lapse")},
      {"--user-layout",
       {true,
        [&c](const std::string& v) {
          // Names are compared exactly, so "Full" is refused. The setting is changed only when a
          // name matches.
          if (v == "full")
            c.user_layout = UserLayout::kFull;
          else if (v == "short")
            c.user_layout = UserLayout::kShort;
          else if (v == "named")
            c.user_layout = UserLayout::kNamed;
          else
            return "--user-layout is full, short or named, not " + v;
          return std::string();
        }}},
      {"--status-form",
       {true,
        [&c](const std::string& v) {
          if (v == "both")
            c.status_form = StatusForm::kBoth;
          else if (v == "old")
            c.status_form = StatusForm::kOld;
          else if (v == "new")
            c.status_form = StatusForm::kNew;
          else
            return "--status-form is both, old or new, not " + v;
          return std::string();
        }}},
      {"--version-text",
       {true,
        [&c](const std::string& v) {
          if (v.size() > 255) return std::string("--version-text is too long");
          c.version_text = v;
          return std::string();
        }}},
      {"--no-version-command",
       {false,
        [&c](const std::string&) {
          c.knows_version_command = false;
          return std::string();
        }}},
      {"--event-interval",
       {true,
        [&o](const std::string& v) {
          if (!ParseSecondsAsMs(v, o.event_interval_ms)) {
            return "--event-interval wants seconds above 0, not " + v;
          }
          return std::string();
        }}},
      {"--drop-every", number(f.drop_every, 1, kMax, "--drop-every")},
      {"--bad-checksum-every", number(f.bad_checksum_every, 1, kMax, "--bad-checksum-every")},
      {"--noise-every", number(f.noise_every, 1, kMax, "--noise-every")},
      {"--split-replies", number(f.split_pieces, 1, 64, "--split-replies")},
      {"--split-gap", number(f.split_gap_ms, 0, 60000, "--split-gap")},
      {"--reply-delay", number(f.reply_delay_ms, 0, 600000, "--reply-delay")},
      {"--close-after", number(f.close_after, 1, kMax, "--close-after")},
      {"--answer-code", number(f.answer_code, 1, 255, "--answer-code")},
      {"--line-baud", number(f.line_baud, 50, 4000000, "--line-baud")},
      {"--idle-timeout",
       {true,
        [&o](const std::string& v) {
          // Zero needs its own case because ParseSecondsAsMs takes only values above 0. The test
          // is on the text, so "0" turns the timeout off while "0.0" is refused.
          if (v == "0") {
            o.idle_timeout_ms = 0;
            return std::string();
          }
          if (!ParseSecondsAsMs(v, o.idle_timeout_ms)) {
            return "--idle-timeout wants seconds (0: never), not " + v;
          }
          return std::string();
        }}},
      {"--max-clients", number(o.max_clients, 1, 1024, "--max-clients")},
      {"--issuer-pty",
       {true,
        [&o](const std::string& v) {
          if (v.empty()) return std::string("--issuer-pty wants a path");
          o.issuer_pty_path = v;
          return std::string();
        }}},
      {"--issuer-card",
       {true,
        [&o](const std::string& v) {
          // The text is stored unchecked here; StartList looks at its form when the issuer is
          // opened.
          o.issuer_cards.push_back(v);
          return std::string();
        }}},
      {"--issuer-interval",
       {true,
        [&o](const std::string& v) {
          if (!ParseSecondsAsMs(v, o.issuer_interval_ms)) {
            return "--issuer-interval wants seconds above 0, not " + v;
          }
          return std::string();
        }}},
      {"--issuer-repeat", flag(o.issuer_repeat)},
      {"--verbose", flag(o.verbose)},
      {"-v", flag(o.verbose)},
  };
}

}  // namespace

// Splits HOST:PORT and writes out only when both parts are good. Port 0 is allowed and an empty
// host is not.
bool ParseEndpoint(const std::string& text, Endpoint& out) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:2001"
  // gives "[::1]" and 2001, and the brackets are then removed.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port = 0;
  if (!ParseInt(text.substr(colon + 1), 0, 65535, port)) return false;
  out = Endpoint{host, port};
  return true;
}

// Splits GROUP:ID at the first colon. In "1:2:3" the second part is "2:3", which ParseInt refuses,
// so extra parts are not silently dropped.
bool ParseAddress(const std::string& text, ControllerAddress& out) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  int group = 0;
  int id = 0;
  if (!ParseInt(text.substr(0, colon), 0, 15, group) ||
      !ParseInt(text.substr(colon + 1), 1, 254, id)) {
    return false;
  }
  out = ControllerAddress{group, id};
  return true;
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, SimOptions& o) {
  ParseOutcome result;
  // The table refers to result.help, so applying a help flag below sets the field of the result
  // directly.
  auto table = OptionTable(o, result.help);
  // CLI11 reads the words (--x v, --x=v); each option's own check applies
  // the value, so numbers keep their decimal rule and the messages stay.
  CLI::App app{"", "rt8100-sim"};
  // Called without a name, this removes CLI11's built-in help flag, which would otherwise clash
  // with the --help and -h of the table.
  app.set_help_flag();
  // Unknown words are collected instead of making parse throw, so that they can be reported below
  // in this program's own words.
  app.allow_extras();
  std::string error;
  std::vector<std::pair<std::string, CLI::Option*>> flags;
  // Flags are remembered with their CLI11 option and applied after parsing by their count; options
  // with a value are applied through the callback while parse runs.
  for (auto& [name, option] : table) {
    if (!option.takes_value) {
      flags.emplace_back(name, app.add_flag(name));
      continue;
    }
    // Each occurrence takes exactly one value. TakeAll keeps the values of all occurrences, where
    // CLI11 would by default refuse an option given twice, so --listen and --address can be
    // repeated.
    app.add_option(name)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each([&error, &option = option](const std::string& value) {
          // Every value is applied, but only the first error text is kept. The captured reference
          // to the table row stays valid because map elements do not move.
          if (std::string why = option.apply(value); !why.empty() && error.empty()) error = why;
        });
  }
  CLI::Option* version = app.add_flag("--version");
  // CLI11 would read "--echo=0" as a flag given, and "=0" as "on".
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto eq = word.find('=');
    // The rfind call with position 0 is a test for the prefix "--". Words without an equals sign
    // are left to CLI11.
    if (word.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    const std::string name = word.substr(0, eq);
    const auto it = table.find(name);
    // Only flags are refused here: "--echo=0" ends with an error, while "--baud=9600" names an
    // option that takes a value and goes on to the parser.
    if (name == "--version" || (it != table.end() && !it->second.takes_value)) {
      return {false, false, name + " takes no value"};
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // "--baud: 1 required INT missing" is this program's "wants a value".
    if (const auto colon = what.find(':');
        colon != std::string::npos && what.find(" required ") != std::string::npos) {
      // Keeps the part before the colon, which is the option's name, so the example becomes
      // "--baud wants a value". Other CLI11 messages pass unchanged.
      what = what.substr(0, colon) + " wants a value";
    }
    return {false, false, what};
  }
  // The first leftover word is enough for the message. This comes before the value errors, so an
  // unknown option is reported ahead of a bad value.
  for (const std::string& extra : app.remaining()) return {false, false, "unknown option " + extra};
  result.version = version->count() > 0;
  for (auto& [name, option] : flags) {
    if (option->count() > 0) table.at(name).apply("");
  }
  if (!error.empty()) return {false, false, error};
  // Help and version return before the defaults and the checks across options, so they work beside
  // settings that do not fit together. A bad single value has already been reported above.
  if (result.help || result.version) return result;
  // The default endpoint is added only when neither a TCP address nor a pseudo-terminal was asked
  // for; with --pty alone no TCP port is opened.
  if (o.listen.empty() && o.pty_path.empty()) o.listen.push_back({"127.0.0.1", 2001});
  if (o.addresses.empty()) o.addresses.push_back({0, 1});
  if (std::string why = CheckSettings(o.controller); !why.empty()) return {false, false, why};
  // Checked here and not in the table, because --record-bottom and --record-top may come later on
  // the command line. A negative value means that no load pointer was asked for. The top is one
  // past the last slot: with 0 and 1000, slot 999 passes and 1000 is refused.
  if (o.load_pointer >= 0 &&
      (o.load_pointer < o.controller.record_bottom || o.load_pointer >= o.controller.record_top)) {
    return {false, false,
            "--load-pointer " + std::to_string(o.load_pointer) + " is outside the record ring " +
                std::to_string(o.controller.record_bottom) + ".." +
                std::to_string(o.controller.record_top - 1)};
  }
  return result;
}

// Joins a fixed text with command names taken from the command table, so the lists of commands
// that need a log-on follow each entry's access value. The raw string keeps its line breaks and
// indentation, and so has to be laid out here as it should appear.
std::string HelpText() {
  std::ostringstream out;
  out << R"(Usage: rt8100-sim [options]

Simulates RT8100 door access controllers on a TCP port and/or a serial
pseudo-terminal, answering the console's frames command by command.

Where it listens
  --listen HOST:PORT     serve TCP here (repeatable); port 0 takes a free port.
                         Without --listen and --pty: 127.0.0.1:2001.
  --pty PATH             create a pseudo-terminal and a symbolic link PATH to
                         it; open PATH as the serial port. An existing
                         symbolic link there is replaced, any other file is not.
  --echo                 on the pseudo-terminal, send every received frame
                         back before its reply, as an RS-485 converter does.
  --baud N               on the pseudo-terminal, pace what is sent at N baud,
                         10 bits a byte.
  --max-clients N        TCP clients served at once (default 64). At the limit
                         a new client replaces the one idle the longest.
  --idle-timeout S       close a TCP client that sent nothing for S seconds
                         (default 300; 0: never).

The controllers
  --address G:ID         a controller on this line (repeatable; default 0:1),
                         network group 0..15 and network ID 1..254. Each has
                         its own state; frames for other addresses get no
                         reply at all.
  --demo                 seed every controller with users of every type (two
                         positions deleted), records of every kind, holidays,
                         rest days, time segments and door parameters.
  --records N            give every controller N unread card records at the
                         start (within its record ring; after --demo's).
  --load-pointer N       start every controller's load pointer at slot N, as
                         if the records before it had been read (the save
                         pointer and the wrap flag stay); N within the
                         record ring, at or before the save pointer.
  --system-password P    4 digits, default 9462.
  --keyboard-password P  6 digits, default 539706.
  --user-capacity N      user positions, default 10000.
  --record-bottom N      first slot of the record ring, default 0.
  --record-top N         top of the record ring (one past the last slot),
                         default 1000.
  --require-logon-for-user-reads
                         user count and user reads are answered 7 until a
                         log-on, like the set commands.
  --logon-lapse N        a log-on ends by itself after N further requests.
  --user-layout L        reply layout of the user reads: full (default),
                         short (28 characters, reads by position only) or
                         named (6-digit card and ID, then an 8-character name).
  --status-form F        both (default: each status request is answered in
                         the form it asks for), old (always two bytes) or new
                         (always three bytes).
  --version-text TEXT    the model and version text (default "RT8100 SIM V1.0").
  --no-version-command   answer the version read with 5, as older firmware.
  --event-interval S     every S seconds (decimals allowed) make a card, key,
                         alarm or door event on every controller.

Faults, for reliability tests (counted over all connections)
  --drop-every N         no reply to every Nth request.
  --bad-checksum-every N every Nth reply carries a wrong checksum.
  --noise-every N        junk bytes (never "~" or carriage return) before
                         every Nth reply.
  --split-replies N      write each reply in N pieces ...
  --split-gap MS         ... MS milliseconds apart (default 20).
  --reply-delay MS       answer MS milliseconds after the request arrived.
  --close-after N        close a TCP connection right after answering its
                         Nth request.
  --answer-code N        answer every request with return code N (1..255)
                         and no data, as a controller that refuses them all.
  --line-baud N          the controllers' own baud rate on the pseudo-terminal:
                         a client whose port is set to another rate is not
                         understood and hears only garbled bytes (never "~"
                         or carriage return). With --drop-every 1 and --echo:
                         a converter that echoes with no controller behind it.

Card issuer
  --issuer-pty PATH      also emulate a desktop card issuer on a second
                         pseudo-terminal with a symbolic link PATH (open it as
                         the issuer's port). Each line typed on standard input
                         presents one card: the type byte and D1..D5 as hex,
                         e.g. "30 00 01 23 45 64" (the check byte is added), or
                         all seven bytes as the issuer sends them.
  --issuer-card TEXT     a card to present by itself (same forms; repeatable).
  --issuer-interval S    one listed card every S seconds (default 5).
  --issuer-repeat        start the list again after its last card.

Other
  -v, --verbose          trace frames on standard error (log-on arguments
                         hidden).
  -h, --help             this text.
  --version              the program's version.

When ready it prints one line to standard output, e.g.
  listening on 127.0.0.1:2001; pty /tmp/rt8100-ttyS
and serves until SIGINT or SIGTERM.

Log-on: LogOn with the right passwords is answered 0, with wrong ones 224
(and ends any log-on). Until a log-on these are answered 7:
)";
  int column = 0;
  for (const CommandEntry* e : AllCommands()) {
    if (e->access != Access::kLogOn) continue;
    const std::string name = e->name;
    // Starts a new line when the next name and its spacing would pass column 76. Setting column to
    // 0 also makes the next name get the two-space indent instead of a single blank.
    if (column + name.size() + 2 > 76) {
      out << "\n";
      column = 0;
    }
    out << (column == 0 ? "  " : " ") << name;
    column += static_cast<int>(name.size()) + 1 + (column == 0 ? 2 : 0);
  }
  out << "\nand, with --require-logon-for-user-reads, also:\n ";
  // These names form a separate list because their access value asks for a log-on only with
  // --require-logon-for-user-reads. They go on one line without wrapping.
  for (const CommandEntry* e : AllCommands()) {
    if (e->access == Access::kUserRead) out << " " << e->name;
  }
  out << "\n  and the named reads ReadNamedUserAt ReadNamedUserById ReadNamedUserByCard,\n"
         "  which send the same requests.";
  out << "\nLogOn, LogOff and all other reads need no log-on. The log-on is the\n"
         "controller's state, shared by every connection.\n";
  return out.str();
}

}  // namespace rt8100::sim
