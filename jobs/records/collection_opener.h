// Opening a collection: the journal, the state file beside it, the record
// store and the other sinks, in one place. Records go to
//
//   the store, then the copy file, then the journal
//
// as they are read, and all three are flushed at the end of each batch
// before the state file notes the batch as kept (collection_state.h); the
// caller's own sinks get each record once it is kept, as it is shown. A sink
// that cannot keep a record keeps it from every sink after it.
// The console's collection window, rt8100ctl collect-records and the site
// run all open their collection here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/records/collection_state.h"
#include "jobs/records/collector_lease.h"
#include "jobs/records/record_collection.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_sink.h"

namespace rt8100::store {
class RecordStore;
class StoreSink;
}  // namespace rt8100::store

namespace rt8100::jobs {

struct CollectionPlan {
  ControllerAddress address;
  // The controller's link (Link::name()); with the address, the identity
  // its journal, state file, lease and stored records go by. Empty: a link
  // of no known name (records of an unknown link).
  std::string link;
  // The controller's journal; empty: DefaultJournalPath of the identity.
  std::string journal_path;
  // Where this controller's journal may have been kept before it had a
  // folder of its link (most likely first). With the default journal, the
  // first that exists is moved there, with its state file, the first time
  // the new one is missing. Empty: records/controller-G-ID.csv, the
  // journals' one folder of old.
  std::vector<std::string> earlier_journals;
  // The site file's names of the site and of the line, kept with each
  // stored record; empty outside a site.
  std::string site;
  std::string line;
  // The record store as the operator named it (a SQLite file or a
  // postgresql:// URL); nullopt: no store.
  std::optional<std::string> store;
  // The name a site file gives the controller, kept with each stored record.
  std::string controller_name;
  // A second file in the journal's format (rt8100ctl's --csv, a site run's
  // per-controller copy); empty: none.
  std::string copy_path;
  RecordJournal::Folders copy_folders = RecordJournal::Folders::kCreate;
  // Sinks of the caller's own (rt8100ctl's JSON lines), handed each record
  // once the files and the store have it on the disk, as it is shown.
  std::vector<RecordSink*> extra_sinks;
  // What the journal and the state file had to repair when they were
  // opened, told as soon as each is open.
  std::function<void(const std::string&)> on_notice;
};

// Which step of the opening failed. kLease: another collector has the
// controller (holder() says who).
enum class CollectionStep { kNone, kLease, kJournal, kState, kCopy, kStore };

class Collection {
 public:
  Collection();
  ~Collection();
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  // Takes the controller's lease, then opens journal, state file, copy and
  // store, in that order; on the first failure returns false with the step
  // and its reason (never a password), leaving nothing to collect with.
  bool Open(const CollectionPlan& plan, CollectionStep& step, std::string& error);

  // Collects with the caller's count, limits and callbacks; the sinks, the
  // state file and the journal of `options` are this collection's, whatever
  // the caller put there.
  CollectTally Run(Link& link, JobHost& host, CollectOptions options);

  const std::string& journal_path() const { return journal_.path(); }
  // Where the store is, as messages may show it (a URL's password hidden);
  // empty without a store.
  std::string store_where() const;
  // Whether the store was the sink that failed.
  bool store_failed() const;
  // Who holds the lease, after a kLease failure.
  const LeaseHolder& holder() const { return holder_; }
  // How messages name the controller: "bus-a 0:1" in a site, else
  // "tcp:127.0.0.1:24300 0:1" (just "0:1" without a link).
  static std::string ControllerText(const CollectionPlan& plan);

 private:
  // First, so that it is let go of last, once every file is closed.
  CollectorLease lease_;
  LeaseHolder holder_;
  RecordJournal journal_;
  RecordJournal copy_;
  CollectionState state_;
  std::unique_ptr<store::RecordStore> store_;
  std::unique_ptr<store::StoreSink> store_sink_;
  std::vector<RecordSink*> extra_sinks_;
};

}  // namespace rt8100::jobs
