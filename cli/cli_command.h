// The command table of rt8100ctl: each entry names a command, its argument
// synopsis, and how to turn its arguments into an action on the controller.
//
// Arguments are checked before any link is opened: an entry's prepare step
// parses them through Args (which collects the first usage error) and returns
// the action to run; the action gets an open link and returns a result, 0 for
// success. Sources that add commands provide an Add...Commands(CommandTable&)
// function and call it from RegisterCommands (command_sets.cpp).
//
// A few commands never talk to a controller (needs_link false): they run
// without --tcp or --serial, their action gets a link that is not open, and
// they report their own failures on CliContext::err.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "commands/datetime.h"
#include "link/link.h"
#include "link/serial_port.h"

namespace rt8100::cli {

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
};

// Positional arguments with typed readers. A reader that fails records a
// usage error (the first one is kept) and returns a harmless value.
class Args {
 public:
  explicit Args(std::vector<std::string> values) : values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const std::string& Text(std::size_t i) const;
  // Decimal, or hexadecimal with a 0x prefix, within lo..hi.
  int Number(std::size_t i, const char* what, int lo, int hi);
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

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void Fail(const std::string& message);

 private:
  std::vector<std::string> values_;
  std::string error_;
};

// Runs on the open link; returns the command's result (0 success).
using Action = std::function<int(CliContext&)>;
// Parses the arguments; the action is ignored when Args holds an error.
using Prepare = std::function<Action(Args&)>;

struct CliCommand {
  std::string name;      // kebab-case
  std::string synopsis;  // argument synopsis, e.g. "MONTH DAY"
  std::string summary;   // one line for --help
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

// A name of the protocol's own ("ControlWord1", "iSaveP", "UserIDOpen") as an
// output key or command word: "control-word1", "i-save-p", "user-id-open".
std::string KebabKey(std::string_view name);

// "key: value" on its own line; control bytes in a text value are written as
// \xNN, so that each value stays on one line.
void PrintValue(std::ostream& out, std::string_view key, std::string_view value);
void PrintValue(std::ostream& out, std::string_view key, long long value);

}  // namespace rt8100::cli
