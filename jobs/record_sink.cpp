/*
 * Gives RecordSink's destructor its one definition, outside the header.
 */
#include "jobs/record_sink.h"

namespace rt8100::jobs {

RecordSink::~RecordSink() = default;

}  // namespace rt8100::jobs
