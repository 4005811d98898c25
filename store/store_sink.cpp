/*
 * Gathers records in memory and writes them to the store as one batch; Kept from Take means only
 * queued, and Flush alone tells whether they were stored.
 */
#include "store/store_sink.h"

namespace rt8100::store {

jobs::SinkResult StoreSink::Take(const jobs::CollectedRecord& collected) {
  batch_.emplace_back(collected, owner_);
  return jobs::SinkResult::Kept();
}

jobs::SinkResult StoreSink::Flush() {
  if (batch_.empty()) return jobs::SinkResult::Kept();
  long inserted = 0;
  std::string error;
  if (!store_.AddAll(batch_, inserted, error)) {
    // The batch stays in batch_ here, so another Flush offers the same records again unless
    // Abandon has cleared them.
    failed_ = true;
    return jobs::SinkResult::Failed("the record store cannot be written: " + error);
  }
  stored_ += inserted;
  repeats_ += static_cast<long>(batch_.size()) - inserted;
  batch_.clear();
  return jobs::SinkResult::Kept();
}

}  // namespace rt8100::store
