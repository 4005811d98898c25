// `ReadAllInformation`: reads everything a controller holds except its event
// records and writes it as text lines: record pointers, the access-parameter
// report, every kind of time segment, holidays and rest days, and the users.
//
// Only reads. Looks at the host's running flag before each of its five steps,
// before each workday group, each weekday of the week groups and each user
// position; the five single day sets are read even when the flag was cleared
// during the workday groups. A failure never ends the job: it writes its line
// and the job goes on.
#pragma once

#include "jobs/job_host.h"
#include "jobs/job_outcome.h"

namespace rt8100::jobs {

JobOutcome ReadAllInformation(Link& link, JobHost& host);

}  // namespace rt8100::jobs
