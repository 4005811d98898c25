#include "jobs/records/record_collection.h"

#include <chrono>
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

// After a record read at `position` could not be kept: when the controller
// has moved on by exactly that record, moves its load pointer back so the
// record is read again. True when the record is unread again. A stop does
// not cut it short: it finishes what the read in flight began, and without
// it the record would be gone from the controller and from every sink.
bool PutBack(Link& link, JobHost& host, int position) {
  RecordPointers p;
  if (ReadRecordPointers(link, host.Address(), p) != 0) return false;
  if (p.iLoadP == position) return true;
  if (p.iLoadP != NextLoad(position, p)) return false;
  int load = 0, mf = 0;
  OneRecordBack(p, load, mf);
  return SetLoadPointer(link, host.Address(), load, mf) == 0;
}

void Notice(JobHost& host, const CollectOptions& options, const std::string& text) {
  if (options.on_notice)
    options.on_notice(text);
  else
    host.AddErrorLine(text);
}

enum class Recovery { kDone, kReadAgain, kRetry };

// An earlier run's unsettled read, decided from the journal and the pointers
// just read; `p` follows a move of the load pointer.
Recovery RecoverUnsettled(Link& link, JobHost& host, const CollectOptions& options,
                          RecordPointers& p, CollectTally& tally) {
  const ReadIntent intent = *options.state->unsettled();
  const std::string at = "the record at load pointer " + std::to_string(intent.position);
  std::string error;
  if (options.journal->size() > intent.journal_size) {
    // The row made it to the journal; the run ended before settling.
  } else if (p.iLoadP == intent.position) {
    // The read never took effect on the controller.
  } else if (p.iLoadP == NextLoad(intent.position, p)) {
    // Stopped before the move: the read stays unsettled for the next run.
    if (!MayExchange(host)) return Recovery::kRetry;
    int load = 0, mf = 0;
    OneRecordBack(p, load, mf);
    const CommandResult set = SetLoadPointer(link, host.Address(), load, mf);
    if (set < 0) return Recovery::kRetry;
    if (set == 0) {
      p.iLoadP = load;
      p.iMF = mf;
      Notice(host, options,
             "the last run ended while reading " + at +
                 "; the load pointer is moved back to read it again");
      return Recovery::kReadAgain;
    }
    ++tally.at_risk;
    Notice(host, options,
           "the last run ended while reading " + at +
               "; the controller refused to move the load pointer back (log on first): that "
               "record may be missing from the journal");
  } else {
    ++tally.at_risk;
    Notice(host, options,
           "the last run ended while reading " + at + "; the load pointer is now at " +
               std::to_string(p.iLoadP) +
               " (another collector moved on, or the ring wrapped) and is left alone: that "
               "record may be missing from the journal");
  }
  if (!options.state->Settle(error)) Notice(host, options, error);
  if (tally.at_risk > 0 && options.on_recovered) options.on_recovered(tally);
  return Recovery::kDone;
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

int UnreadRecords(const RecordPointers& p) {
  if ((p.iMF & 0x80) == 0) return p.iLoadP > p.iSaveP ? -1 : p.iSaveP - p.iLoadP;
  return p.iLoadP < p.iSaveP ? p.iSaveP - p.iLoadP : p.iMaxLen - (p.iLoadP - p.iSaveP);
}

CollectTally CollectRecords(Link& link, JobHost& host, const CollectOptions& options) {
  CollectTally tally;
  // Where the next record should come from, once the pointers have been read.
  bool know_pointers = false;
  bool check_pointers = true;
  RecordPointers ring;
  int expected = 0;
  // Unread records by the last pointer read, less those read since; only
  // --until-empty looks at it.
  int unread = -1;
  int restores = 0;  // of the record at `expected`, without a good read since
  FailurePacer pacer(options);
  const bool use_state = options.state != nullptr && options.journal != nullptr;
  bool recover = use_state && options.state->unsettled().has_value();
  // The ring position of a record an earlier run may have handed to some
  // sinks already.
  int again_at = -1;

  // The running flag is read before every exchange.
  while (MayExchange(host)) {
    if (options.count > 0 && tally.records >= options.count) break;
    host.StepProgress();
    const Clock::time_point began = Clock::now();

    if (check_pointers) {
      RecordPointers p;
      if (ReadRecordPointers(link, host.Address(), p) != 0) {
        pacer.Failed(host, began);
        continue;
      }
      if (recover) {
        const Recovery done = RecoverUnsettled(link, host, options, p, tally);
        if (done == Recovery::kRetry) {
          pacer.Failed(host, began);
          continue;
        }
        if (done == Recovery::kReadAgain) again_at = p.iLoadP;
        recover = false;
      } else if (know_pointers && p.iLoadP != expected && p.iLoadP == NextLoad(expected, p)) {
        // The controller moved on past a record whose reply never arrived.
        int load = 0, mf = 0;
        OneRecordBack(p, load, mf);
        // Every attempt counts, so that a line losing every other reply
        // cannot keep one record going round for ever.
        const bool attempt = restores < kMaxRestores;
        if (attempt && !MayExchange(host)) break;
        const CommandResult set = attempt ? SetLoadPointer(link, host.Address(), load, mf) : 0;
        if (attempt) ++restores;
        if (set < 0) {
          // Lost on the line, or not carried out: the next pass looks again.
          pacer.Failed(host, began);
          continue;
        }
        if (attempt && set == 0) {
          p.iLoadP = load;
          p.iMF = mf;
        } else {
          // Refused by the controller (not logged on), or never readable.
          ++tally.lost;
          restores = 0;
          if (options.on_recovered) options.on_recovered(tally);
        }
      }
      ring = p;
      expected = p.iLoadP;
      know_pointers = true;
      check_pointers = false;
      unread = UnreadRecords(p);
      if (options.until_empty && unread == 0) break;
      if (unread == 0) {
        // Nothing to read: the pointers are read again after the wait.
        WaitWhileRunning(host, options.empty_wait_ms);
        check_pointers = true;
        continue;
      }
    }

    if (!MayExchange(host)) break;
    if (options.lease_held) {
      std::string why;
      if (!options.lease_held(why)) {
        tally.journal_failed = true;
        tally.sink_error = why;
        break;
      }
    }
    if (use_state) {
      std::string error;
      // Without the intent on disk a kill could lose the record: nothing is
      // read.
      if (!options.state->Intend({expected, options.journal->size()}, error)) {
        tally.journal_failed = true;
        tally.sink_error = error;
        break;
      }
    }
    EventRecord record;
    if (ReadNextRecord(link, host.Address(), record) != 0) {
      check_pointers = true;
      pacer.Failed(host, began);
      continue;
    }
    pacer.Succeeded();
    const int position = expected;
    expected = NextLoad(expected, ring);
    const bool again = position == again_at;
    again_at = -1;
    const bool recovered = restores > 0 || again;
    restores = 0;
    const CollectedRecord collected{host.Address(),       position,         record,
                                    JournalTitle(record), CollectedAtNow(), again};
    for (RecordSink* sink : options.sinks) {
      if (SinkResult kept = sink->Take(collected); !kept) {
        if (!tally.journal_failed) tally.sink_error = kept.reason;
        tally.journal_failed = true;
        // The sinks after it do not get the record: it goes back on the
        // controller and is read again, and a journal row (the last sink)
        // must mean that every sink has it.
        break;
      }
    }
    if (tally.journal_failed) {
      // Left unsettled when the record is not back: the next run tries again.
      if (PutBack(link, host, position)) {
        // Shown and counted by the run that reads it again, not twice.
        std::string error;
        if (use_state) options.state->Settle(error);
      } else {
        ShowEventRecord(record, host);
        ++tally.records;
        ++tally.lost;
        Notice(host, options,
               "the record at load pointer " + std::to_string(position) +
                   " could not be written and the load pointer could not be moved back to it "
                   "(log on first)");
        if (options.on_recovered) options.on_recovered(tally);
      }
      break;
    }
    ShowEventRecord(record, host);
    ++tally.records;
    if (recovered) {
      ++tally.recovered;
      if (options.on_recovered) options.on_recovered(tally);
    }
    if (use_state) {
      std::string error;
      if (!options.state->Settle(error)) Notice(host, options, error);
    }
    if (options.until_empty && unread > 0 && --unread == 0) check_pointers = true;
  }
  tally.stopped = !host.Running();
  return tally;
}

}  // namespace rt8100::jobs
