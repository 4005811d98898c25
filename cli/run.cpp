#include "cli/run.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.h"
#include "cli/port_release.h"
#include "cli/stderr_trace.h"
#include "link/capture.h"
#include "link/link.h"
#include "link/link_open.h"
#include "link/open_reason.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"

namespace rt8100::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: rt8100ctl (--tcp HOST[:PORT] | --serial PORT [--baud N]\n"
    "                  [--parity none|odd|even|mark|space])\n"
    "                 [--group G] [--id N] [--timeout MS] [--trace] [--capture FILE]\n"
    "                 COMMAND [ARGS...]\n"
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
  std::string capture;  // file that records every frame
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
    constexpr std::string_view kValued[] = {"--tcp",   "--serial", "--baud",    "--parity",
                                            "--group", "--id",     "--timeout", "--capture"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      return "unknown option " + name;
    }
    if (!has_value) {
      if (i + 1 >= argc) return name + " needs a value";
      value = argv[++i];
    }
    if (name == "--capture") {
      if (value.empty()) return "--capture needs a file";
      o.capture = value;
    } else if (name == "--tcp") {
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
      << "--capture FILE appends every frame to FILE (see capture-show).\n"
      << "Exit status: 0 success, 1 the command failed (reason on stderr), 2 usage error.\n\n"
      << "Commands:\n";
  for (const auto& c : table.all()) {
    out << "  " << c.name << (c.synopsis.empty() ? "" : " " + c.synopsis)
        << (c.needs_link ? "" : "    [no link]") << "\n      " << c.summary << '\n';
  }
}

// One line: what is wrong and where the usage is. The whole usage would bury
// the reason.
// Named after the command when there is one, else after the program.
int UsageError(std::ostream& err, const std::string& message,
               const std::string& who = "rt8100ctl") {
  err << who << ": " << message << " (see rt8100ctl --help)\n";
  return kExitUsage;
}

// "229 (无相应信息项)": the code, and the controller's word for it when it has one.
std::string ControllerAnswer(int result) {
  const std::string prefix = ",错误号:" + std::to_string(result);
  std::string text = ResultCodeText(result);
  text.erase(0, text.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0);
  if (!text.empty() && text.front() == ',') text.erase(0, 1);
  return std::to_string(result) + (text.empty() ? "" : " (" + text + ")");
}

// Why a command failed, in one sentence without the command's name.
std::string FailureReason(const CliCommand& command, int result, bool tcp_open, int timeout_ms) {
  if (result > 0) return "controller answered " + ControllerAnswer(result);
  if (!command.negative_meaning.empty()) return command.negative_meaning;
  switch (result) {
    case kResultLinkFailure:
      if (!tcp_open) return "the connection was closed by the other end";
      return "no reply within " + std::to_string(timeout_ms) + " ms";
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
    return UsageError(err, "needs --tcp HOST[:PORT] or --serial PORT", command->name);
  }
  if (o.args.size() < command->min_args || o.args.size() > command->max_args) {
    return UsageError(err,
                      command->synopsis.empty() ? "takes no arguments"
                                                : "wants " + command->synopsis,
                      command->name);
  }
  Args args(o.args);
  Action action = command->prepare(args);
  if (!args.ok()) return UsageError(err, args.error(), command->name);

  Link link;
  // Declared after the link so that it lets go of the port first.
  PortReleaseOnSignal release_on_signal;
  StreamTrace trace(err);
  FrameCapture capture;
  if (!o.capture.empty() && command->needs_link && !capture.Open(o.capture)) {
    err << "rt8100ctl: cannot open the capture file " << o.capture << ": " << capture.error()
        << '\n';
    return kExitFailure;
  }
  if (o.trace) link.AddListener(trace);
  if (capture.IsOpen()) link.AddListener(capture);
  capture.SetLinkName(o.tcp ? "tcp:" + o.host + ":" + std::to_string(o.port)
                            : "serial:" + o.serial_port);
  TcpClient client;
  if (command->needs_link) {
    LinkSettings settings;
    settings.kind = o.tcp ? LinkKind::kTcp : LinkKind::kSerial;
    settings.serial_port = o.serial_port;
    settings.baud = o.baud;
    settings.parity = o.parity;
    settings.host = o.host;
    settings.tcp_port = o.port;
    settings.timeout_ms = o.timeout_ms;
    std::string why = SocketReason(SocketErrorKind::kConnect, 0);
    client.on_error = [&why](SocketErrorKind kind, int code) { why = SocketReason(kind, code); };
    const LinkOpenOutcome opened = OpenLink(link, client, settings);
    if (o.tcp && !opened.ok()) client.ProcessEvents(0);  // a failure to start is told from here
    client.on_error = nullptr;
    if (!o.tcp && opened.error != LinkOpenError::kSerialOpen) {
      release_on_signal.Watch(link.serial_port());
    }
    switch (opened.error) {
      case LinkOpenError::kNone:
        break;
      case LinkOpenError::kTcpStart:
      case LinkOpenError::kTcpConnect:
        err << "rt8100ctl: cannot connect to " << o.host << ":" << o.port << ": " << why << '\n';
        return kExitFailure;
      case LinkOpenError::kSerialOpen: {
        const std::string device = SerialDevicePath(o.serial_port);
        // A line another program holds is named with the holder's PID.
        const std::string& held = link.serial_port().error();
        err << "rt8100ctl: cannot open serial port " << o.serial_port
            << (device != o.serial_port ? " (" + device + ")" : "") << ": "
            << (held.rfind("port in use", 0) == 0 ? held
                                                  : SerialOpenReason(opened.system_error, device))
            << '\n';
        return kExitFailure;
      }
      case LinkOpenError::kSerialParity:
        err << "rt8100ctl: cannot set the parity of " << o.serial_port << '\n';
        return kExitFailure;
    }
  }
  // Otherwise nothing to open: the action works on its own device or on its arguments.

  CliContext context{link, o.address, out, err};
  context.watch_port = [&release_on_signal](const SerialPort& port) {
    release_on_signal.Watch(port);
  };
  if (command->needs_link) {
    context.link_open = [&] { return o.tcp ? client.Connected() : link.serial_port().IsOpen(); };
  }
  const int result = action(context);
  out.flush();
  if (o.tcp) client.ProcessEvents(0);  // learns of a close the last read saw
  const bool link_alive = !o.tcp || client.Connected();
  if (o.tcp) client.Close();
  if (result == 0) return 0;
  // A command without a link may find its usage error only once it reads
  // its files (a site file that fails its check).
  if (!command->needs_link && result == kExitUsage) return kExitUsage;
  if (!command->needs_link || command->reports_own_failures) return kExitFailure;
  err << command->name << ": "
      << FailureReason(*command, result, link_alive, link.reply_timeout())
      << '\n';
  return kExitFailure;
}

}  // namespace rt8100::cli
