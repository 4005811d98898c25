#include "cli/run.h"

#include <netdb.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.h"
#include "cli/command_help.h"
#include "cli/port_release.h"
#include "cli/stderr_trace.h"
#include "link/capture.h"
#include "link/link.h"
#include "link/link_open.h"
#include "link/open_reason.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"
#include "link/version.h"

namespace rt8100::cli {

namespace {

constexpr int kExitFailure = 1;

// The link options that take a value, as on the command line.
constexpr const char* kLinkValueOptions[] = {"--tcp",   "--serial", "--baud",    "--parity",
                                             "--group", "--id",     "--timeout", "--capture"};

// One source of link options (the settings file, the environment or the
// command line), option name -> text. Applied over what the sources before
// it gave; a transport it names replaces theirs.
std::string ApplyLinkSource(const std::map<std::string, std::string>& values, LinkOptions& o) {
  const bool tcp = values.count("--tcp") > 0, serial = values.count("--serial") > 0;
  if (tcp && serial) return "give exactly one of --tcp and --serial";
  if (tcp || serial) {
    o.given.erase("--tcp");
    o.given.erase("--serial");
  }
  for (const auto& [name, value] : values) {
    o.given.insert(name);
    if (name == "--group") {
      if (!ParseNumber(value, 0, 15, o.address.group)) return "--group must be 0..15";
    } else if (name == "--id") {
      if (!ParseNumber(value, 1, 254, o.address.id)) return "--id must be 1..254";
    } else if (std::string error = ApplyLinkOption(std::string_view(name).substr(2), value, o.link);
               !error.empty()) {
      return error;
    }
  }
  return {};
}

std::map<std::string, std::string> EnvironmentLinkSource() {
  std::map<std::string, std::string> values;
  const std::pair<const char*, const char*> kNames[] = {{"RT8100_TCP", "--tcp"},
                                                        {"RT8100_SERIAL", "--serial"},
                                                        {"RT8100_GROUP", "--group"},
                                                        {"RT8100_ID", "--id"}};
  for (const auto& [variable, option] : kNames) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      values[option] = value;
    }
  }
  return values;
}

std::string SettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  return base + "/rt8100/rt8100ctl.ini";
}

// The settings file's link options; a missing file gives none. Only a
// regular file is read: a FIFO put in its place would block every run.
bool SettingsFileLinkSource(const std::string& path, std::map<std::string, std::string>& values,
                            std::string& error) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  std::vector<CLI::ConfigItem> items;
  try {
    items = CLI::ConfigINI().from_file(path);
  } catch (const CLI::Error& e) {
    error = path + ": " + e.what();
    return false;
  }
  constexpr std::string_view kKeys[] = {"tcp",   "serial", "baud",   "parity",
                                        "group", "id",     "timeout"};
  for (const CLI::ConfigItem& item : items) {
    // CLI11 reports a section's opening and closing as items of their own.
    if (item.name == "++" || item.name == "--") continue;
    const bool top =
        item.parents.empty() || (item.parents.size() == 1 &&
                                 (item.parents[0] == "default" || item.parents[0] == "rt8100ctl"));
    if (!top || std::find(std::begin(kKeys), std::end(kKeys), item.name) == std::end(kKeys)) {
      error = path + ": unknown key \"" + item.fullname() + "\"";
      return false;
    }
    values["--" + item.name] = item.inputs.empty() ? std::string() : item.inputs.back();
  }
  return true;
}

// A command's subcommand with what CLI11 collected for it.
struct CommandParser {
  CLI::App* app = nullptr;
  CLI::Option* help = nullptr;
  std::vector<std::string> positionals;
  std::unique_ptr<CommandOptions> options;
};

struct Parser {
  CLI::App root{"", "rt8100ctl"};
  std::map<std::string, CLI::Option*> link;
  CLI::Option* help = nullptr;
  CLI::Option* version = nullptr;
  CLI::Option* json = nullptr;
  std::vector<CommandParser> commands;
  CLI::App* help_command = nullptr;
  std::vector<std::string> help_topic;

