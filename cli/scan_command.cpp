// rt8100ctl scan: every controller that answers on a line.
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

#include "cli/cli_command.h"
#include "cli/line_options.h"
#include "jobs/bus_scan.h"
#include "jobs/site_file.h"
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

struct ScanRequest {
  LineOptions line;
  jobs::ScanOptions scan;
  std::string write_site;  // a site file of the finds, when named
};

// The finds as a one-line site file; false (and why on err) when it cannot
// be written.
bool WriteSite(CliContext& c, const ScanRequest& r, const std::vector<jobs::ScanFind>& finds) {
  LinkSettings link;
  link.kind = r.line.tcp ? LinkKind::kTcp : LinkKind::kSerial;
  link.serial_port = r.line.port;
  link.host = r.line.host;
  link.tcp_port = r.line.tcp_port;
  const std::string name =
      r.line.tcp ? r.line.host + "-" + std::to_string(r.line.tcp_port)
                 : std::filesystem::path(r.line.port).filename().string();
  int left_out = 0;
  jobs::Site site;
  site.lines.push_back(jobs::LineFromScan(finds, link, name.empty() ? "line-1" : name, left_out));
  std::ofstream out(r.write_site, std::ios::binary | std::ios::trunc);
  out << jobs::SiteText(site);
  out.close();
  if (!out) {
    c.err << "rt8100ctl: scan: cannot write " << r.write_site << '\n';
    return false;
  }
  if (left_out > 0) {
    c.err << "rt8100ctl: scan: " << left_out << " find" << (left_out == 1 ? "" : "s")
          << " at another setting than the line's left out of " << r.write_site << '\n';
  }
  return true;
}

Action PrepareScan(Args& a) {
  auto r = std::make_shared<ScanRequest>();
  for (std::size_t i = 0; i < a.size() && a.ok(); ++i) {
    if (TakeLineOption(a, i, r->line)) continue;
    const std::string name = a.Text(i);
    if (i + 1 >= a.size()) {
      a.Fail("unknown option or missing value: " + name);
      break;
    }
    const std::string value = a.Text(++i);
    if (name == "--bauds") {
      r->scan.bauds = NumberList(a, value, "--bauds", 1, 4000000);
      for (int b : r->scan.bauds) {
        if (a.ok() && !IsSupportedBaud(b)) a.Fail("unsupported baud rate " + std::to_string(b));
      }
    } else if (name == "--parities") {
      r->scan.parities.clear();
      std::size_t at = 0;
      while (a.ok()) {
        const auto comma = value.find(',', at);
        const std::string item = value.substr(at, comma == std::string::npos ? comma : comma - at);
        const int p = ParityIndex(item);
        if (p < 0) a.Fail("--parities: \"" + item + "\" is not none, odd, even, mark or space");
        r->scan.parities.push_back(p);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (name == "--groups") {
      NumberRange(a, value, "--groups", 0, 15, r->scan.group_first, r->scan.group_last);
    } else if (name == "--ids") {
      NumberRange(a, value, "--ids", 1, 254, r->scan.id_first, r->scan.id_last);
    } else if (name == "--timeout") {
      const auto t = NumberList(a, value, "--timeout", 1, 60000);
      if (a.ok()) r->scan.timeout_ms = t.front();
    } else if (name == "--write-site") {
      r->write_site = value;
      if (value.empty()) a.Fail("--write-site needs a file");
    } else {
      a.Fail("unknown option " + name);
    }
  }
  if (a.ok()) CheckLineGiven(a, r->line);
  return [r](CliContext& c) -> int {
    ScanHost host(c.out, isatty(STDOUT_FILENO) == 1);
    std::vector<jobs::ScanFind> finds;
    if (r->line.tcp) {
      TcpClient client;
      client.host = r->line.host;
      client.port = r->line.tcp_port;
      std::string why = "no connection within 3000 ms";
      client.on_error = [&why](SocketErrorKind kind, int code) {
        why = kind == SocketErrorKind::kLookup ? ::gai_strerror(code) : std::strerror(code);
      };
      const bool connected = client.Open() && client.WaitConnected(3000);
      if (!connected) client.ProcessEvents(0);  // a failure to start is told from here
      client.on_error = nullptr;
      if (!connected) {
        c.err << "rt8100ctl: cannot connect to " << r->line.host << ":" << r->line.tcp_port
              << ": " << why << "\n";
        return 1;
      }
      jobs::TcpProbeLine line(client);
      finds = jobs::RunBusScan(line, r->scan, host);
      client.Close();
    } else {
      jobs::SerialProbeLine line;
      const int first_baud = r->scan.bauds.empty() ? 9600 : r->scan.bauds.front();
      const int first_parity = r->scan.parities.empty() ? 0 : r->scan.parities.front();
      if (!line.Open(r->line.port, first_baud, first_parity)) {
        c.err << "rt8100ctl: cannot open serial port " << r->line.port << ": " << line.why()
              << "\n";
        return 1;
      }
      finds = jobs::RunBusScan(line, r->scan, host);
    }
    host.AddLine(std::to_string(finds.size()) + (finds.size() == 1 ? " controller" : " controllers") +
                 " found");
    if (finds.empty()) c.err << "rt8100ctl: scan: no controller answered\n";
    if (!finds.empty() && !r->write_site.empty() && !WriteSite(c, *r, finds)) return 1;
    return finds.empty() ? 1 : 0;
  };
}

}  // namespace

void AddScanCommand(CommandTable& table) {
  table.Add({"scan",
             "(--serial PORT | --tcp HOST[:PORT]) [--bauds LIST] [--parities LIST] [--groups A-B] "
             "[--ids A-B] [--timeout MS] [--write-site FILE]",
             "find the controllers on a line: one clock read per setting and address, each "
             "find printed as made (defaults: 4800,9600,19200,38400 baud, parity none, group 0, "
             "IDs 1-254, time-out from the wire time); --write-site FILE writes the finds as a "
             "site file",
             2, 18, PrepareScan, false});
}

}  // namespace rt8100::cli
