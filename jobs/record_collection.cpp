#include "jobs/record_collection.h"

#include <chrono>
#include <thread>

#include "jobs/record_journal.h"
#include "jobs/record_text.h"

namespace rt8100::jobs {

namespace {

using Clock = std::chrono::steady_clock;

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
    const bool fast =
        Clock::now() - began < std::chrono::milliseconds(options_.fast_failure_ms);
    if (fast && previous_fast_) {
      const auto until = Clock::now() + std::chrono::milliseconds(options_.pause_ms);
      while (host.Running() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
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
// record is read again. True when the record is unread again.
bool PutBack(Link& link, JobHost& host, int position) {
  RecordPointers p;
  if (ReadRecordPointers(link, host.Address(), p) != 0) return false;
  if (p.iLoadP == position) return true;
  if (p.iLoadP != NextLoad(position, p)) return false;
  int load = 0, mf = 0;
  OneRecordBack(p, load, mf);
  return SetLoadPointer(link, host.Address(), load, mf) == 0;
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

  while (host.Running()) {
    if (options.count > 0 && tally.records >= options.count) break;
    host.StepProgress();
    const Clock::time_point began = Clock::now();

    if (check_pointers) {
      RecordPointers p;
      if (ReadRecordPointers(link, host.Address(), p) != 0) {
        pacer.Failed(host, began);
        continue;
      }
      if (know_pointers && p.iLoadP != expected && p.iLoadP == NextLoad(expected, p)) {
        // The controller moved on past a record whose reply never arrived.
        int load = 0, mf = 0;
        OneRecordBack(p, load, mf);
        // Every attempt counts, so that a line losing every other reply
        // cannot keep one record going round for ever.
        const bool attempt = restores < kMaxRestores;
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
    const bool recovered = restores > 0;
    restores = 0;
    const CollectedRecord collected{host.Address(), position, record, JournalTitle(record),
                                    CollectedAtNow(), false};
    for (RecordSink* sink : options.sinks) {
      if (SinkResult kept = sink->Take(collected); !kept) {
        if (!tally.journal_failed) tally.sink_error = kept.reason;
        tally.journal_failed = true;
      }
    }
    ShowEventRecord(record, host);
    ++tally.records;
    if (recovered) {
      ++tally.recovered;
      if (options.on_recovered) options.on_recovered(tally);
    }
    if (tally.journal_failed) {
      if (!PutBack(link, host, position)) {
        ++tally.lost;
        if (options.on_recovered) options.on_recovered(tally);
      }
      break;
    }
    if (options.until_empty && unread > 0 && --unread == 0) check_pointers = true;
  }
  tally.stopped = !host.Running();
  return tally;
}

}  // namespace rt8100::jobs
