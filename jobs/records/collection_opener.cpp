#include "jobs/records/collection_opener.h"

#include "store/store_sink.h"

namespace rt8100::jobs {

Collection::Collection() = default;
Collection::~Collection() = default;

bool Collection::Open(const CollectionPlan& plan, CollectionStep& step, std::string& error) {
  auto fail = [&](CollectionStep failed) {
    step = failed;
    return false;
  };
  auto tell = [&plan](const std::string& notice) {
    if (!notice.empty() && plan.on_notice) plan.on_notice(notice);
  };
  step = CollectionStep::kNone;
  const std::string journal_path =
      plan.journal_path.empty() ? DefaultJournalPath(plan.address) : plan.journal_path;
  // No place for the journal: its own words say why.
  if (journal_path.empty()) {
    journal_.Open(journal_path, error);
    return fail(CollectionStep::kJournal);
  }
  // Before anything is opened or repaired: the journal and the state file
  // are the holder's while it collects.
  switch (lease_.Take(journal_path, holder_, error)) {
    case CollectorLease::Outcome::kTaken:
      break;
    case CollectorLease::Outcome::kHeld:
      error = LeaseHolderText(plan.address, holder_);
      return fail(CollectionStep::kLease);
    case CollectorLease::Outcome::kFailed:
      return fail(CollectionStep::kJournal);
  }
  // Reading consumes the records: without a journal none is read.
  if (!journal_.Open(journal_path, error)) return fail(CollectionStep::kJournal);
  tell(journal_.notice());
  if (!state_.Open(StatePathBeside(journal_.path()), error)) return fail(CollectionStep::kState);
  tell(state_.notice());
  if (!plan.copy_path.empty() && !copy_.Open(plan.copy_path, error, plan.copy_folders)) {
    return fail(CollectionStep::kCopy);
  }
  if (plan.store) {
    store_ =
        store::OpenRecordStore(store::ChosenStore(*plan.store), store::OpenFor::kWriting, error);
    if (store_ == nullptr) return fail(CollectionStep::kStore);
    store_sink_ = std::make_unique<store::StoreSink>(*store_, plan.controller_name);
  }
  extra_sinks_ = plan.extra_sinks;
  return true;
}

CollectTally Collection::Run(Link& link, JobHost& host, CollectOptions options) {
  options.sinks.clear();
  if (store_sink_ != nullptr) options.sinks.push_back(store_sink_.get());
  if (copy_.IsOpen()) options.sinks.push_back(&copy_);
  options.sinks.push_back(&journal_);
  options.shown = extra_sinks_;
  options.state = &state_;
  options.journal = &journal_;
  return CollectRecords(link, host, options);
}

std::string Collection::store_where() const {
  return store_ != nullptr ? store_->Where() : "";
}

bool Collection::store_failed() const {
  return store_sink_ != nullptr && store_sink_->failed();
}

}  // namespace rt8100::jobs
