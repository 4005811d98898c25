// Link doctor: a short series of probes that says in plain words why a
// controller does not answer, and what to try next.
#pragma once

#include <string>

#include "jobs/job_host.h"
#include "jobs/line/line_probe.h"
#include "link/link_open.h"

namespace rt8100::jobs {

// The time-out of the probes at the given setting and address when the link
// names none: long enough for any baud rate, short enough that a dead line
// is told within seconds.
inline constexpr int kDoctorProbeTimeoutMs = 1000;

struct DoctorSettings {
  // The line and the setting to probe; its time-out, when given, is the
  // probes' at that setting and address.
  LinkSettings link;
  ControllerAddress address{0, 1};
  // Per probe of the sweeps over other settings and addresses; 0: the wire
  // time at each baud rate.
  int sweep_timeout_ms = 0;
  int sweep_id_last = 254;  // the address sweep tries IDs 1..this
  // False on a bus whose other controllers are known (a site's line): a
  // neighbour answering the sweep is no finding about this address.
  bool sweep_addresses = true;

  int ProbeTimeoutMs() const { return link.timeout_ms.value_or(kDoctorProbeTimeoutMs); }
};

enum class Verdict {
  kWorks,             // the controller answers
  kNoVersionCommand,  // answers, but its firmware refuses the version read (5)
  kNeedsLogOn,        // answers, but refuses with 7 until a log-on
  kRefuses,           // answers every probe with another return code
  kCannotOpen,        // the port or connection cannot be opened
  kLineLost,          // the line failed during the probes
  kNothingBack,       // not a byte comes back
  kEchoOnly,          // only our own request comes back
  kOtherSetting,      // the controller answers at another baud rate or parity
  kNoFrame,           // bytes come back, never a frame, at every setting
  kBadFrames,         // frames come back but fail their checks
  kOtherAddress,      // a controller answers at another address
};

// A short name for each verdict ("works", "echo-only", ...), for scripts.
const char* VerdictName(Verdict verdict);

// The findings as data, with the command line's English words in text and
// next_step; DoctorTextChinese words the same findings for the console.
struct DoctorReport {
  Verdict verdict = Verdict::kNothingBack;
  std::string text;       // what was found
  std::string next_step;  // what to try
  // Where the controller was found when that differs from the settings.
  int baud = 0;
  Parity parity = Parity::kNone;
  ControllerAddress address;
  int rtn = -1;                                   // kRefuses: the code the clock read got
  std::string version;                            // kWorks: the model and version text
  OpenFailure open_failure = OpenFailure::kNone;  // kCannotOpen on a serial port
  std::string open_reason;                        // kCannotOpen: the system's words
};

// Opens the line the settings name, probes, and reports each probe as a line
// through host.AddLine, then "verdict: ..." and "next: ...". Sweeps of other
// settings and addresses use wire-time time-outs and end early when
// host.Running() turns false.
DoctorReport RunLinkDoctor(const DoctorSettings& settings, JobHost& host);

// The same on a line that is already open (tests, and callers with their own
// port); settings name it for the texts and the sweeps.
DoctorReport DiagnoseLine(ProbeLine& line, const DoctorSettings& settings, JobHost& host);

// The verdict and the next step in Chinese, naming the console's own fields
// (网络分组, 网络ID, 波特率, 校验位) where the English names options: two
// paragraphs, for the console's diagnosis box.
std::string DoctorTextChinese(const DoctorReport& report, const DoctorSettings& settings);

}  // namespace rt8100::jobs
