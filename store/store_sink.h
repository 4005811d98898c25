// The record store as a sink of the collection job: each record is stored
// (one transaction) before it is shown. A record the store already holds
// (read again after a lost reply or a killed run, or by a second collector)
// counts as kept. A store that cannot be written makes the job put the
// record back on the controller and end, with the store's reason.
#pragma once

#include <string>

#include "jobs/records/record_sink.h"
#include "store/record_store.h"

namespace rt8100::store {

class StoreSink final : public jobs::RecordSink {
 public:
  // `owner`: the controller's link and the site file's names, if any.
  explicit StoreSink(RecordStore& store, RecordOwner owner = {})
      : store_(store), owner_(std::move(owner)) {}

  jobs::SinkResult Take(const jobs::CollectedRecord& record) override;

  long stored() const { return stored_; }
  long repeats() const { return repeats_; }
  bool failed() const { return failed_; }

 private:
  RecordStore& store_;
  RecordOwner owner_;
  long stored_ = 0;
  long repeats_ = 0;
  bool failed_ = false;
};

}  // namespace rt8100::store
