// `CollectRecords`: reads event records one after another and shows each as
// its main line and indented detail lines, until the host's running flag is
// cleared (or a limit of the options is reached).
//
// Nothing collected is lost:
// - Records are read in batches: a batch ends once it holds batch_records
//   records or its first is flush_ms old, when the ring is empty and when the
//   job ends. Each record goes to every sink as it is read; at the batch's
//   end every sink is flushed, and only then are its records shown.
// - With a state file (jobs/records/collection_state.h) the file says on the
//   disk how far a batch may read before it reads, and how far records are
//   kept once the batch is flushed. A batch left unfinished by a kill or a
//   power cut is read again from its first record when the pointers are
//   first read (a set command: without a log-on its records are counted at
//   risk and named).
// - A sink that cannot take or flush a record ends the job: the load pointer
//   is moved back to the batch's first record and the sinks forget the
//   batch, so that the next run reads (and shows) it again. Without a log-on
//   the pointer stays, the batch is shown and what may be missing is
//   counted as lost.
// - Reading a record consumes it on the controller even when its reply is
//   lost on the line. After a failed read the job reads the record pointers;
//   when the load pointer has moved on by one past the record it expected,
//   it moves the pointer back by one (across the ring's bottom as the
//   restore of records does, there setting the wrap flag) and reads again.
//   The restore gap is not applied: the slot was read a moment ago and the
//   save pointer has not reached it. Moving the pointer is a set command:
//   without a log-on the controller refuses it, and the record is counted
//   as lost; so is one whose reads keep failing after kMaxRestores restores.
// - Two failures in a row that each came back within fast_failure_ms (a
//   closed socket, a vanished port) make the next pass wait pause_ms, so a
//   dead link does not spin; a controller that does not answer sets the pace
//   by its time-outs, and one bad reply costs no wait.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/records/collection_state.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_sink.h"

namespace rt8100::jobs {

struct CollectTally {
  long records = 0;    // records read and shown
  long recovered = 0;  // of those, records read again after their reply was lost
  // Records consumed on the controller and never delivered: it refused to
  // move its load pointer back (a set command needs a log-on), or the record
  // still failed after kMaxRestores restores.
  long lost = 0;
  // Records an earlier run read and may not have kept on the disk, which
  // this run could not read again (no log-on, or the pointer had moved on
  // otherwise).
  long at_risk = 0;
  // A sink could not keep a record; `sink_error` is its reason.
  bool journal_failed = false;
  std::string sink_error;
  bool stopped = false;  // the running flag was found cleared
};

inline constexpr int kEmptyRingWaitMs = 1000;
// A batch ends at this many records, or once its first is this old.
inline constexpr int kBatchRecords = 64;
inline constexpr int kFlushMs = 1000;

struct CollectOptions {
  long count = 0;            // end after this many records; 0: no limit
  bool until_empty = false;  // end when the controller holds no unread record
  // Each record is handed to these in order as it is read; they are
  // flushed at the end of each batch.
  std::vector<RecordSink*> sinks;
  // Handed each record as it is shown, once every sink has it on the disk
  // (rt8100ctl's JSON lines); what they answer is not looked at.
  std::vector<RecordSink*> shown;
  // The state file and the journal it is kept beside; both or neither.
  CollectionState* state = nullptr;
  RecordJournal* journal = nullptr;
  // Called after every record recovered, lost or at risk (the window shows
  // the counts).
  std::function<void(const CollectTally&)> on_recovered;
  // What the job has to tell about an earlier run's unfinished read or a
  // record put back; the host's error line when not set.
  std::function<void(const std::string&)> on_notice;
  int fast_failure_ms = 20;
  int pause_ms = 200;
  // With no unread record left (and no limit that ends the job there), the
  // job waits this long before it asks again, so that a collector left
  // running does not hold a shared bus with requests for nothing; 0 asks
  // again at once.
  int empty_wait_ms = kEmptyRingWaitMs;
  int batch_records = kBatchRecords;
  int flush_ms = kFlushMs;
  // Asked before every record read: false (with the reason) when the
  // collector's lease on the controller is gone and another collector may
  // be reading it; the job then ends as if a sink had failed.
  std::function<bool(std::string&)> lease_held;
};

inline constexpr int kMaxRestores = 8;

CollectTally CollectRecords(Link& link, JobHost& host, const CollectOptions& options);

// The load pointer (and flag) one record back from `pointers`: down by one
// keeping the flag, or from the ring's bottom to its top slot with the wrap
// flag set.
void OneRecordBack(const RecordPointers& pointers, int& load, int& mf);

// The load pointer (and flag) that takes `pointers` back to `to`, an earlier
// slot: the flag is kept, or set when the way back crosses the ring's bottom.
void PointerBackTo(const RecordPointers& pointers, int to, int& load, int& mf);

// Slots from `from` forward to `to` around the ring of `pointers`.
int RingDistance(const RecordPointers& pointers, int from, int to);

// Unread records by the count rule of the pointers; -1 when the load pointer
// lies above the save pointer without the wrap flag.
int UnreadRecords(const RecordPointers& pointers);

}  // namespace rt8100::jobs
