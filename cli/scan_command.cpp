// rt8100ctl scan: every controller that answers on a line.
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

#include "cli/cli_command.h"
#include "cli/job_stdout.h"
#include "cli/json_shapes.h"
#include "cli/line_options.h"
#include "jobs/line/bus_scan.h"
#include "jobs/site/site_file.h"
#include "link/serial_port.h"

namespace rt8100::cli {

namespace {

// How long the scan waits for a TCP connect, whatever the time-out per
// address: a sweep's few milliseconds would refuse a slow but sound network.
constexpr int kConnectWaitMs = 3000;

// Finds as lines on stdout (with --json: as items once the scan is done);
// on a terminal a progress line on stderr, erased before each find.
class ScanHost final : public jobs::JobHost {
 public:
  explicit ScanHost(CliContext& c) : c_(c), progress_(c.err, ProgressLine::StderrIsTerminal()) {
    progress_.SetMax(100);
  }
  void AddLine(const std::string& text) override {
    progress_.Clear();
    if (c_.json == nullptr) c_.out << text << std::endl;
  }
  void SetProgress(int position) override {
    position_ = position;
    progress_.Set(position);
  }
  bool Running() const override { return !StopRequested(); }
  ControllerAddress Address() const override { return {}; }
  // How much of the sweep was done, in per cent.
  int position() const { return position_; }

