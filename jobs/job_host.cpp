#include "jobs/job_host.h"

namespace rt8100::jobs {

JobHost::~JobHost() = default;

}  // namespace rt8100::jobs
