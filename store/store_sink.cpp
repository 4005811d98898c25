#include "store/store_sink.h"

namespace rt8100::store {

jobs::SinkResult StoreSink::Take(const jobs::CollectedRecord& collected) {
  const StoredRecord r(collected, owner_);
  bool inserted = false;
  std::string error;
  if (!store_.Add(r, inserted, error)) {
    failed_ = true;
    return jobs::SinkResult::Failed("the record store cannot be written: " + error);
  }
  ++(inserted ? stored_ : repeats_);
  return jobs::SinkResult::Kept();
}

}  // namespace rt8100::store
