// One adapter per job kind: what a site run does for one controller, each
// calling the same job routine the console and rt8100ctl run, and what the
// row then says of it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "jobs/line/line_probe.h"
#include "jobs/site/file_host.h"
#include "jobs/site/site_file.h"
#include "jobs/site/site_job.h"

namespace rt8100::jobs {

struct SiteOutcome {
  bool ok = false;
  std::string done;
  SiteFailure failure = SiteFailure::kFailed;  // when not ok
};

struct SiteContext {
  const SiteJob& job;
  const std::string& out_dir;
  const std::function<bool()>& stop;
  std::set<std::pair<int, int>> shared_addresses;  // on more than one selected line
  std::string site_name;                           // the site file's [site] name
  // Runs instead of the job's adapter (site plan, pull, apply); null: the job.
  const std::function<SiteOutcome(Link&, JobHost&, const SiteLine&, const SiteController&)>*
      routine = nullptr;
};

// The job of `context` on controller `c` of `line`, over an open link;
// `base` is the controller's output file without its extension.
SiteOutcome RunSiteJob(Link& link, FileHost& host, const SiteContext& context, const SiteLine& line,
                       const SiteController& c, const std::string& base);

// The probes of the doctor, kept to the listed address: on a shared bus the
// sweep over other IDs would find a listed neighbour and call it the answer.
SiteOutcome RunSiteDoctor(ProbeLine& probe, FileHost& host, const SiteLine& line,
                          ControllerAddress address);

}  // namespace rt8100::jobs
