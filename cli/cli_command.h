// The command table of rt8100ctl.
//
// How to add a command
// --------------------
// 1. In a source of its own (or beside its family), build a CliCommand:
//      CliCommand c{"set-holiday", "MONTH DAY", "add a holiday (month 1-12, day 1-31)",
//                   2, 2, [](Args& a) -> Action {
//                     const int m = a.Number(0, "MONTH", 1, 12), d = a.Number(1, "DAY", 1, 31);
//                     return [=](CliContext& c) { return SetHoliday(c.link, c.address, m, d); };
//                   }};
//    `synopsis` names the positional arguments (help shows each name's rule
//    and example from the table in command_help.cpp; add a name there when it
//    is new); min_args/max_args bound their count.
// 2. Options of its own go in `options`, declared on its subcommand:
//      c.options = [](CommandOptions& o) {
//        o.Value("--count", "N", "stop after N records");
//        o.Flag("--until-empty", "stop when no unread record is left");
//      };
//    The prepare step reads them through the same Args: a.Has("--count"),
//    a.Option("--count"), a.OptionNumber("--count", 1, 1000000000). Values
//    arrive as text and are checked there, so numbers keep the project's
//    decimal rule ("010" is ten, no "0x"). Anything richer can use o.app(),
//    the CLI11 subcommand itself.
// 3. The link options (--tcp, --serial, --baud, --parity, --group, --id,
//    --timeout, --trace, --capture) are the program's: a command with
//    needs_link gets an open link; one that opens its own line (doctor, scan)
//    sets line_options and reads CliContext::line; any other command refuses
//    them. Never declare them again.
// 4. Register: an Add...Commands(CommandTable&) per source, called from
//    RegisterCommands (command_sets.cpp). Give `example` when the generated
//    one (the synopsis with each name's example) would not run.
// 5. Output: print with PrintValue (key: value); with --json the same calls
//    become one JSON object. A job prints through its JobHost; --json turns
//    its items into JSON Lines.
//
// Arguments are checked before any link is opened: the prepare step parses
// them through Args (which collects the first usage error) and returns the
// action to run; the action gets an open link and returns a result, 0 for
// success.
//
// A few commands never talk to a controller (needs_link false): they run
// without --tcp or --serial, their action gets a link that is not open, and
// they report their own failures on CliContext::err.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/json_output.h"
#include "commands/datetime.h"
#include "link/link.h"
#include "link/link_open.h"
#include "link/serial_port.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace rt8100::cli {

// The link options as the command line, the environment and the settings
// file gave them, checked: the connection, and the controller on it.
struct LinkOptions {
  LinkSettings link;
  ControllerAddress address{0, 1};
  // The option names ("--timeout") that were given, wherever from.
  std::set<std::string> given;
  // Those of them the command line gave: a command that sweeps (scan) takes
  // only these as narrowing it.
  std::set<std::string> command_line;
  bool Given(const std::string& name) const { return given.count(name) > 0; }
  // Whether --tcp or --serial came from anywhere: the link's kind alone
  // cannot say, as it starts out serial.
  bool HasTransport() const { return Given("--tcp") || Given("--serial"); }
  bool tcp() const { return link.kind == LinkKind::kTcp; }
};

struct CliContext {
  Link& link;
  ControllerAddress address;
  std::ostream& out;
  std::ostream& err;
  // Whether the link is still usable (the TCP peer has not closed); commands
  // that loop end when it goes. Unset for a command that needs no link.
  std::function<bool()> link_open = {};
  // Asks that a port the command opens itself (the card issuer's) be let go
  // of when a signal ends the program, as the link's port is.
  std::function<void(const SerialPort&)> watch_port = {};
  // The link options, for the commands that open their own line.
  const LinkOptions* line = nullptr;
  // Set with --json: items and the summary of a job go here (a single
  // command's PrintValue calls reach it through `out`).
  JsonOutput* json = nullptr;
  // Job commands end after this many exchanges in a row without any reply
  // (--give-up-after); 0 never.
  int give_up_after = 10;
  // Set by a command that runs until it is stopped (collect-records without
  // --count or --until-empty, watch-status without --count): a signal is
  // then its end, exit 0, not an interruption.
  bool stop_ends_run = false;
  // Set by a job's host once its line ended the job (closed, or silent too
  // long): the controller was not reached.
  bool line_ended = false;
};

