#include "store/store_sink.h"

namespace rt8100::store {

jobs::SinkResult StoreSink::Take(const jobs::CollectedRecord& collected) {
  StoredRecord r;
  r.address = collected.address;
  r.controller_name = controller_name_;
  r.ring_position = collected.ring_position;
  r.record = collected.record;
  r.title = collected.title;
  r.collected_at = collected.collected_at;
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
