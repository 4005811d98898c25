// Bus scan: which controllers answer on a line, at which setting and address.
#pragma once

#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/line/line_probe.h"
#include "link/link_open.h"

namespace rt8100::jobs {

struct ScanOptions {
  // The line scanned. Its time-out, when given, is each address's; unset:
  // the wire time at each baud rate. Its baud rate and parity are not the
  // scan's: the lists below are.
  LinkSettings link;
  std::vector<int> bauds{4800, 9600, 19200, 38400};  // serial only
  std::vector<Parity> parities{Parity::kNone};       // serial only
  int group_first = 0;
  int group_last = 0;
  int id_first = 1;
  int id_last = 254;
  // Serial lines: how long after a request's last byte a controller starts
  // its answer at the latest; an address is silent when nothing began by
  // then. Raised to three times the slowest turnaround of the controllers
  // found so far, so that a line of slow controllers is not cut short.
  int turnaround_ms = kDefaultTurnaroundMs;
  static constexpr int kDefaultTurnaroundMs = 50;
};

struct ScanFind {
  int baud = 0;  // 0 on TCP
  Parity parity = Parity::kNone;
  ControllerAddress address;
  bool has_version = false;
  std::string version;  // UTF-8
};

// Probes every setting and address with one clock read. A reply is credited
// to the address it names, never to the address last asked, so a late answer
// cannot invent a controller. Each find is one line through host.AddLine as
// it is made ("found: ..."); progress goes to SetProgress; the scan ends early
// when host.Running() turns false. Returns the finds in the order made.
std::vector<ScanFind> RunBusScan(ProbeLine& line, const ScanOptions& options, JobHost& host);

// "found: 9600 baud, parity none, group 0, ID 3: RT8100 SIM V1.0"
std::string FindLine(const ScanFind& find, bool serial);

// Model and version text of a controller (the version read); false when it
// does not answer it with 0 (older firmware answers 5).
bool ProbeVersion(ProbeLine& line, ControllerAddress address, int timeout_ms, std::string& text,
                  int& rtn);

}  // namespace rt8100::jobs