// Positional arguments with typed readers. A reader that fails records a
// usage error (the first one is kept) and returns a harmless value.
class Args {
 public:
  explicit Args(std::vector<std::string> values, std::map<std::string, std::string> options = {})
      : values_(std::move(values)), options_(std::move(options)) {}

  std::size_t size() const { return values_.size(); }
  const std::string& Text(std::size_t i) const;
  // Decimal digits only, within lo..hi: no base is guessed ("010" is ten)
  // and no prefix taken.
  int Number(std::size_t i, const char* what, int lo, int hi);

  // The command's own options (declared in CliCommand::options): whether
  // one was given, its text ("" for a flag), and its text as a Number.
  bool Has(const std::string& name) const { return options_.count(name) > 0; }
  const std::string& Option(const std::string& name) const;
  int OptionNumber(const std::string& name, int lo, int hi);
  // The checks of Number on any text.
  int NumberText(const std::string& text, const std::string& what, int lo, int hi);
  // Hexadecimal without prefix (e.g. a user type "40"), within lo..hi.
  int HexNumber(std::size_t i, const char* what, int lo, int hi);
  Date DateArg(std::size_t i, const char* what);
  TimeOfDay TimeArg(std::size_t i, const char* what);
  // Hex digits, lowercase raised to uppercase; ',' and ' ' separators dropped.
  std::string HexText(std::size_t i, const char* what);
  // HexText that must come to exactly `chars` digits.
  std::string HexTextOf(std::size_t i, const char* what, std::size_t chars);
  // A card number: 1 to 10 hex digits, lowercase raised, a short one padded
  // with leading zeros as the console's card fields pad it ("123456" is
  // "0000123456").
  std::string CardArg(std::size_t i, const char* what = "CARD");
  // A user ID: 1 to 8 decimal digits, padded with leading zeros ("778" is
  // "00000778").
  std::string UserIdArg(std::size_t i, const char* what = "USERID");
  // Exactly `digits` decimal digits, never padded: a password one digit short
  // is a typo, not a shorter password. The refused text is not repeated in
  // the message, as it is a secret.
  std::string SecretDigitsArg(std::size_t i, const char* what, std::size_t digits);

  // The link options, for a command that opens its own line (set before
  // its prepare step runs; null otherwise).
  const LinkOptions* line() const { return line_; }
  void SetLine(const LinkOptions* line) { line_ = line; }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void Fail(const std::string& message);

 private:
  std::vector<std::string> values_;
  std::map<std::string, std::string> options_;
  const LinkOptions* line_ = nullptr;
  std::string error_;
};

// What a command's options hook declares on its subcommand. The values are
// collected as text for Args.
class CommandOptions {
 public:
  explicit CommandOptions(CLI::App& app) : app_(app) {}
  // --name VALUE (or --name=VALUE). `required` only shapes the synopsis: the
  // prepare step says what is missing.
  void Value(const std::string& name, const std::string& value_name, const std::string& help,
             bool required = false);
  void Flag(const std::string& name, const std::string& help);
  CLI::App& app() { return app_; }

  // After parsing: the options given, name -> text.
  std::map<std::string, std::string> Given() const;
  // "[--count N] [--until-empty]", in the order declared.
  std::string Synopsis() const;
  struct Declared {
    std::string name, value_name, help;
    bool flag = false;
    CLI::Option* option = nullptr;
    bool required = false;
  };
  const std::vector<Declared>& declared() const { return declared_; }

