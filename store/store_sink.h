// The record store as a sink of the collection job: the records of a batch
// are stored in one transaction when the batch is flushed, so that a line's
// collector holds the database's write lock for a moment a second rather
// than for the whole batch. A record the store already holds (read again
// after a lost reply or an interrupted run, or by a second collector) counts
// as kept. A store that cannot be written makes the job put the batch back
// on the controller and end, with the store's reason.
#pragma once

#include <string>
#include <vector>

#include "jobs/records/record_sink.h"
#include "store/record_store.h"

namespace rt8100::store {

class StoreSink final : public jobs::RecordSink {
 public:
  // `owner`: the controller's link and the site file's names, if any.
  explicit StoreSink(RecordStore& store, RecordOwner owner = {})
      : store_(store), owner_(std::move(owner)) {}

  jobs::SinkResult Take(const jobs::CollectedRecord& record) override;
  jobs::SinkResult Flush() override;
  void Abandon() override { batch_.clear(); }

  long stored() const { return stored_; }
  long repeats() const { return repeats_; }
  bool failed() const { return failed_; }

 private:
  RecordStore& store_;
  RecordOwner owner_;
  std::vector<StoredRecord> batch_;
  long stored_ = 0;
  long repeats_ = 0;
  bool failed_ = false;
};

}  // namespace rt8100::store
