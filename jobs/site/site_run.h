// Running one job over the controllers of a site.
//
// Each line gets a worker thread with a link of its own, so the lines run
// side by side; the controllers of one line run one after another, since a
// bus is half duplex and one frame at a time can be on it. Each controller
// runs the same job routine the console and rt8100ctl run for one
// controller, through a host that writes its lines to
// OUT/<line>/<name or G-ID>.txt. A controller that fails is reported on its
// row and the worker goes on to the next; a line that cannot be opened fails
// each of its controllers' rows.
//
// The stop request is read between exchanges, as every job reads its
// running flag: the exchange in progress finishes, then each worker reports
// its remaining controllers as not reached.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/site/site_adapters.h"
#include "jobs/site/site_file.h"
#include "jobs/site/site_job.h"

namespace rt8100 {
class SerialPort;
}

namespace rt8100::jobs {

struct SiteRow {
  std::string line;
  std::string controller;  // name, or G-ID
  ControllerAddress address;
  SiteResult result = SiteResult::kNotReached;
  SiteFailure failure = SiteFailure::kFailed;  // when the result is kFailed
  double seconds = 0;
  std::string done;    // what was done, or why it failed
  std::string output;  // the controller's output file; empty when none was written
};

// What a run reports as it goes. Calls come from the line workers, one at a
// time (the runner serialises them), so an observer needs no lock of its own
// but must not block for long.
class SiteObserver {
 public:
  virtual ~SiteObserver();
  // A controller's exchange begins: its position 0.. among the line's `count`.
  virtual void ControllerStarted(const std::string& /*line*/, int /*position*/, int /*count*/) {}
  virtual void RowDone(const SiteRow& row) = 0;
  // A worker has a serial port open, or is about to close it (rt8100ctl lets
  // go of every open port when a signal ends it).
  virtual void PortOpened(const SerialPort& /*port*/) {}
  virtual void PortClosing(const SerialPort& /*port*/) {}
  // A worker's link is open, or about to close (not for the doctor, which
  // probes without one): a listener added here sees that line's frames.
  virtual void LinkOpened(const std::string& /*line*/, Link& /*link*/) {}
  virtual void LinkClosing(const std::string& /*line*/, Link& /*link*/) {}
};

struct SiteSelection {
  // Controllers by name, or by G-ID when they have none; empty: all.
  std::vector<std::string> only;
  std::vector<std::string> lines;  // line names; empty: all
};

// The site narrowed to the selection; lines left without a controller are
// dropped. False when a name matches nothing (`error` names it).
bool SelectSite(const Site& site, const SiteSelection& selection, Site& selected,
                std::string& error);

struct SiteSummary {
  int ok = 0;
  int failed = 0;
  int not_reached = 0;
  int stopped = 0;
  bool AllOk() const { return failed == 0 && not_reached == 0 && stopped == 0; }
};

// Runs the job over every controller of the site and returns when every
// worker has ended. `stop_requested` is read from the workers.
SiteSummary RunSite(const Site& site, const SiteJob& job, const std::string& out_dir,
                    SiteObserver& observer, const std::function<bool()>& stop_requested);

// A routine of one controller over an open link, for runs whose rows are
// the caller's own (plan, pull, apply): run as RunSite runs a job, with
// job.give_up_after and no output files when `out_dir` is empty.
using SiteRoutine =
    std::function<SiteOutcome(Link&, JobHost&, const SiteLine&, const SiteController&)>;
SiteSummary RunSiteRoutine(const Site& site, const SiteRoutine& routine, const SiteJob& job,
                           const std::string& out_dir, SiteObserver& observer,
                           const std::function<bool()>& stop_requested);

}  // namespace rt8100::jobs