  explicit Parser(const CommandTable& table) : commands(table.all().size()) {
    root.set_help_flag();
    root.allow_extras();
    root.require_subcommand(0, 1);
    help = root.add_flag("-h,--help");
    version = root.add_flag("--version");
    json = root.add_flag("--json");
    for (const char* name : kLinkValueOptions) {
      link[name] =
          root.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    link["--trace"] = root.add_flag("--trace");
    link["--capture-secrets"] = root.add_flag("--capture-secrets");
    for (std::size_t i = 0; i < table.all().size(); ++i) {
      const CliCommand& c = table.all()[i];
      CommandParser& p = commands[i];
      p.app = root.add_subcommand(c.name, c.summary);
      p.app->set_help_flag();
      p.app->fallthrough();
      p.help = p.app->add_flag("-h,--help");
      p.app->add_option("ARGS", p.positionals);
      p.options = std::make_unique<CommandOptions>(*p.app);
      if (c.options) c.options(*p.options);
    }
    help_command = root.add_subcommand("help");
    help_command->set_help_flag();
    help_command->add_option("COMMAND", help_topic);
  }

  bool IsCommand(const std::string& word) const {
    if (word == "help") return true;
    for (const auto& p : commands) {
      if (p.app->get_name() == word) return true;
    }
    return false;
  }

  // The command word is moved to the front, so that the options before it
  // reach the command as those after it do: the command is the first word
  // that names one and is not the value of a program option.
  std::vector<std::string> Arrange(int argc, const char* const* argv) const {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "--") break;
      if (w.size() > 1 && w[0] == '-') {
        const CLI::Option* o =
            w.find('=') == std::string::npos ? root.get_option_no_throw(w) : nullptr;
        if (o != nullptr && o->get_type_size() != 0) ++i;
        continue;
      }
      // A word that is no command may be the value of a command's option
      // given before the command ("--form two watch-status").
      if (!IsCommand(w)) continue;
      std::string command = w;
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      words.insert(words.begin(), command);
      break;
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes them from the back
    return words;
  }
};

std::map<std::string, std::string> CommandLineLinkSource(const Parser& p) {
  std::map<std::string, std::string> values;
  for (const auto& [name, option] : p.link) {
    if (option->count() == 0) continue;
    values[name] = option->results().empty() ? std::string() : option->results().back();
  }
  return values;
}

// "--tcp: 1 required TEXT missing" is CLI11's "needs a value".
std::string ParseErrorText(const CLI::ParseError& e) {
  const std::string what = e.what();
  const auto colon = what.find(": ");
  if (colon != std::string::npos && what.find(" required ", colon) != std::string::npos &&
      what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0) {
    return what.substr(0, colon) + " needs a value";
  }
  return what;
}

// One line: what is wrong and where the usage is. The whole usage would bury
// the reason.
// Named after the command when there is one, else after the program.
int UsageError(std::ostream& err, const std::string& message,
               const std::string& who = "rt8100ctl") {
  err << who << ": " << message << " (see rt8100ctl --help)\n";
  return kExitUsage;
}

}  // namespace

std::string ControllerAnswer(int result) {
  std::string words(ResultCodeWords(result));
  // The console's table leaves this code without words; a script's reader
  // still needs some.
  if (words.empty() && result == kRtnUserIdAndCardPresent)
    words = "user ID and card number both present";
  return std::to_string(result) + (words.empty() ? "" : " (" + words + ")");
}

