#include "jobs/records/collection_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/store_sink.h"

namespace rt8100::jobs {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A rename is durable once the folders on both sides are flushed.
void FlushFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const int fd = ::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves the first earlier journal that exists (and its state file) to
// `journal_path`, which does not exist yet. The earlier journal's own lease
// is taken for the move, so that a collector still writing it keeps it
// (`held`). `notice` says what was moved, if anything.
bool CarryOver(const std::string& journal_path, const std::vector<std::string>& earlier,
               LeaseHolder& holder, bool& held, std::string& notice, std::string& error) {
  if (Exists(journal_path)) return true;
  for (const std::string& old : earlier) {
    if (old.empty() || old == journal_path || !Exists(old)) continue;
    CollectorLease old_lease;
    switch (old_lease.Take(old, holder, error)) {
      case CollectorLease::Outcome::kTaken:
        break;
      case CollectorLease::Outcome::kHeld:
        held = true;
        return false;
      case CollectorLease::Outcome::kFailed:
        return false;
    }
    if (!MakePrivateFolders(journal_path.substr(0, journal_path.rfind('/')), error)) return false;
    const std::string old_state = StatePathBeside(old);
    const std::string new_state = StatePathBeside(journal_path);
    // The state file first: a journal without it starts afresh, while a
    // state file without its journal would settle against nothing.
    if (Exists(old_state) && ::rename(old_state.c_str(), new_state.c_str()) != 0) {
      error = "cannot move " + old_state + " to " + new_state + ": " + std::strerror(errno);
      return false;
    }
    if (::rename(old.c_str(), journal_path.c_str()) != 0) {
      error = "cannot move " + old + " to " + journal_path + ": " + std::strerror(errno);
      return false;
    }
    FlushFolderOf(journal_path);
    FlushFolderOf(old);
    notice = "the journal " + old + " was moved to " + journal_path +
             ", the place of this controller's link";
    return true;
  }
  return true;
}

}  // namespace

std::string Collection::ControllerText(const CollectionPlan& plan) {
  const std::string address =
      std::to_string(plan.address.group) + ":" + std::to_string(plan.address.id);
  if (!plan.line.empty()) return plan.line + " " + address;
  return IdentityText({plan.link, plan.address});
}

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
  const ControllerIdentity identity{plan.link, plan.address};
  const std::string journal_path =
      plan.journal_path.empty() ? DefaultJournalPath(identity) : plan.journal_path;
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
      error = LeaseHolderText(ControllerText(plan), holder_);
      return fail(CollectionStep::kLease);
    case CollectorLease::Outcome::kFailed:
      return fail(CollectionStep::kJournal);
  }
  if (plan.journal_path.empty() && !plan.link.empty()) {
    std::vector<std::string> earlier = plan.earlier_journals;
    earlier.push_back(DefaultJournalPath(plan.address));
    std::string moved;
    bool held = false;
    if (!CarryOver(journal_path, earlier, holder_, held, moved, error)) {
      if (held) {
        error = LeaseHolderText(ControllerText(plan), holder_);
        return fail(CollectionStep::kLease);
      }
      return fail(CollectionStep::kJournal);
    }
    tell(moved);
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
    // Collectors on other computers that feed the same database.
    store::RecordStore::LeaseHolder held_by;
    switch (store_->TakeLease(IdentityText(identity), held_by, error)) {
      case store::RecordStore::Lease::kTaken:
        break;
      case store::RecordStore::Lease::kHeld:
        holder_ = {held_by.pid, held_by.host, held_by.since};
        error = LeaseHolderText(ControllerText(plan), holder_);
        return fail(CollectionStep::kLease);
      case store::RecordStore::Lease::kFailed:
        return fail(CollectionStep::kStore);
    }
    store_sink_ = std::make_unique<store::StoreSink>(
        *store_, store::RecordOwner{plan.link, plan.site, plan.line, plan.controller_name});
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
  if (store_ != nullptr) {
    options.lease_held = [this](std::string& why) { return store_->LeaseHeld(why); };
  }
  return CollectRecords(link, host, options);
}

std::string Collection::store_where() const {
  return store_ != nullptr ? store_->Where() : "";
}

bool Collection::store_failed() const {
  return store_sink_ != nullptr && store_sink_->failed();
}

}  // namespace rt8100::jobs
