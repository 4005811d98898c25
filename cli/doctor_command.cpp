// rt8100ctl doctor: why a controller does not answer, in plain words.
#include <memory>
#include <ostream>

#include "cli/cli_command.h"
#include "cli/line_options.h"
#include "jobs/link_doctor.h"
#include "link/serial_port.h"

namespace rt8100::cli {

namespace {

class DoctorHost final : public jobs::JobHost {
 public:
  explicit DoctorHost(std::ostream& out) : out_(out) {}
  void AddLine(const std::string& text) override { out_ << text << std::endl; }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return {}; }

 private:
  std::ostream& out_;
};

int ParityIndex(const std::string& name) {
  constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
  for (int i = 0; i < 5; ++i) {
    if (name == kNames[i]) return i;
  }
  return -1;
}

Action PrepareDoctor(Args& a) {
  LineOptions line;
  auto s = std::make_shared<jobs::DoctorSettings>();
  for (std::size_t i = 0; i < a.size() && a.ok(); ++i) {
    if (TakeLineOption(a, i, line)) continue;
    const std::string name = a.Text(i);
    if (i + 1 >= a.size()) {
      a.Fail("unknown option or missing value: " + name);
      break;
    }
    const std::string value = a.Text(++i);
    int first = 0, last = 0;
    if (name == "--group") {
      NumberRange(a, value, "--group", 0, 15, first, last);
      s->address.group = first;
      if (first != last) a.Fail("--group wants one group");
    } else if (name == "--id") {
      NumberRange(a, value, "--id", 1, 254, first, last);
      s->address.id = first;
      if (first != last) a.Fail("--id wants one ID");
    } else if (name == "--baud") {
      const auto b = NumberList(a, value, "--baud", 1, 4000000);
      if (a.ok() && (b.size() != 1 || !IsSupportedBaud(b.front()))) {
        a.Fail("unsupported baud rate \"" + value + "\"");
      } else if (a.ok()) {
        s->baud = b.front();
      }
    } else if (name == "--parity") {
      s->parity = ParityIndex(value);
      if (s->parity < 0) a.Fail("parity must be none, odd, even, mark or space");
    } else if (name == "--timeout") {
      const auto t = NumberList(a, value, "--timeout", 1, 60000);
      if (a.ok()) s->timeout_ms = t.front();
    } else {
      a.Fail("unknown option " + name);
    }
  }
  if (a.ok()) CheckLineGiven(a, line);
  s->tcp = line.tcp;
  s->serial_port = line.port;
  s->host = line.host;
  s->tcp_port = line.tcp_port;
  return [s](CliContext& c) -> int {
    DoctorHost host(c.out);
    const jobs::DoctorReport r = jobs::RunLinkDoctor(*s, host);
    c.out << "result: " << jobs::VerdictName(r.verdict) << std::endl;
    const bool works =
        r.verdict == jobs::Verdict::kWorks || r.verdict == jobs::Verdict::kNoVersionCommand;
    if (!works) c.err << "rt8100ctl: doctor: " << r.text << "\n";
    return works ? 0 : 1;
  };
}

}  // namespace

void AddDoctorCommand(CommandTable& table) {
  table.Add({"doctor",
             "(--serial PORT | --tcp HOST[:PORT]) [--baud N] [--parity P] [--group G] [--id N] "
             "[--timeout MS]",
             "probe the line and the controller and say in plain words why it does not answer, "
             "with the next step to try (exit 0 when it answers)",
             2, 14, PrepareDoctor, false});
}

}  // namespace rt8100::cli