namespace {

// Why a command failed, in one sentence without the command's name.
std::string FailureReason(const CliCommand& command, int result, bool tcp_open, int timeout_ms) {
  if (result == kRtnNotLoggedOn) {
    return "controller answered " + ControllerAnswer(result) +
           "; log on first (rt8100ctl log-on SYS KEY)";
  }
  if (result > 0) return "controller answered " + ControllerAnswer(result);
  if (!command.negative_meaning.empty()) return command.negative_meaning;
  switch (result) {
    case kResultLinkFailure:
      if (!tcp_open) return "the connection was closed by the other end";
      return "no reply within " + std::to_string(timeout_ms) +
             " ms; try rt8100ctl doctor with the same options";
    case kResultRestoreFailure:
      return "the record pointers could not be read or written";
    case kResultCheckFailed:
      return "the reply failed its checks (frame, length or contents)";
    case kResultLinkBusy:
      return "the link was busy with another transaction; nothing was sent";
    default:
      return "failed with result " + std::to_string(result);
  }
}

std::string SocketReason(SocketErrorKind kind, int code) {
  if (kind == SocketErrorKind::kLookup) return ::gai_strerror(code);
  return code != 0 ? std::strerror(code) : "no connection within the time-out";
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CommandTable table;
  RegisterCommands(table);

  Parser parser(table);
  std::vector<std::string> words = parser.Arrange(argc, argv);
  try {
    parser.root.parse(words);
  } catch (const CLI::ParseError& e) {
    return UsageError(err, ParseErrorText(e));
  }
  std::vector<const CommandOptions*> declared;
  const CliCommand* command = nullptr;
  const CommandParser* parsed = nullptr;
  for (std::size_t i = 0; i < table.all().size(); ++i) {
    declared.push_back(parser.commands[i].options.get());
    if (parser.commands[i].app->parsed()) {
      command = &table.all()[i];
      parsed = &parser.commands[i];
    }
  }
  const std::string who = command != nullptr ? command->name : "rt8100ctl";
  // A word nobody took: an option that no one declares, or a command name
  // that is none.
  for (const std::string& extra : parser.root.remaining(true)) {
    if (extra.size() > 1 && extra[0] == '-') return UsageError(err, "unknown option " + extra);
    if (command == nullptr && !parser.help_command->parsed()) {
      return UsageError(err, "unknown command \"" + extra + "\"");
    }
    return UsageError(err, "unexpected argument \"" + extra + "\"", who);
  }
  if (parser.help_command->parsed()) {
    if (parser.help_topic.empty()) {
      PrintProgramHelp(out, table, declared);
      return 0;
    }
    if (parser.help_topic.size() > 1) return UsageError(err, "help takes one COMMAND", "help");
    const CliCommand* topic = table.Find(parser.help_topic.front());
    if (topic == nullptr) {
      return UsageError(err, "unknown command \"" + parser.help_topic.front() + "\"", "help");
    }
    PrintCommandHelp(out, *topic, declared[static_cast<std::size_t>(topic - table.all().data())]);
    return 0;
  }
  if (command != nullptr && parsed->help->count() > 0) {
    PrintCommandHelp(out, *command, parsed->options.get());
    return 0;
  }
  if (parser.help->count() > 0) {
    PrintProgramHelp(out, table, declared);
    return 0;
  }
  if (parser.version->count() > 0) {
    out << "rt8100ctl " << kProjectVersion << '\n';
    return 0;
  }
  if (command == nullptr) return UsageError(err, "no command given");

  // Defaults from the settings file, then the environment; the command line
  // last, so that it wins.
  LinkOptions o;
  const std::map<std::string, std::string> given = CommandLineLinkSource(parser);
  if (command->TakesLinkOptions()) {
    std::map<std::string, std::string> file_values;
    std::string error;
    const std::string settings = SettingsFilePath();
    if (!SettingsFileLinkSource(settings, file_values, error)) return UsageError(err, error);
    if (error = ApplyLinkSource(file_values, o); !error.empty()) {
      return UsageError(err, settings + ": " + error);
    }
    if (error = ApplyLinkSource(EnvironmentLinkSource(), o); !error.empty()) {
      return UsageError(err, "the environment: " + error);
    }
    if (error = ApplyLinkSource(given, o); !error.empty()) return UsageError(err, error);
    for (const auto& entry : given) o.command_line.insert(entry.first);
  } else if (!given.empty()) {
    return UsageError(err, given.begin()->first + " is not an option of " + command->name,
                      command->name);
  }
  if (command->line_options) {
    // The probes run on a bare line, below the frames that --trace and
    // --capture record.
    for (const char* name : {"--trace", "--capture", "--capture-secrets"}) {
      if (given.count(name) > 0) {
        return UsageError(err, std::string(name) + " is not an option of " + command->name,
                          command->name);
      }
    }
  }
  if (command->TakesLinkOptions() && !o.HasTransport()) {
    return UsageError(err, "needs --tcp HOST[:PORT] or --serial PORT", command->name);
  }
  const std::vector<std::string>& positionals = parsed->positionals;
  if (positionals.size() < command->min_args || positionals.size() > command->max_args) {
    return UsageError(
        err, command->synopsis.empty() ? "takes no arguments" : "wants " + command->synopsis,
        command->name);
  }
  Args args(positionals, parsed->options->Given());
  if (command->line_options) args.SetLine(&o);
  Action action = command->prepare(args);
  if (!args.ok()) return UsageError(err, args.error(), command->name);

  std::unique_ptr<JsonOutput> json;
  if (parser.json->count() > 0) json = std::make_unique<JsonOutput>(out, command->json_shape);
  // A job's JSON Lines end with the summary whatever ended the job.
  const auto finish = [&json](int exit_code) {
    if (json) json->Finish(exit_code);
    return exit_code;
  };

  Link link;
  // Declared after the link so that it lets go of the port first.
  PortReleaseOnSignal release_on_signal;
  const LinkRecording& recording = o.link.recording;
  StreamTrace trace(err, recording.capture_secrets);
  FrameCapture capture;
  capture.KeepSecrets(recording.capture_secrets);
  if (!recording.capture.empty() && command->needs_link && !capture.Open(recording.capture)) {
    err << "rt8100ctl: cannot open the capture file " << recording.capture << ": "
        << capture.error() << '\n';
    return finish(kExitFailure);
  }
  if (recording.trace) link.AddListener(trace);
  if (capture.IsOpen()) link.AddListener(capture);
  const LinkSettings& settings = o.link;
  capture.SetLinkName(o.tcp() ? "tcp:" + settings.host + ":" + std::to_string(settings.tcp_port)
                              : "serial:" + settings.serial_port);
  TcpClient client;
  if (command->needs_link) {
    std::string why = SocketReason(SocketErrorKind::kConnect, 0);
    client.on_error = [&why](SocketErrorKind kind, int code) { why = SocketReason(kind, code); };
    LinkOpenOutcome opened;
    if (o.tcp()) {
      // Nothing to release on a signal, and a connect may take a while.
      opened = OpenLink(link, client, settings);
    } else {
      const SignalsHeldWhileOpening held;
      opened = OpenLink(link, client, settings);
      if (opened.error != LinkOpenError::kSerialOpen) release_on_signal.Watch(link.serial_port());
    }
    if (o.tcp() && !opened.ok()) client.ProcessEvents(0);  // a failure to start is told from here
    client.on_error = nullptr;
    switch (opened.error) {
      case LinkOpenError::kNone:
        if (!link.serial_port().warning().empty()) {
          err << "rt8100ctl: warning: " << link.serial_port().warning() << '\n';
        }
        break;
      case LinkOpenError::kTcpStart:
      case LinkOpenError::kTcpConnect:
        err << "rt8100ctl: cannot connect to " << settings.host << ":" << settings.tcp_port << ": "
            << why << '\n';
        return finish(kExitFailure);
      case LinkOpenError::kSerialOpen: {
        const std::string device = SerialDevicePath(settings.serial_port);
        err << "rt8100ctl: cannot open serial port " << settings.serial_port
            << (device != settings.serial_port ? " (" + device + ")" : "") << ": "
            << SerialOpenFailure(link.serial_port(), opened.system_error, device) << '\n';
        return finish(kExitFailure);
      }
      case LinkOpenError::kSerialParity:
        err << "rt8100ctl: cannot set the parity of " << settings.serial_port << '\n';
        return finish(kExitFailure);
    }
  }
  // Otherwise nothing to open: the action works on its own device or on its arguments.

  CliContext context{link, o.address, json ? json->object_stream() : out, err};
  context.line = &o;
  context.json = json.get();
  context.watch_port = [&release_on_signal](const SerialPort& port) {
    release_on_signal.Watch(port);
  };
  if (command->needs_link) {
    context.link_open = [&] { return o.tcp() ? client.Connected() : link.serial_port().IsOpen(); };
  }
  const int result = action(context);
  out.flush();
  if (o.tcp()) client.ProcessEvents(0);  // learns of a close the last read saw
  const bool link_alive = !o.tcp() || client.Connected();
  if (o.tcp()) client.Close();
  if (result == 0) return finish(0);
  // A command without a link may find its usage error only once it reads
  // its files (a site file that fails its check).
  if (!command->needs_link && result == kExitUsage) return finish(kExitUsage);
  if (!command->needs_link && command->own_exit_codes) return finish(result);
  if (command->needs_link && !command->reports_own_failures) {
    err << command->name << ": "
        << FailureReason(*command, result, link_alive, link.reply_timeout()) << '\n';
  }
  return finish(kExitFailure);
}

}  // namespace rt8100::cli