 private:
  CliContext& c_;
  ProgressLine progress_;
  int position_ = 0;
};

// The finds as a one-line site file; false (and why on err) when it cannot
// be written.
bool WriteSite(CliContext& c, const LinkSettings& scanned, const std::string& path,
               const std::vector<jobs::ScanFind>& finds) {
  // The device alone: the setting comes from the finds, and the line's
  // time-out stays the default rather than the scan's.
  LinkSettings link;
  link.kind = scanned.kind;
  link.serial_port = scanned.serial_port;
  link.host = scanned.host;
  link.tcp_port = scanned.tcp_port;
  const bool tcp = link.kind == LinkKind::kTcp;
  const std::string name = tcp ? link.host + "-" + std::to_string(link.tcp_port)
                               : std::filesystem::path(link.serial_port).filename().string();
  int left_out = 0;
  jobs::Site site;
  site.lines.push_back(jobs::LineFromScan(finds, link, name.empty() ? "line-1" : name, left_out));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << jobs::SiteText(site);
  out.close();
  if (!out) {
    c.err << "rt8100ctl: scan: cannot write " << path << '\n';
    return false;
  }
  if (left_out > 0) {
    c.err << "rt8100ctl: scan: " << left_out << " find" << (left_out == 1 ? "" : "s")
          << " at another setting than the line's left out of " << path << '\n';
  }
  return true;
}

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
      const std::optional<Parity> p = ParseParity(item);
      if (!p) a.Fail("--parities: \"" + item + "\" is not none, odd, even, mark or space");
      scan->parities.push_back(p.value_or(Parity::kNone));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (a.Has("--groups")) {
    NumberRange(a, a.Option("--groups"), "--groups", 0, 15, scan->group_first, scan->group_last);
  }
  if (a.Has("--ids"))
    NumberRange(a, a.Option("--ids"), "--ids", 1, 254, scan->id_first, scan->id_last);
  if (a.Has("--turnaround")) scan->turnaround_ms = a.OptionNumber("--turnaround", 1, 10000);
  // The link options narrow the sweep when the command line names them: a
  // single setting or address is a sweep of one. (Defaults from the
  // environment or the settings file say where one controller is, not where
  // to look for others.)
  const LinkOptions& lo = *a.line();
  const auto named = [&lo](const char* name) { return lo.command_line.count(name) > 0; };
  const std::pair<const char*, const char*> pairs[] = {{"--baud", "--bauds"},
                                                       {"--parity", "--parities"},
                                                       {"--group", "--groups"},
                                                       {"--id", "--ids"}};
  for (const auto& [one, many] : pairs) {
    if (named(one) && a.Has(many)) a.Fail(std::string("give one of ") + one + " and " + many);
  }
  if (named("--baud")) scan->bauds = {lo.link.baud};
  if (named("--parity")) scan->parities = {lo.link.parity};
  if (named("--group")) scan->group_first = scan->group_last = lo.address.group;
  if (named("--id")) scan->id_first = scan->id_last = lo.address.id;
  scan->link = lo.link;
  const std::string write_site = a.Has("--write-site") ? a.Option("--write-site") : "";
  if (a.Has("--write-site") && write_site.empty()) a.Fail("--write-site needs a file");
  return [scan, write_site](CliContext& c) -> int {
    const jobs::ScanOptions& options = *scan;
    const LinkSettings& line_link = options.link;
    StopOnSignals signals;
    ScanHost host(c);
    std::vector<jobs::ScanFind> finds;
    const bool tcp = line_link.kind == LinkKind::kTcp;
    if (tcp) {
      TcpClient client;
      client.host = line_link.host;
      client.port = line_link.tcp_port;
      std::string why = "no connection within " + std::to_string(kConnectWaitMs) + " ms";
      client.on_error = [&why](SocketErrorKind kind, int code) {
        why = kind == SocketErrorKind::kLookup ? ::gai_strerror(code) : std::strerror(code);
      };
      const bool connected = client.Open() && client.WaitConnected(kConnectWaitMs);
      if (!connected) client.ProcessEvents(0);  // a failure to start is told from here
      client.on_error = nullptr;
      if (!connected) {
        c.err << "rt8100ctl: cannot connect to " << line_link.host << ":" << line_link.tcp_port
              << ": " << why << "\n";
        return kExitUnreachable;
      }
      jobs::TcpProbeLine line(client);
      finds = jobs::RunBusScan(line, options, host);
      client.Close();
    } else {
      jobs::SerialProbeLine line;
      const int first_baud = options.bauds.empty() ? 9600 : options.bauds.front();
      const Parity first_parity =
          options.parities.empty() ? Parity::kNone : options.parities.front();
      if (!line.Open(line_link.serial_port, first_baud, first_parity)) {
        c.err << "rt8100ctl: cannot open serial port " << line_link.serial_port << ": "
              << line.why() << "\n";
        return kExitUnreachable;
      }
      finds = jobs::RunBusScan(line, options, host);
    }
    host.AddLine(std::to_string(finds.size()) +
                 (finds.size() == 1 ? " controller" : " controllers") + " found");
    if (c.json != nullptr) {
      for (const jobs::ScanFind& f : finds) {
        jobs::JobItem item;
        AddAddress(item, f.address, std::nullopt);
        if (!tcp) item.Add("baud", f.baud).Add("parity", ParityName(f.parity));
        if (f.has_version) {
          item.Add("version", f.version);
        } else {
          item.Add("version", nullptr);
        }
        c.json->Item(item);
      }
      c.json->summary.Add("found", static_cast<long long>(finds.size()));
    }
    if (StopRequested()) {
      // The finds so far stand; the status says the sweep is not whole.
      c.err << "rt8100ctl: scan: stopped at " << host.position() << "% of the sweep; "
            << finds.size() << (finds.size() == 1 ? " controller" : " controllers")
            << " found so far\n";
    } else if (finds.empty()) {
      c.err << "rt8100ctl: scan: no controller answered\n";
    }
    if (!finds.empty() && !write_site.empty() && !WriteSite(c, line_link, write_site, finds)) {
      return kExitUsage;
    }
    if (StopRequested()) return kExitFailed;
    return finds.empty() ? kExitUnreachable : kExitOk;
  };
}

}  // namespace

void AddScanCommand(CommandTable& table) {
  CliCommand scan{"scan",
                  "",
                  "find the controllers on a line: one clock read per setting and address, each "
                  "find printed as made (defaults: 4800,9600,19200,38400 baud, parity none, group "
                  "0, IDs 1-254, time-out from the wire time; --baud, --parity, --group, --id "
                  "and --timeout narrow it to one)",
                  0,
                  0,
                  PrepareScan,
                  false};
  scan.line_options = true;
  scan.options = [](CommandOptions& o) {
    o.Value("--bauds", "LIST", "baud rates to try, e.g. 9600,19200");
    o.Value("--parities", "LIST", "parities to try, e.g. none,even");
    o.Value("--groups", "A-B", "groups to try, 0 to 15");
    o.Value("--ids", "A-B", "IDs to try, 1 to 254");
    o.Value("--turnaround", "MS",
            "serial: how soon after a request a controller starts its answer, at the latest "
            "(default 50; raised to 3 times the slowest found)");
    o.Value("--write-site", "FILE", "write the finds as a site file (see site check)");
  };
  scan.json_shape = JsonShape::kItems;
  scan.example = "scan --serial /dev/ttyUSB0 --bauds 9600 --ids 1-16";
  table.Add(std::move(scan));
}

}  // namespace rt8100::cli
