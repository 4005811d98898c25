#include "cli/run.h"

#include <charconv>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.h"
#include "cli/port_release.h"
#include "cli/stderr_trace.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"

namespace rt8100::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: rt8100ctl (--tcp HOST[:PORT] | --serial PORT [--baud N]\n"
    "                  [--parity none|odd|even|mark|space])\n"
    "                 [--group G] [--id N] [--timeout MS] [--trace] COMMAND [ARGS...]\n"
    "       rt8100ctl COMMAND [ARGS...]    (the commands marked \"no link\")\n"
    "       rt8100ctl --help\n";

struct Options {
  bool help = false;
  bool tcp = false;
  std::string host;
  int port = 2001;
  bool serial = false;
  std::string serial_port;
  int baud = 9600;
  int parity = 0;
  ControllerAddress address{0, 1};
  int timeout_ms = 3000;
  bool trace = false;
  std::string command;
  std::vector<std::string> args;
};

bool ParseNumber(std::string_view text, int lo, int hi, int& value) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) return false;
  value = v;
  return true;
}

int ParityIndex(std::string_view name) {
  constexpr std::string_view kNames[] = {"none", "odd", "even", "mark", "space"};
  for (int i = 0; i < 5; ++i) {
    if (kNames[i] == name) return i;
  }
  return -1;
}

// Fills options; returns an empty text or the usage error.
std::string ParseOptions(int argc, const char* const* argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.substr(0, 2) != "--") break;
    std::string name(arg);
    std::string value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "--help") {
      o.help = true;
      continue;
    }
    if (name == "--trace") {
      o.trace = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) return name + " needs a value";
      value = argv[++i];
    }
    if (name == "--tcp") {
      o.tcp = true;
      std::string error;
      if (!SplitTcpEndpoint(value, o.host, o.port, error)) return error;
    } else if (name == "--serial") {
      o.serial = true;
      o.serial_port = value;
      if (value.empty()) return "--serial needs a port";
    } else if (name == "--baud") {
      if (!ParseNumber(value, 1, 4000000, o.baud) || !IsSupportedBaud(o.baud)) {
        return "unsupported baud rate \"" + value + "\"";
      }
    } else if (name == "--parity") {
      o.parity = ParityIndex(value);
      if (o.parity < 0) return "parity must be none, odd, even, mark or space";
    } else if (name == "--group") {
      if (!ParseNumber(value, 0, 15, o.address.group)) return "--group must be 0..15";
    } else if (name == "--id") {
      if (!ParseNumber(value, 1, 254, o.address.id)) return "--id must be 1..254";
    } else if (name == "--timeout") {
      if (!ParseNumber(value, 1, 600000, o.timeout_ms)) return "--timeout must be 1..600000 ms";
    } else {
      return "unknown option " + name;
    }
  }
  if (o.help) return {};
  if (o.tcp && o.serial) return "give exactly one of --tcp and --serial";
  if (i >= argc) return "no command given";
  o.command = argv[i++];
  for (; i < argc; ++i) o.args.emplace_back(argv[i]);
  return {};
}

void PrintHelp(std::ostream& out, const CommandTable& table) {
  out << kUsage << "\n"
      << "Runs one controller command and prints its values, one \"key: value\" a line.\n"
      << "Commands marked \"no link\" need no controller and ignore the link options.\n"
      << "Defaults: TCP port 2001, baud 9600, parity none, group 0, ID 1, time-out 3000 ms.\n"
      << "HOST may be an IPv6 address: ::1, or [::1]:2001 with a port.\n"
      << "Exit status: 0 success, 1 the command failed (reason on stderr), 2 usage error.\n\n"
      << "Commands:\n";
  for (const auto& c : table.all()) {
    out << "  " << c.name << (c.synopsis.empty() ? "" : " " + c.synopsis)
        << (c.needs_link ? "" : "    [no link]") << "\n      " << c.summary << '\n';
  }
}

int UsageError(std::ostream& err, const std::string& message) {
  err << "rt8100ctl: " << message << '\n' << kUsage << "Run 'rt8100ctl --help' for the commands.\n";
  return kExitUsage;
}

const char* NegativeResultMeaning(int result) {
  switch (result) {
    case -1:
      return " (link failure: no reply within the time-out, or the link is down)";
    case -2:
      return " (the record pointers could not be read or written)";
    case -3:
      return " (an argument, the reply or its length failed a check)";
    default:
      return "";
  }
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CommandTable table;
  RegisterCommands(table);

  Options o;
  if (const std::string error = ParseOptions(argc, argv, o); !error.empty()) {
    return UsageError(err, error);
  }
  if (o.help) {
    PrintHelp(out, table);
    return 0;
  }
  const CliCommand* command = table.Find(o.command);
  if (command == nullptr) return UsageError(err, "unknown command \"" + o.command + "\"");
  if (command->needs_link && !o.tcp && !o.serial) {
    return UsageError(err, "give exactly one of --tcp and --serial");
  }
  if (o.args.size() < command->min_args || o.args.size() > command->max_args) {
    return UsageError(err, "usage: " + command->name +
                               (command->synopsis.empty() ? "" : " " + command->synopsis));
  }
  Args args(o.args);
  Action action = command->prepare(args);
  if (!args.ok()) return UsageError(err, command->name + ": " + args.error());

  Link link;
  // Declared after the link so that it lets go of the port first.
  PortReleaseOnSignal release_on_signal;
  StreamTrace trace(err);
  if (o.trace) link.SetTrace(&trace);
  TcpClient client;
  if (!command->needs_link) {
    // Nothing to open: the action works on its own device or on its arguments.
  } else if (o.tcp) {
    client.host = o.host;
    client.port = o.port;
    if (!client.Open() || !client.WaitConnected(o.timeout_ms)) {
      err << "rt8100ctl: cannot connect to " << o.host << ":" << o.port << '\n';
      return kExitFailure;
    }
    link.UseTcpLink(client, o.timeout_ms);
  } else {
    if (!link.OpenSerialLink(o.serial_port, o.baud)) {
      const std::string& why = link.serial_port().error();
      err << "rt8100ctl: cannot open serial port " << o.serial_port
          << (why.empty() ? "" : ": " + why) << '\n';
      return kExitFailure;
    }
    release_on_signal.Watch(link.serial_port());
    if (link.SetSerialParity(o.parity) != 0) {
      err << "rt8100ctl: cannot set the parity of " << o.serial_port << '\n';
      return kExitFailure;
    }
    link.SetReplyTimeout(o.timeout_ms);
  }

  CliContext context{link, o.address, out, err};
  if (command->needs_link) {
    context.link_open = [&] { return o.tcp ? client.Connected() : link.serial_port().IsOpen(); };
  }
  const int result = action(context);
  out.flush();
  if (o.tcp) client.Close();
  if (result == 0) return 0;
  if (!command->needs_link || command->reports_own_failures) return kExitFailure;
  err << "rt8100ctl: " << command->name << " failed: result " << result << ResultCodeText(result)
      << (result < 0 && !command->negative_meaning.empty() ? command->negative_meaning.c_str()
                                                            : NegativeResultMeaning(result))
      << '\n';
  return kExitFailure;
}

}  // namespace rt8100::cli