 private:
  CLI::App& app_;
  std::vector<Declared> declared_;
};

// Runs on the open link; returns the command's result (0 success).
using Action = std::function<int(CliContext&)>;
// Parses the arguments; the action is ignored when Args holds an error.
using Prepare = std::function<Action(Args&)>;

struct CliCommand {
  std::string name;      // kebab-case
  std::string synopsis;  // positional arguments, e.g. "MONTH DAY"
  std::string summary;   // one line for the command list and its help
  std::size_t min_args = 0;
  std::size_t max_args = 0;
  Prepare prepare;
  // False: runs without a controller link, and any result other than 0 is a
  // failure the action has already explained on err.
  bool needs_link = true;
  // Said of a negative result instead of its general meaning, for a command
  // that folds several failures into one result.
  std::string negative_meaning;
  // True: any result other than 0 is a failure the action has already
  // explained on err (a job that counts its own failure lines).
  bool reports_own_failures = false;
  // True: a command without a link whose result is its exit code as it
  // stands (site plan and apply: 3 some differ, 4 one not reached).
  bool own_exit_codes = false;
  // Declares the command's own options on its subcommand.
  std::function<void(CommandOptions&)> options = {};
  // Opens its own line from the link options (needs_link false).
  bool line_options = false;
  // One example invocation after "rt8100ctl " for its help; empty: made from
  // the synopsis.
  std::string example = {};
  // Rules of arguments the help's table does not know, or knows otherwise
  // here: argument name -> rule.
  std::map<std::string, std::string> argument_rules = {};
  // What --json makes of the output: one object (a single command), or JSON
  // Lines of the job's items or of its text lines, then a summary.
  JsonShape json_shape = JsonShape::kObject;
  bool TakesLinkOptions() const { return needs_link || line_options; }
};

class CommandTable {
 public:
  void Add(CliCommand command) { commands_.push_back(std::move(command)); }
  const CliCommand* Find(std::string_view name) const;
  const std::vector<CliCommand>& all() const { return commands_; }

 private:
  std::vector<CliCommand> commands_;
};

// Every command set of the program.
void RegisterCommands(CommandTable& table);

// The command sets (one source each).
void AddControllerCommands(CommandTable& table);
void AddRawCommand(CommandTable& table);
void AddCardCommands(CommandTable& table);
void AddParameterJobCommands(CommandTable& table);
void AddGrantCommands(CommandTable& table);
void AddSafeWriteCommands(CommandTable& table);
void AddWatchCommands(CommandTable& table);
void AddScanCommand(CommandTable& table);
void AddDoctorCommand(CommandTable& table);
void AddRecordJobCommands(CommandTable& table);
void AddCaptureCommand(CommandTable& table);
void AddSiteCommands(CommandTable& table);
void AddRecordQueryCommand(CommandTable& table);

// "229 (无相应信息项)": the code, and the controller's word for it when it has one.
std::string ControllerAnswer(int result);
// Any result in the one form every refusal on stderr takes: "controller
// answered 229 (无相应信息项)", "no reply within 3000 ms" (the time-out when
// known), "the reply failed its checks (frame, length or contents)".
std::string ResultReason(int result, int timeout_ms = 0);

// A name of the protocol's own ("ControlWord1", "iSaveP", "UserIDOpen") as an
// output key or command word: "control-word1", "i-save-p", "user-id-open".
std::string KebabKey(std::string_view name);

// "key: value" on its own line; control bytes in a text value are written as
// \xNN, so that each value stays on one line.
void PrintValue(std::ostream& out, std::string_view key, std::string_view value);
void PrintValue(std::ostream& out, std::string_view key, long long value);
// A switch: "key: TEXT" as text; with --json "key": true or false and
// "key_words": WORDS (English, the same in every locale).
void PrintSwitch(std::ostream& out, std::string_view key, bool on, std::string_view text,
                 std::string_view words);

}  // namespace rt8100::cli
