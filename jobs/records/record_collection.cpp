#include "jobs/records/record_collection.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "jobs/records/record_journal.h"
#include "jobs/records/record_text.h"

namespace rt8100::jobs {

namespace {

using Clock = std::chrono::steady_clock;

// Waits `ms`, in short slices so that a stop is taken at once.
void WaitWhileRunning(JobHost& host, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (host.Running() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int NextLoad(int load, const RecordPointers& ring) {
  return load + 1 >= ring.iMaxLen ? ring.iBottom : load + 1;
}

int Advance(int load, int count, const RecordPointers& ring) {
  const int size = ring.iMaxLen - ring.iBottom;
  if (size <= 0) return load;
  return ring.iBottom + ((load - ring.iBottom + count) % size + size) % size;
}

std::string Slots(int first, int count, const RecordPointers& ring) {
  if (count == 1) return "the record at load pointer " + std::to_string(first);
  return "the " + std::to_string(count) + " records at load pointers " + std::to_string(first) +
         " to " + std::to_string(Advance(first, count - 1, ring));
}

// "... was on the disk" or "... were on the disk".
std::string OnDisk(int count) {
  return count == 1 ? " was on the disk" : " were on the disk";
}

// A failure that came back too soon to have crossed the line, right after
// another one, means the link itself is gone (a closed socket, a vanished
// port): wait before the next pass, in short slices so that a stop is taken
// at once. A single quick failure (a reply with a bad checksum) costs no
// wait.
class FailurePacer {
 public:
  explicit FailurePacer(const CollectOptions& options) : options_(options) {}
  void Failed(JobHost& host, Clock::time_point began) {
    const bool fast = Clock::now() - began < std::chrono::milliseconds(options_.fast_failure_ms);
    if (fast && previous_fast_) {
      WaitWhileRunning(host, options_.pause_ms);
    }
    previous_fast_ = fast;
  }
  void Succeeded() { previous_fast_ = false; }

 private:
  const CollectOptions& options_;
  bool previous_fast_ = false;
};

enum class Recovery { kDone, kReadAgain, kRetry };

struct Pending {
  CollectedRecord collected;
  bool recovered = false;
};

class Collector {
 public:
  Collector(Link& link, JobHost& host, const CollectOptions& options)
      : link_(link),
        host_(host),
        options_(options),
        pacer_(options),
        use_state_(options.state != nullptr && options.journal != nullptr) {
    if (use_state_ && options.state->found()) {
      on_disk_ = *options.state->found();
      recover_ = on_disk_->in_flight();
    }
  }

  CollectTally Run();

 private:
  void Notice(const std::string& text) {
    if (options_.on_notice)
      options_.on_notice(text);
    else
      host_.AddErrorLine(text);
  }
  void Counted() {
    if (options_.on_recovered) options_.on_recovered(tally_);
  }
  bool WriteMark(const CollectionMark& mark, std::string& error) {
    if (!options_.state->Write(mark, error)) return false;
    on_disk_ = mark;
    return true;
  }
  // A mark saying that everything before `at` is kept and nothing is under
  // way; a failure is told, as nothing depends on it.
  void Settle(int at) {
    std::string error;
    if (use_state_ && !WriteMark({at, at, options_.journal->durable_size()}, error)) {
      Notice(error);
    }
  }
  // How far the next batch may take the load pointer: a batch, less when
  // fewer records are known to be unread, never the whole ring.
  int BatchSpan() const {
    int span = std::min(options_.batch_records, ring_.iMaxLen - ring_.iBottom - 1);
    if (unread_ > 0) span = std::min(span, unread_);
    return std::max(span, 1);
  }

  Recovery Recover(RecordPointers& p);
  bool ReadPointers(Clock::time_point began);
  bool Plan();
  bool Flush(bool going_on);
  bool Fail(const std::string& reason, std::size_t taken);
  bool PutBack(int to);
  void Show();

  Link& link_;
  JobHost& host_;
  const CollectOptions& options_;
  CollectTally tally_;
  FailurePacer pacer_;
  const bool use_state_;
  // What the state file says on the disk.
  std::optional<CollectionMark> on_disk_;
  bool recover_ = false;
  // Where the next record should come from, once the pointers have been read.
  bool know_pointers_ = false;
  bool check_pointers_ = true;
  RecordPointers ring_;
  int expected_ = 0;
  // Unread records by the last pointer read, less those read since.
  int unread_ = -1;
  int restores_ = 0;  // of the record at `expected_`, without a good read since
  long read_ = 0;     // records read, shown or still in the batch
  // Records an earlier run read and may not have kept, still to be read.
  int again_left_ = 0;
  std::vector<Pending> batch_;
  Clock::time_point batch_began_;
};

// An earlier run's unfinished batch, decided from the pointers just read;
// `p` follows a move of the load pointer.
Recovery Collector::Recover(RecordPointers& p) {
  const CollectionMark mark = *on_disk_;
  const int read = RingDistance(p, mark.stored, p.iLoadP);
  const int span = RingDistance(p, mark.stored, mark.limit);
  std::string error;
  if (read == 0) {
    // No read of that batch took effect: whatever of it reached the journal
    // is read again.
    if (!options_.journal->CutBack(mark.journal_size, error)) Notice(error);
  } else if (read <= span) {
    const std::string what = Slots(mark.stored, read, p);
    // Stopped before the move: the batch stays unfinished for the next run.
    if (!MayExchange(host_)) return Recovery::kRetry;
    int load = 0, mf = 0;
    PointerBackTo(p, mark.stored, load, mf);
    const CommandResult set = SetLoadPointer(link_, host_.Address(), load, mf);
    if (set < 0) return Recovery::kRetry;
    if (set == 0) {
      p.iLoadP = load;
      p.iMF = mf;
      // Cut back before anything is read: the journal must not hold them
      // twice, and the state file still says to come back here until the
      // next batch is planned.
      if (!options_.journal->CutBack(mark.journal_size, error)) Notice(error);
      again_left_ = read;
      Notice("the last run ended before " + what + OnDisk(read) +
             "; the load pointer is moved back to read " + (read == 1 ? "it" : "them") + " again");
      return Recovery::kReadAgain;
    }
    tally_.at_risk += read;
    Notice("the last run ended before " + what + OnDisk(read) +
           "; the controller refused to move the load pointer back (log on first): " +
           (read == 1 ? "it" : "they") + " may be missing from the journal and the record store");
  } else {
    tally_.at_risk += span;
    Notice("the last run ended before " + Slots(mark.stored, span, p) + OnDisk(span) +
           "; the load pointer is now at " + std::to_string(p.iLoadP) +
           " (another collector moved on, or the ring wrapped) and is left alone: " +
           (span == 1 ? "it" : "they") + " may be missing from the journal and the record store");
  }
  Settle(p.iLoadP);
  if (tally_.at_risk > 0) Counted();
  return Recovery::kDone;
}

// Reads the pointers and decides where the next record comes from; false
// when the pass is over (the caller goes round again).
bool Collector::ReadPointers(Clock::time_point began) {
  RecordPointers p;
  if (ReadRecordPointers(link_, host_.Address(), p) != 0) {
    pacer_.Failed(host_, began);
    return false;
  }
  if (recover_) {
    const Recovery done = Recover(p);
    if (done == Recovery::kRetry) {
      pacer_.Failed(host_, began);
      return false;
    }
    recover_ = false;
  } else if (know_pointers_ && p.iLoadP != expected_ && p.iLoadP == NextLoad(expected_, p)) {
    // The controller moved on past a record whose reply never arrived.
    int load = 0, mf = 0;
    OneRecordBack(p, load, mf);
    // Every attempt counts, so that a line losing every other reply
    // cannot keep one record going round for ever.
    const bool attempt = restores_ < kMaxRestores;
    if (attempt && !MayExchange(host_)) return false;
    const CommandResult set = attempt ? SetLoadPointer(link_, host_.Address(), load, mf) : 0;
    if (attempt) ++restores_;
    if (set < 0) {
      // Lost on the line, or not carried out: the next pass looks again.
      pacer_.Failed(host_, began);
      return false;
    }
    if (attempt && set == 0) {
      p.iLoadP = load;
      p.iMF = mf;
    } else {
      // Refused by the controller (not logged on), or never readable.
      ++tally_.lost;
      restores_ = 0;
      Counted();
    }
  }
  if (know_pointers_ && p.iLoadP != expected_) {
    // Reads go on from elsewhere: what is in hand is kept first, and the
    // next batch is planned from there.
    if (!Flush(false)) return false;
  }
  ring_ = p;
  expected_ = p.iLoadP;
  know_pointers_ = true;
  check_pointers_ = false;
  unread_ = UnreadRecords(p);
  return true;
}

// Before a read: the state file says on the disk how far this batch may
// take the load pointer. False when it cannot (nothing is read then).
bool Collector::Plan() {
  if (!use_state_) return true;
  if (on_disk_ && on_disk_->in_flight() &&
      RingDistance(ring_, on_disk_->stored, expected_) <
          RingDistance(ring_, on_disk_->stored, on_disk_->limit)) {
    return true;
  }
  if (!batch_.empty() && !Flush(false)) return false;
  std::string error;
  const CollectionMark mark{expected_, Advance(expected_, BatchSpan(), ring_),
                            options_.journal->durable_size()};
  if (!WriteMark(mark, error)) {
    // Without the limit on the disk a power cut could lose what is read:
    // nothing is.
    tally_.journal_failed = true;
    tally_.sink_error = error;
    return false;
  }
  return true;
}

void Collector::Show() {
  for (const Pending& p : batch_) {
    ShowEventRecord(p.collected.record, host_);
    ++tally_.records;
    for (RecordSink* sink : options_.shown) (void)sink->Take(p.collected);
    if (p.recovered) {
      ++tally_.recovered;
      Counted();
    }
  }
  batch_.clear();
}

// The batch onto the disk, then noted as kept and shown; with `going_on`
// the next batch's limit is noted in the same write.
bool Collector::Flush(bool going_on) {
  if (batch_.empty()) return true;
  for (RecordSink* sink : options_.sinks) {
    if (SinkResult flushed = sink->Flush(); !flushed) return Fail(flushed.reason, batch_.size());
  }
  std::string error;
  // No limit ahead when nothing is known to be unread: an idle collector
  // leaves nothing for a later start to go back to.
  const int limit = going_on && unread_ != 0 ? Advance(expected_, BatchSpan(), ring_) : expected_;
  const bool noted =
      !use_state_ || WriteMark({expected_, limit, options_.journal->durable_size()}, error);
  // On the disk either way: shown. Without the note the next run reads them
  // again, and the store and the journal drop or cut back the repeats.
  Show();
  if (!noted) {
    tally_.journal_failed = true;
    tally_.sink_error = error;
  }
  return noted;
}

// When the controller has moved on by exactly this batch, moves its load
// pointer back to `to`. True when the batch is unread again. A stop does
// not cut it short: without it the records would be gone from the
// controller and from every sink.
bool Collector::PutBack(int to) {
  RecordPointers p;
  if (ReadRecordPointers(link_, host_.Address(), p) != 0) return false;
  if (p.iLoadP == to) return true;
  if (p.iLoadP != expected_) return false;
  int load = 0, mf = 0;
  PointerBackTo(p, to, load, mf);
  return SetLoadPointer(link_, host_.Address(), load, mf) == 0;
}

// A sink could not take the batch's record `taken` (or, with `taken` the
// batch's size, flush it): the batch goes back on the controller and every sink
// forgets it; when it cannot go back, every sink keeps what it can and the
// batch is shown, as no run will read it again. Ends the job: false.
bool Collector::Fail(const std::string& reason, std::size_t taken) {
  if (!tally_.journal_failed) tally_.sink_error = reason;
  tally_.journal_failed = true;
  if (batch_.empty()) return false;
  const int first = batch_.front().collected.ring_position;
  if (PutBack(first)) {
    for (RecordSink* sink : options_.sinks) sink->Abandon();
    expected_ = first;
    Settle(first);
    // Shown and counted by the run that reads them again, not twice.
    batch_.clear();
    return false;
  }
  bool flushed = true;
  for (RecordSink* sink : options_.sinks) flushed = sink->Flush().kept && flushed;
  const std::size_t lost_from = flushed ? taken : 0;
  const long lost = static_cast<long>(batch_.size() - lost_from);
  Settle(expected_);
  if (lost > 0) {
    Notice(Slots(batch_[lost_from].collected.ring_position, static_cast<int>(lost), ring_) +
           " could not be written and the load pointer could not be moved back (log on first)");
  }
  Show();
  tally_.lost += lost;
  Counted();
  return false;
}

CollectTally Collector::Run() {
  // The running flag is read before every exchange.
  while (MayExchange(host_)) {
    if (options_.count > 0 && read_ >= options_.count) break;
    if (!batch_.empty() &&
        Clock::now() - batch_began_ >= std::chrono::milliseconds(options_.flush_ms) &&
        !Flush(true)) {
      break;
    }
    host_.StepProgress();
    const Clock::time_point began = Clock::now();

    if (check_pointers_) {
      if (!ReadPointers(began)) {
        if (tally_.journal_failed) break;
        continue;
      }
      if (options_.until_empty && unread_ == 0) break;
      if (unread_ == 0) {
        // Nothing to read: what is in hand is kept and shown, and the
        // pointers are read again after the wait.
        if (!Flush(false)) break;
        if (use_state_ && on_disk_ && on_disk_->in_flight()) Settle(expected_);
        WaitWhileRunning(host_, options_.empty_wait_ms);
        check_pointers_ = true;
        continue;
      }
    }

    if (!MayExchange(host_)) break;
    if (options_.lease_held) {
      // Another collector may have the controller now: nothing more is read,
      // and the batch in hand goes back for whoever collects next.
      std::string why;
      if (!options_.lease_held(why)) {
        Fail(why, batch_.size());
        break;
      }
    }
    if (!Plan()) break;
    EventRecord record;
    if (ReadNextRecord(link_, host_.Address(), record) != 0) {
      check_pointers_ = true;
      pacer_.Failed(host_, began);
      continue;
    }
    pacer_.Succeeded();
    const int position = expected_;
    expected_ = NextLoad(expected_, ring_);
    ++read_;
    const bool again = again_left_ > 0;
    if (again) --again_left_;
    const bool recovered = restores_ > 0 || again;
    restores_ = 0;
    if (batch_.empty()) batch_began_ = Clock::now();
    batch_.push_back(
        {{host_.Address(), position, record, JournalTitle(record), CollectedAtNow(), again},
         recovered});
    bool taken = true;
    for (RecordSink* sink : options_.sinks) {
      if (SinkResult kept = sink->Take(batch_.back().collected); !kept) {
        Fail(kept.reason, batch_.size() - 1);
        taken = false;
        break;
      }
    }
    if (!taken) break;
    if (unread_ > 0 && --unread_ == 0 && options_.until_empty) check_pointers_ = true;
    if ((static_cast<int>(batch_.size()) >= options_.batch_records ||
         Clock::now() - batch_began_ >= std::chrono::milliseconds(options_.flush_ms)) &&
        !Flush(true)) {
      break;
    }
  }
  if (!tally_.journal_failed && Flush(false) && use_state_ && on_disk_ &&
      (on_disk_->in_flight() || on_disk_->stored != expected_) && know_pointers_) {
    // Nothing under way any more: a later start has nothing to go back to.
    Settle(expected_);
  }
  tally_.stopped = !host_.Running();
  return tally_;
}

}  // namespace

void OneRecordBack(const RecordPointers& pointers, int& load, int& mf) {
  if (pointers.iLoadP > pointers.iBottom) {
    load = pointers.iLoadP - 1;
    mf = pointers.iMF;
  } else {
    load = pointers.iMaxLen - 1;
    mf = 128;
  }
}

void PointerBackTo(const RecordPointers& pointers, int to, int& load, int& mf) {
  load = to;
  mf = to > pointers.iLoadP ? 128 : pointers.iMF;
}

int RingDistance(const RecordPointers& pointers, int from, int to) {
  const int size = pointers.iMaxLen - pointers.iBottom;
  if (size <= 0) return 0;
  return ((to - from) % size + size) % size;
}

int UnreadRecords(const RecordPointers& p) {
  if ((p.iMF & 0x80) == 0) return p.iLoadP > p.iSaveP ? -1 : p.iSaveP - p.iLoadP;
  return p.iLoadP < p.iSaveP ? p.iSaveP - p.iLoadP : p.iMaxLen - (p.iLoadP - p.iSaveP);
}

CollectTally CollectRecords(Link& link, JobHost& host, const CollectOptions& options) {
  return Collector(link, host, options).Run();
}

}  // namespace rt8100::jobs
