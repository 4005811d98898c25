// rt8100ctl scan: every controller that answers on a line.
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "cli/cli_command.h"
#include "cli/line_options.h"
#include "jobs/bus_scan.h"
#include "link/serial_port.h"

namespace rt8100::cli {

namespace {

int ParityIndex(const std::string& name) {
  constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
  for (int i = 0; i < 5; ++i) {
    if (name == kNames[i]) return i;
  }
  return -1;
}

// Finds as lines; on a terminal also a progress bar, redrawn in place and
// cleared before each find.
class ScanHost final : public jobs::JobHost {
 public:
  ScanHost(std::ostream& out, bool bar) : out_(out), bar_(bar) {}
  ~ScanHost() override { ClearBar(); }
  void AddLine(const std::string& text) override {
    ClearBar();
    out_ << text << std::endl;
  }
  void SetProgress(int position) override {
    if (!bar_ || position == shown_) return;
    shown_ = position;
    const int filled = position * 40 / 100;
    out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(40 - filled), '.') << "] " << position << "%"
         << std::flush;
    drawn_ = true;
  }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return {}; }

 private:
  void ClearBar() {
    if (!drawn_) return;
    out_ << "\r" << std::string(50, ' ') << "\r" << std::flush;
    drawn_ = false;
  }
  std::ostream& out_;
  bool bar_;
  bool drawn_ = false;
  int shown_ = -1;
};

Action PrepareScan(Args& a) {
  auto scan = std::make_shared<jobs::ScanOptions>();
  if (a.Has("--bauds")) {
    scan->bauds = NumberList(a, a.Option("--bauds"), "--bauds", 1, 4000000);
    for (int b : scan->bauds) {
      if (a.ok() && !IsSupportedBaud(b)) a.Fail("unsupported baud rate " + std::to_string(b));
    }
  }
  if (a.Has("--parities")) {
    const std::string& value = a.Option("--parities");
    scan->parities.clear();
    std::size_t at = 0;
    while (a.ok()) {
      const auto comma = value.find(',', at);
      const std::string item = value.substr(at, comma == std::string::npos ? comma : comma - at);
      const int p = ParityIndex(item);
      if (p < 0) a.Fail("--parities: \"" + item + "\" is not none, odd, even, mark or space");
      scan->parities.push_back(p);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (a.Has("--groups")) {
    NumberRange(a, a.Option("--groups"), "--groups", 0, 15, scan->group_first, scan->group_last);
  }
  if (a.Has("--ids")) NumberRange(a, a.Option("--ids"), "--ids", 1, 254, scan->id_first, scan->id_last);
  // The link options narrow the sweep when the command line names them: a
  // single setting or address is a sweep of one. (Defaults from the
  // environment or the settings file say where one controller is, not where
  // to look for others.)
  const LinkOptions& lo = *a.line();
  const auto named = [&lo](const char* name) { return lo.command_line.count(name) > 0; };
  const std::pair<const char*, const char*> pairs[] = {
      {"--baud", "--bauds"}, {"--parity", "--parities"}, {"--group", "--groups"}, {"--id", "--ids"}};
  for (const auto& [one, many] : pairs) {
    if (named(one) && a.Has(many)) a.Fail(std::string("give one of ") + one + " and " + many);
  }
  if (named("--baud")) scan->bauds = {lo.baud};
  if (named("--parity")) scan->parities = {lo.parity};
  if (named("--group")) scan->group_first = scan->group_last = lo.address.group;
  if (named("--id")) scan->id_first = scan->id_last = lo.address.id;
  if (lo.Given("--timeout")) scan->timeout_ms = lo.timeout_ms;
  return [scan, lo](CliContext& c) -> int {
    const jobs::ScanOptions& options = *scan;
    ScanHost host(c.out, isatty(STDOUT_FILENO) == 1);
    std::vector<jobs::ScanFind> finds;
    if (lo.tcp) {
      TcpClient client;
      client.host = lo.host;
      client.port = lo.tcp_port;
      std::string why = "no connection within 3000 ms";
      client.on_error = [&why](SocketErrorKind kind, int code) {
        why = kind == SocketErrorKind::kLookup ? ::gai_strerror(code) : std::strerror(code);
      };
      const bool connected = client.Open() && client.WaitConnected(3000);
      if (!connected) client.ProcessEvents(0);  // a failure to start is told from here
      client.on_error = nullptr;
      if (!connected) {
        c.err << "rt8100ctl: cannot connect to " << lo.host << ":" << lo.tcp_port
              << ": " << why << "\n";
        return 1;
      }
      jobs::TcpProbeLine line(client);
      finds = jobs::RunBusScan(line, options, host);
      client.Close();
    } else {
      jobs::SerialProbeLine line;
      const int first_baud = options.bauds.empty() ? 9600 : options.bauds.front();
      const int first_parity = options.parities.empty() ? 0 : options.parities.front();
      if (!line.Open(lo.serial_port, first_baud, first_parity)) {
        c.err << "rt8100ctl: cannot open serial port " << lo.serial_port << ": " << line.why()
              << "\n";
        return 1;
      }
      finds = jobs::RunBusScan(line, options, host);
    }
    host.AddLine(std::to_string(finds.size()) + (finds.size() == 1 ? " controller" : " controllers") +
                 " found");
    if (finds.empty()) c.err << "rt8100ctl: scan: no controller answered\n";
    return finds.empty() ? 1 : 0;
  };
}

}  // namespace

void AddScanCommand(CommandTable& table) {
  CliCommand scan{"scan", "",
                  "find the controllers on a line: one clock read per setting and address, each "
                  "find printed as made (defaults: 4800,9600,19200,38400 baud, parity none, group "
                  "0, IDs 1-254, time-out from the wire time; --baud, --parity, --group, --id "
                  "and --timeout narrow it to one)",
                  0, 0, PrepareScan, false};
  scan.line_options = true;
  scan.options = [](CommandOptions& o) {
    o.Value("--bauds", "LIST", "baud rates to try, e.g. 9600,19200");
    o.Value("--parities", "LIST", "parities to try, e.g. none,even");
    o.Value("--groups", "A-B", "groups to try, 0 to 15");
    o.Value("--ids", "A-B", "IDs to try, 1 to 254");
  };
  scan.example = "scan --serial /dev/ttyUSB0 --bauds 9600 --ids 1-16";
  table.Add(std::move(scan));
}

}  // namespace rt8100::cli
