/*
 * Writes the program's help and each command's help to a stream, from the command table, the
 * options each command declared and one shared table of argument names. A synopsis is split into
 * words, and each word is looked up by name, for its rule in the argument list and for its sample
 * value in the example line. What a command says itself, in argument_rules and example, goes
 * before the shared table. Nothing is kept between calls: the functions read their inputs and
 * print.
 */
#include "cli/command_help.h"

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace rt8100::cli {

namespace {

// All three members are views and own no text, so they must point at something that lives as long
// as the table, as string literals do.
struct ArgumentDoc {
  std::string_view name;
  std::string_view rule;
  std::string_view example;
};

// The argument names of the synopses, with their rules and a value that the
// command would take. A name missing here shows without a rule.
constexpr ArgumentDoc kArguments[] = {
    {"SYS", "the system password, 4 decimal digits", "9462"},
    {"KEY", "the keyboard password, 6 decimal digits", "539706"},
    {"YYYY-MM-DD", "a date", "2025-01-31"},
    {"HH:MM:SS", "a time of day", "08:30:00"},
    {"CARD", "a card number, 1 to 10 hexadecimal digits (padded with leading zeros)", "0000123456"},
    {"USERID", "a user ID, 1 to 8 decimal digits (padded with leading zeros)", "00000001"},
    {"PASSWORD", "the user's password, 4 decimal digits", "1234"},
    {"TYPEHEX",
     "user type, 2 hexadecimal digits: 40 week group 1, 80 workday group 1, C0 privilege", "40"},
    {"POS", "a storage position, 1 to 65535", "1"},
    {"SAVEP", "the save pointer, 0 to 65535", "0"},
    {"LOADP", "the load pointer, 0 to 65535", "0"},
    {"MF", "the wrap flag, 0 to 255", "0"},
    {"COUNT", "a number of records, 0 to 1000000", "10"},
    {"WORD", "a control word, 0 to 255", "0"},
    {"RELAY", "relay delay, 0 to 255", "30"},
    {"OPEN", "open delay, 0 to 255", "10"},
    {"CONFIRM", "alarm confirmation delay, 0 to 255", "10"},
    {"ALARM", "alarm delay, 0 to 255", "10"},
    {"GROUP", "a group of the set (workday 1-4, week 1-16)", "1"},
    {"WEEKDAY", "a weekday, 1 to 7 (Monday 1)", "1"},
    {"SEGMENTS", "four segments HHMMHHMM, in hexadecimal digits (',' and ' ' ignored)",
     "08001200,13001800,00000000,00000000"},
    {"DAY1", "a weekday 1 to 7 (Monday 1), or 255 for none", "6"},
    {"DAY2", "a weekday 1 to 7 (Monday 1), or 255 for none", "7"},
    {"MONTH", "a month, 1 to 12", "10"},
    {"DAY", "a day of the month, 1 to 31", "1"},
    {"NAME",
     "an operator name of up to 5 GB2312 bytes (a Chinese character takes 2), no control "
     "characters; empty: five spaces",
     "SYS"},
    {"FILE", "a file name, used as given", "users.txt"},
    {"INFO", "28 hexadecimal digits", "1234560000012501011230001000"},
    {"CARDTYPE", "0 to 3 (26, 36, 44, 34 bits)", "0"},
    {"CODETYPE", "0 to 5 (card-number method)", "0"},
    {"LINE", "one card issuer line", "~30000012345640"},
    {"N", "a number", "10"},
};

// Matches the whole name, upper and lower case distinct. The pointer leads into the constant table
// and stays valid for the whole run; null means the name has no entry, which callers must handle.
const ArgumentDoc* FindArgument(std::string_view name) {
  for (const ArgumentDoc& doc : kArguments) {
    if (doc.name == name) return &doc;
  }
  return nullptr;
}

// One argument name of a synopsis with its brackets taken off, and whether it stood inside
// brackets.
struct Word {
  std::string name;
  bool optional = false;
};

// "GROUP [DATA]" -> GROUP, DATA (optional); "[YYYY-MM-DD HH:MM:SS]" -> both optional.
std::vector<Word> SynopsisWords(const std::string& synopsis) {
  std::vector<Word> words;
  std::istringstream in(synopsis);
  std::string token;
  // The bracket depth carries over from token to token. In "[YYYY-MM-DD HH:MM:SS]" the first token
  // raises it to 1, the second has no opening bracket but still finds 1 and so is optional too,
  // and its closing bracket brings the depth back to 0.
  int depth = 0;
  while (in >> token) {
    // "check FILE | run FILE JOB": the bar parts two forms, it names nothing.
    if (token == "|") continue;
    // Only a bracket at the front of a token opens a group. Extraction with >> yields no empty
    // token, so front() has a character to read.
    const bool opens = token.front() == '[';
    depth += opens ? 1 : 0;
    Word w;
    w.optional = depth > 0;
    for (char ch : token) {
      if (ch != '[' && ch != ']') w.name += ch;
    }
    // Closing brackets are counted after `optional` was set; counted earlier, "[NAME]" would be
    // back at depth 0 and pass for a required argument.
    for (char ch : token) depth -= ch == ']' ? 1 : 0;
    words.push_back(std::move(w));
  }
  return words;
}

// A command's own example wins. Otherwise the line is built from the link option, the name and a
// sample value for each required argument.
std::string Example(const CliCommand& c) {
  if (!c.example.empty()) return "rt8100ctl " + c.example;
  std::string text = "rt8100ctl ";
  if (c.needs_link) text += "--tcp 192.168.1.50 ";
  text += c.name;
  for (const Word& w : SynopsisWords(c.synopsis)) {
    // Optional arguments stay out of the example, so set-clock shows no date or time.
    if (w.optional) continue;
    const ArgumentDoc* doc = FindArgument(w.name);
    // A name without an entry stands for itself in the example. Such a line would hardly run, so a
    // command with such a name needs its own `example`.
    std::string value = doc != nullptr ? std::string(doc->example) : w.name;
    // A shell splits a word at spaces and may expand a leading tilde, as in the sample for LINE,
    // so these values are quoted to arrive as one unchanged argument.
    if (value.find_first_of(" ~") != std::string::npos) value = "'" + value + "'";
    text += " " + value;
  }
  return text;
}

// Shared by the program's help and the help of commands that take link options. The time-out is
// put in from the constant, so the text follows when the default changes.
std::string LinkOptionsHelp() {
  return std::string(
             "Link options (every command that talks to a controller, doctor and scan):\n"
             "  --tcp HOST[:PORT]     the controller's network port (default port 2001; HOST may "
             "be\n"
             "                        an IPv6 address: ::1, or [::1]:2001 with a port)\n"
             "  --serial PORT         a serial port: /dev/ttyUSB0, /dev/ttyS0 or COMn\n"
             "  --baud N              serial baud rate (default 9600)\n"
             "  --parity P            none, odd, even, mark or space (default none)\n"
             "  --group G             the controller's group, 0 to 15 (default 0)\n"
             "  --id N                the controller's ID, 1 to 254 (default 1)\n"
             "  --timeout MS          reply time-out, 1 to 600000 ms (default ") +
         std::to_string(kDefaultReplyTimeoutMs) +
         ")\n"
         "  --trace               every frame on stderr, with its fields\n"
         "  --capture FILE        append every frame to FILE (see capture-show)\n"
         "  --capture-secrets     keep the passwords of log-on and password-changing frames\n"
         "                        in --trace and --capture (shown as 00 by default)\n";
}

}  // namespace

// `options` may be null, and a command may declare none; both leave the line at name and
// arguments, with no trailing space.
std::string CommandSynopsis(const CliCommand& command, const CommandOptions* options) {
  std::string text = command.name;
  if (!command.synopsis.empty()) text += " " + command.synopsis;
  if (options != nullptr && !options->declared().empty()) text += " " + options->Synopsis();
  return text;
}

// `options` is matched to the table by position alone, so it must be in the order of table.all().
void PrintProgramHelp(std::ostream& out, const CommandTable& table,
                      const std::vector<const CommandOptions*>& options) {
  out << "usage: rt8100ctl [LINK OPTIONS] COMMAND [ARGS...] [OPTIONS]\n"
         "       rt8100ctl help COMMAND | COMMAND -h\n"
         "       rt8100ctl --version\n\n"
         "Runs one controller command and prints its values, one \"key: value\" a line.\n"
         "Options may stand before or after the command, as --name VALUE or --name=VALUE;\n"
         "an option the command does not take is refused. Numbers are decimal.\n\n"
      << LinkOptionsHelp()
      << "  --json                JSON: a command's values as one object; a job's items (a site\n"
         "                        run's rows) as JSON Lines, then {\"summary\": {...}, \"exit\": "
         "N}\n"
         "  -h, --help            this help; after a command, the command's\n"
         "  --version             the program's version\n\n"
         "Defaults for the link options come from the environment (RT8100_TCP, RT8100_SERIAL,\n"
         "RT8100_GROUP, RT8100_ID) and from $XDG_CONFIG_HOME/rt8100/rt8100ctl.ini (default\n"
         "~/.config), lines \"key = value\" with the option names as keys (tcp, serial, baud,\n"
         "parity, group, id, timeout). The command line wins over the environment, which wins\n"
         "over the file; a transport (--tcp or --serial) given by one replaces the others'.\n\n"
         "Commands marked \"no link\" need no controller and take no link options.\n\n"
      << ExitStatusHelp() << "\nCommands:\n";
  // A vector shorter than the table is allowed: the commands past its end are listed as if they
  // had no options.
  for (std::size_t i = 0; i < table.all().size(); ++i) {
    const CliCommand& c = table.all()[i];
    out << "  " << CommandSynopsis(c, i < options.size() ? options[i] : nullptr)
        << (c.TakesLinkOptions() ? "" : "    [no link]") << "\n      " << c.summary << '\n';
  }
}

void PrintCommandHelp(std::ostream& out, const CliCommand& c, const CommandOptions* options) {
  out << "usage: rt8100ctl " << (c.TakesLinkOptions() ? "[LINK OPTIONS] " : "")
      << CommandSynopsis(c, options) << "\n\n"
      << c.summary << "\n";
  const std::vector<Word> words = SynopsisWords(c.synopsis);
  if (!words.empty()) {
    out << "\nArguments:\n";
    for (const Word& w : words) {
      std::string rule;
      // The command's own rule is asked first because one name can differ between commands:
      // SEGMENTS means four segments in the shared table but six for set-week-segments. With
      // neither, the name is printed without a rule.
      if (const auto it = c.argument_rules.find(w.name); it != c.argument_rules.end()) {
        rule = it->second;
      } else if (const ArgumentDoc* doc = FindArgument(w.name)) {
        rule = doc->rule;
      }
      std::string left = "  " + w.name;
      // Rules line up at column 22. A name that already fills the column is not cut but followed
      // by two spaces, so it pushes its own rule to the right.
      if (left.size() < 22)
        left.resize(22, ' ');
      else
        left += "  ";
      out << left << rule << (w.optional ? " (may be left out)" : "") << '\n';
    }
  }
  if (options != nullptr && !options->declared().empty()) {
    out << "\nOptions:\n";
    for (const auto& d : options->declared()) {
      // A flag takes no value, so only options with a value show a value name.
      std::string left = "  " + d.name + (d.flag ? "" : " " + d.value_name);
      if (left.size() < 22)
        left.resize(22, ' ');
      else
        left += "  ";
      out << left << d.help << '\n';
    }
  }
  out << "\nOutput:\n"
      << (c.json_shape == JsonShape::kObject
              ? "  --json                the values as one JSON object\n"
              : "  --json                JSON Lines, one object per item, then {\"summary\": "
                "{...}, \"exit\": N}\n");
  if (c.TakesLinkOptions()) {
    out << '\n' << LinkOptionsHelp();
    // Commands that open their own line see the link options as well, but are not told that a
    // transport is required.
    if (c.needs_link) out << "  --tcp or --serial is required.\n";
  }
  out << "\nExample:\n  " << Example(c) << '\n';
}

}  // namespace rt8100::cli
