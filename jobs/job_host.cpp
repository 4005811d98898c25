/*
 * Lets waiting events run before the stop flag is read.
 */
#include "jobs/job_host.h"

namespace rt8100::jobs {

JobHost::~JobHost() = default;

bool MayExchange(JobHost& host) {
  host.ProcessEvents();
  return host.Running();
}

}  // namespace rt8100::jobs
