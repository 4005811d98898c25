// rt8100ctl doctor: why a controller does not answer, in plain words.
#include <memory>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "jobs/line/link_doctor.h"
#include "link/serial_port.h"

namespace rt8100::cli {

namespace {

// The probes as lines; with --json each probe as an item, and the verdict
// as one item at the end.
class DoctorHost final : public jobs::JobHost {
 public:
  explicit DoctorHost(CliContext& c) : c_(c) {}
  void AddLine(const std::string& text) override {
    if (c_.json == nullptr) {
      c_.out << text << std::endl;
      return;
    }
    const std::string_view line = text;
    if (line.rfind("probe: ", 0) == 0) {
      c_.json->Item(jobs::JobItem().Add("probe", text.substr(7)));
    } else if (line.rfind("verdict: ", 0) != 0 && line.rfind("next: ", 0) != 0) {
      c_.json->Item(jobs::JobItem().Add("log", text));
    }
  }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return {}; }

 private:
  CliContext& c_;
};

Action PrepareDoctor(Args& a) {
  // Every link option counts, wherever it came from: the doctor probes the
  // controller the other commands would talk to.
  const LinkOptions& lo = *a.line();
  auto s = std::make_shared<jobs::DoctorSettings>();
  // Unless a time-out was given, the probes keep the doctor's own.
  s->link = lo.link;
  s->address = lo.address;
  return [s](CliContext& c) -> int {
    DoctorHost host(c);
    const jobs::DoctorReport r = jobs::RunLinkDoctor(*s, host);
    if (c.json != nullptr) {
      // The verdict by name; "result" in the words every command's result has.
      const bool answers =
          r.verdict == jobs::Verdict::kWorks || r.verdict == jobs::Verdict::kNoVersionCommand ||
          r.verdict == jobs::Verdict::kNeedsLogOn || r.verdict == jobs::Verdict::kRefuses;
      const bool works =
          r.verdict == jobs::Verdict::kWorks || r.verdict == jobs::Verdict::kNoVersionCommand;
      jobs::JobItem verdict;
      verdict.Add("verdict", jobs::VerdictName(r.verdict))
          .Add("result", works     ? "ok"
                         : answers ? "refused"
                                   : "no_reply")
          .Add("words", r.text)
          .Add("next", r.next_step);
      if (r.verdict == jobs::Verdict::kOtherSetting) {
        verdict.Add("baud", r.baud).Add("parity", ParityNumber(r.parity));
      }
      if (r.verdict == jobs::Verdict::kOtherAddress) {
        verdict.Add("group", r.address.group).Add("id", r.address.id);
      }
      c.json->Item(verdict);
    } else {
      c.out << "result: " << jobs::VerdictName(r.verdict) << std::endl;
    }
    const bool works =
        r.verdict == jobs::Verdict::kWorks || r.verdict == jobs::Verdict::kNoVersionCommand;
    if (!works) c.err << "rt8100ctl: doctor: " << r.text << "\n";
    if (works) return kExitOk;
    // A controller that answers, but refuses, was reached.
    const bool answers =
        r.verdict == jobs::Verdict::kNeedsLogOn || r.verdict == jobs::Verdict::kRefuses;
    return answers ? kExitFailed : kExitUnreachable;
  };
}

}  // namespace

void AddDoctorCommand(CommandTable& table) {
  CliCommand doctor{"doctor",
                    "",
                    "probe the line and the controller and say in plain words why it does not "
                    "answer, with the next step to try (exit 0 when it answers; time-out " +
                        std::to_string(jobs::kDoctorProbeTimeoutMs) + " ms unless --timeout)",
                    0,
                    0,
                    PrepareDoctor,
                    false};
  doctor.line_options = true;
  doctor.json_shape = JsonShape::kItems;
  doctor.example = "doctor --serial /dev/ttyUSB0 --id 3";
  table.Add(std::move(doctor));
}

}  // namespace rt8100::cli
