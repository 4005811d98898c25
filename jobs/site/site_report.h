// The handover report of a site: every controller read (one worker per
// line, as a site run works), the line's own figures, and the record
// store's last days, gathered into the value the report is drawn from.
// Nothing is written to a controller: it takes only reads that need no
// log-on.
#pragma once

#include <functional>
#include <string>

#include "jobs/job_host.h"
#include "jobs/site/site_file.h"
#include "report/report_model.h"

namespace rt8100::jobs {

struct SiteReportOptions {
  int days = 30;  // the chart's span, today included
  int clock_max_offset_s = 5;
  std::string by;       // the technician
  std::string version;  // the program's
  // The record store the charts read (a SQLite file or a postgresql://
  // URL); empty: no charts, each page saying so.
  std::string store;
  // Exchanges in a row without any reply after which the rest of a
  // controller's reads are left (the line goes on with the next).
  int give_up_after = 10;
};

// Reads the site and fills the report. The host gets one line per
// controller as it is done and is asked Running() between exchanges; its
// calls come from the line workers one at a time. A stopped run leaves the
// controllers not yet read as not reached, saying so.
report::SiteReport ReadSiteReport(const Site& site, const SiteReportOptions& options,
                                  JobHost& host);

// Each controller's records per day and family over the last `days` days,
// from the store at `where` by the controller's link and address as the
// collection stored them (the report's controllers in the site's order).
// Without a store, or one that cannot be read, each page says why.
void FillRecordCharts(const Site& site, const std::string& where, int days,
                      report::SiteReport& report);

// The technician by default: the account's full name, else its login name.
std::string TechnicianName();

// Controllers that were not reached: the exit status's business.
int NotReachedCount(const report::SiteReport& report);

}  // namespace rt8100::jobs
